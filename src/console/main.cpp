#include <QApplication>

#include "console/form1.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8("가상단말기 테스트"));
    vpos::Form1 window;
    window.show();
    return app.exec();
}
