// Opens the console against an agent that answers late, presses a button and
// closes the window while the answer is awaited. Prints "waiting" when the
// request line is in the log, "answered" if the press ever returns.
//   console-close-probe LIBRARY PORT
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "console/form1.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 3) return 2;
    vpos::Form1 window(std::make_unique<vpos::LoadedVposLibrary>(argv[1]));
    window.findChild<QLineEdit *>("tx_server_port")->setText(QString::fromLocal8Bit(argv[2]));
    window.show();

    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!window.Waiting()) return;
        closer.stop();
        std::printf("waiting\n");
        std::fflush(stdout);
        window.close();
    });
    QTimer::singleShot(0, &window, [&] {
        closer.start(20);
        window.findChild<QPushButton *>("btn_ic_init")->click();
        std::printf("answered\n");
        std::fflush(stdout);
    });
    return app.exec();
}
