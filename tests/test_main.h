// The main of every suite: QTEST_MAIN / QTEST_GUILESS_MAIN, run with a home
// of its own, so a suite started by hand writes no more into the real home
// than one started by CTest.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <cstdlib>

namespace vpostest {

// Points HOME and the XDG data, config, state and cache folders at a fresh
// folder, before the application object exists (Qt reads them once), and
// removes it when the run ends. Child processes inherit it.
class ScratchHome {
  public:
    ScratchHome() : dir_(QDir::tempPath() + QStringLiteral("/vpos-test-home-XXXXXX"))
    {
        if (!dir_.isValid()) {
            std::fprintf(stderr, "cannot make a scratch home: %s\n",
                         qPrintable(dir_.errorString()));
            std::exit(1);
        }
        const QByteArray home = QFile::encodeName(dir_.path());
        qputenv("HOME", home);
        qputenv("XDG_DATA_HOME", home + "/.local/share");
        qputenv("XDG_CONFIG_HOME", home + "/.config");
        qputenv("XDG_STATE_HOME", home + "/.local/state");
        qputenv("XDG_CACHE_HOME", home + "/.cache");
    }
    ScratchHome(const ScratchHome &) = delete;
    ScratchHome &operator=(const ScratchHome &) = delete;

  private:
    QTemporaryDir dir_;
};

}  // namespace vpostest

// A static object is made before main, so before the application object.
#define VPOS_TEST_MAIN(TestObject)                        \
    static const vpostest::ScratchHome vposScratchHome{}; \
    QTEST_MAIN(TestObject)

#define VPOS_TEST_GUILESS_MAIN(TestObject)                \
    static const vpostest::ScratchHome vposScratchHome{}; \
    QTEST_GUILESS_MAIN(TestObject)
