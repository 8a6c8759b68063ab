// Writes a picture of each page of the real window, after one exchange with
// the agent named on the command line, for the README.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <cstdio>

#include "console/form1.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: vpos-screenshots LIBRARY PORT OUTPUT_DIR\n");
        return 2;
    }
    vpos::Form1 window(std::make_unique<vpos::LoadedVposLibrary>(args[1]));
    window.findChild<QLineEdit *>("tx_server_port")->setText(args[2]);
    window.show();
    QDir out(args[3]);

    struct Shot {
        int tab;
        const char *button;
        const char *file;
    };
    const Shot shots[] = {{0, "btn_card", "console.png"},     {0, "btn_card", "page-card.png"},
                          {1, "btn_cash", "page-cash.png"},   {2, "btn_point", "page-point.png"},
                          {3, "btn_check", "page-check.png"}, {4, "btn_start", "page-etc.png"}};
    int failures = 0;
    QTimer::singleShot(300, &app, [&] {
        for (const Shot &shot : shots) {
            window.findChild<QTabBar *>("SSTab1_strip")->setCurrentIndex(shot.tab);
            window.findChild<QPushButton *>(shot.button)->click();
            QApplication::processEvents();
            if (!window.grab().save(out.filePath(shot.file))) ++failures;
        }
        app.exit(failures);
    });
    return app.exec();
}
