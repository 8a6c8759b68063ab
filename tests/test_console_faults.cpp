// The window, through the real library, facing agents that misbehave: each
// failure reaches the grid as its return value alone, with both log lines.
#include <QLibrary>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include "console/form1.h"
#include "local_agent.h"
#include "message/cp949.h"
#include "testdoubles/fake_server.h"

using namespace vpos;
using namespace nettest;

namespace {

using Behaviour = FakeServer::Behaviour;

// Answers the request, then does what the case says.
Behaviour Answer(const QByteArray &bytes, int pieceSize = 0)
{
    return [bytes, pieceSize](int fd) {
        ReadFrame(fd);
        if (pieceSize <= 0) {
            SendBytes(fd, bytes);
        } else {
            for (qsizetype i = 0; i < bytes.size(); i += pieceSize) {
                SendBytes(fd, bytes.mid(i, pieceSize));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        WaitForClose(fd, 2000);
    };
}

QByteArray IcResponse(int length, char lastByte)
{
    QByteArray body = "IAPCR00000010000" + QByteArray(length - 17, 'e');
    return body + lastByte;
}

}  // namespace

class TestConsoleFaults : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void faults_data();
    void faults();
    void refusedPort();

  private:
    void Press(int port);
    QStringList GridColumn(int column);

    QLibrary library_;
    void (*setTimeouts_)(int32_t, int32_t) = nullptr;
    std::unique_ptr<Form1> window_;
};

void TestConsoleFaults::initTestCase()
{
    const QString path = LocalAgent::BinDir() + "/libDorvVirtualDll.so";
    library_.setFileName(path);
    QVERIFY(library_.load());
    // The same loaded library the window binds, so the short time-outs apply.
    setTimeouts_ =
        reinterpret_cast<decltype(setTimeouts_)>(library_.resolve("DorvVirtualSetTimeouts"));
    QVERIFY(setTimeouts_);
    setTimeouts_(1000, 400);
    window_ = std::make_unique<Form1>(std::make_unique<LoadedVposLibrary>(path));
    window_->show();
}

void TestConsoleFaults::cleanupTestCase()
{
    if (setTimeouts_) setTimeouts_(0, 0);
    window_.reset();
}

void TestConsoleFaults::Press(int port)
{
    window_->findChild<QLineEdit *>("tx_server_port")->setText(QString::number(port));
    window_->findChild<QPushButton *>("btn_ic_init")->click();
}

QStringList TestConsoleFaults::GridColumn(int column)
{
    auto *grid = window_->findChild<QTableWidget *>("MSFlexGrid1");
    QStringList cells;
    for (int row = 0; row < grid->rowCount() && !grid->item(row, 0)->text().isEmpty(); ++row)
        cells << grid->item(row, column)->text();
    return cells;
}

void TestConsoleFaults::faults_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<int>("returnValue");
    QTest::addColumn<QString>("etc");  // the laid-out ETC row, when there is one

    QTest::newRow("silent") << 0 << -5 << QString();
    QTest::newRow("half a frame, then stalls") << 1 << -5 << QString();
    QTest::newRow("closes early") << 2 << -6 << QString();
    QTest::newRow("length not digits") << 3 << -6 << QString();
    QTest::newRow("length 0000") << 4 << -6 << QString();
    QTest::newRow("length 1025") << 5 << -6 << QString();
    QTest::newRow("length 9999") << 6 << -6 << QString();
    QTest::newRow("one-byte pieces") << 7 << 80 << QString(63, 'e') + 'x';
    QTest::newRow("1024 bytes, lead byte last") << 8 << 1024 << QString(64, 'e');
    // The bad byte keeps its place and shows as one '?'.
    QTest::newRow("bytes that are not CP949") << 9 << 80 << "? " + QString(61, 'e') + 'x';
}

void TestConsoleFaults::faults()
{
    QFETCH(int, behaviour);
    QFETCH(int, returnValue);
    QFETCH(QString, etc);
    const QByteArray ok80 = Framed(IcResponse(80, 'x'));
    QByteArray notCp949 = IcResponse(80, 'x');
    notCp949[16] = '\x80';
    notCp949[17] = ' ';
    const Behaviour behaviours[] = {
        [](int fd) { WaitForClose(fd, 3000); },
        Answer(ok80.left(40)),
        [](int fd) { ReadFrame(fd); },
        Answer("12a4" + IcResponse(80, 'x')),
        Answer("0000"),
        Answer("1025" + QByteArray(1025, 'x')),
        Answer("9999" + QByteArray(100, 'x')),
        Answer(ok80, 1),
        Answer(Framed(IcResponse(1024, '\xB0'))),
        Answer(Framed(notCp949)),
    };
    // Short only where the wait is the point, so a loaded machine still
    // answers the others in time.
    setTimeouts_(1000, returnValue == -5 ? 400 : 5000);
    FakeServer server(behaviours[behaviour]);
    QVERIFY(server.port() > 0);
    Press(server.port());

    const QStringList values = GridColumn(1);
    QCOMPARE(values.value(0), (returnValue < 0 ? "" : " ") + QString::number(returnValue));
    if (etc.isEmpty()) {
        QCOMPARE(values.size(), 1);
    } else {
        QCOMPARE(values.size(), 5);
        QCOMPARE(values[4], etc);
    }
    const QStringList lines = window_->LogText().split("\r\n");
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[1].endsWith("][0] I0PCR0000001"));
    QVERIFY(lines[2].contains(QString("][%1] ").arg(returnValue)));
}

void TestConsoleFaults::refusedPort()
{
    int port = 0;
    {
        FakeServer closed([](int) {});
        port = closed.port();
    }
    Press(port);
    QCOMPARE(GridColumn(1), QStringList({"-3"}));
    QVERIFY(window_->LogText().endsWith("][-3] "));
}

QTEST_MAIN(TestConsoleFaults)
#include "test_console_faults.moc"
