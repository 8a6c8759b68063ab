#include <QApplication>
#include <cstdio>
#include <cstring>

#include "console/form1.h"

namespace {

constexpr char kUsage[] =
    "usage: vpos-console [--help] [--version]\n"
    "The virtual POS test console (가상단말기 테스트). Server, port and terminal\n"
    "number are typed into the window; nothing else is read from the command line\n"
    "apart from Qt's own options such as -platform.\n"
    "The library libDorvVirtualDll.so.0 is loaded from beside the program or from\n"
    "../lib/<multiarch>/ relative to it.\n";

}  // namespace

int main(int argc, char *argv[])
{
    // Answered before the application exists, so they need no display.
    for (int i = 1; i < argc; ++i) {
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
    vpos::Form1 window;
    window.show();
    return app.exec();
}
