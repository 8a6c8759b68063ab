#include <QApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/default_font.h"
#include "console/form1.h"
#include "console/translation.h"

namespace {

constexpr char kUsage[] =
    "usage: vpos-console [--library PATH]\n"
    "       vpos-console --help | --version\n"
    "The virtual POS test console (가상단말기 테스트). Server, port and terminal\n"
    "number are typed into the window and remembered for the next start; nothing\n"
    "else is read from the command line apart from Qt's own options such as\n"
    "-platform.\n"
    "The library libDorvVirtualDll.so.0 is loaded from beside the program or from\n"
    "../lib/<multiarch>/ relative to it, unless another was chosen in the log\n"
    "pane's menu.\n"
    "\n"
    "Options:\n"
    "  --library PATH  another build of the library, for this run\n"
    "  -h, --help      this text\n"
    "  --version       the program's version\n";

}  // namespace

int main(int argc, char *argv[])
{
    // Answered before the application exists, so they need no display.
    QString library;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--library") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fputs("vpos-console: --library needs a path\n", stderr);
                return 2;
            }
            // By absolute path: a bare name would send the loader searching.
            library = QFileInfo(QString::fromLocal8Bit(argv[++i])).absoluteFilePath();
            continue;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("vpos-console %s\n", VPOS_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8("가상단말기 테스트"));
    QApplication::setApplicationVersion(QStringLiteral(VPOS_VERSION));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(VPOS_APP_ID));
    vpos::UseFontsOwnHinting();
    vpos::InstallTranslation();
    if (library.isEmpty()) library = vpos::Form1::RememberedLibrary();
    vpos::Form1 window(std::make_unique<vpos::LoadedVposLibrary>(library.toStdString()));
    window.show();
    const int status = app.exec();
    // A call given up on may still be inside the library: it is not unloaded
    // under it.
    if (window.RunningAbandonedCalls() > 0) {
        std::fflush(nullptr);
        std::quick_exit(status);
    }
    return status;
}
