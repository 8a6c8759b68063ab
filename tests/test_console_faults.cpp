// The window, through the real library, facing agents that misbehave: each
// failure reaches the grid as its return value alone, with both log lines,
// and the return value's tooltip says in words what went wrong.
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>
#include <cerrno>
#include <cstring>

#include "console/form1.h"
#include "console/text_edge.h"
#include "console/result_grid.h"
#include "link/failure_explanation.h"
#include "local_agent.h"
#include "test_main.h"
#include "testdoubles/fake_server.h"

using namespace vpos;
using namespace nettest;

namespace {

using Behaviour = FakeServer::Behaviour;

// Answers the request, then does what the case says.
Behaviour Answer(const QByteArray &bytes, int pieceSize = 0)
{
    // Reads the request frame, then sends the bytes in one go or, when pieceSize is positive, in
    // pieces of that size with 200 µs between them. The last piece may be shorter, since mid()
    // stops at the end.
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

// "IAPCR00000010000" is 16 bytes, so the result is exactly length bytes. For 80 that is 16 + 63
// 'e' + lastByte, the 63 'e' and 'x' the ETC row shows.
QByteArray IcResponse(int length, char lastByte)
{
    QByteArray body = "IAPCR00000010000" + QByteArray(length - 17, 'e');
    return body + lastByte;
}

}  // namespace

// Runs the real library, inside a real window, against FakeServer behaviours and hand-built
// settings, and checks the return value, the log lines and the wording of the return value's
// tooltip.
class TestConsoleFaults : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void faults_data();
    void faults();
    void refusedPort();
    void connectTimeOut();
    void badSettingsAndLibraries_data();
    void badSettingsAndLibraries();
    void failuresNoServerGives_data();
    void failuresNoServerGives();

  private:
    // Uses the IC init button, whose successful answer lays out five rows, the count faults()
    // checks for.
    void Press(int port);
    QStringList GridColumn(int column);
    QString ReturnValueToolTip();

    // Points into the window's library and dies with it: each test that replaces the window sets
    // this to nullptr, so it is never used on a freed library.
    LoadedVposLibrary *library_ = nullptr;  // owned by the window
    std::unique_ptr<Form1> window_;
};

void TestConsoleFaults::init()
{
    auto library =
        std::make_unique<LoadedVposLibrary>(ToUtf8(LocalAgent::BinDir() + "/libDorvVirtualDll.so"));
    library_ = library.get();
    window_ = std::make_unique<Form1>(std::move(library));
    window_->show();
}

// Only the window needs resetting; every server is a local that ends with its test function.
void TestConsoleFaults::cleanup()
{
    window_.reset();
}

void TestConsoleFaults::Press(int port)
{
    window_->findChild<QLineEdit *>("tx_server_port")->setText(QString::number(port));
    window_->findChild<QPushButton *>("btn_ic_init")->click();
}

QString TestConsoleFaults::ReturnValueToolTip()
{
    return window_->findChild<ResultGrid *>("MSFlexGrid1")->RowToolTip(0);
}

// Trailing empty cells are dropped, but empty cells between filled ones stay, so a gap still
// shows.
QStringList TestConsoleFaults::GridColumn(int column)
{
    auto *grid = window_->findChild<QTableWidget *>("MSFlexGrid1");
    QStringList cells;
    // Every row, so that a row left over from an earlier response shows.
    for (int row = 0; row < grid->rowCount(); ++row) cells << grid->item(row, column)->text();
    while (!cells.isEmpty() && cells.last().isEmpty()) cells.removeLast();
    return cells;
}

// behaviour is an index into the behaviours array built in faults(), so the two lists must stay in
// the same order.
void TestConsoleFaults::faults_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<int>("returnValue");
    QTest::addColumn<QString>("etc");      // the laid-out ETC row, when there is one
    QTest::addColumn<QString>("toolTip");  // of the return value; %1 the address
    QTest::addColumn<QString>("library");  // the library's line the tooltip ends with

    // The 0.4 s here matches the 400 ms response budget faults() sets for every -5 row.
    const QString late =
        QString::fromUtf8("%1이(가) 요청을 받고 0.4초 안에 응답을 끝까지 보내지 않았습니다.");
    const QString broken = QString::fromUtf8(
        "%1이(가) 응답을 끝까지 보내기 전에 연결을 끊었거나, 응답의 길이 필드가 잘못되었습니다.");
    // -5 rows are the ones where the response did not arrive within the budget.
    QTest::newRow("silent") << 0 << -5 << QString() << late
                            << "receive: no complete response within 400 ms (got 0 bytes)";
    QTest::newRow("half a frame, then stalls")
        << 1 << -5 << QString() << late
        << "receive: no complete response within 400 ms (got 40 of 84 bytes)";
    // -6 rows are the ones where the response is cut short or its length field is bad.
    QTest::newRow("closes early") << 2 << -6 << QString() << broken
                                  << "receive: the peer closed the connection (got 0 bytes)";
    QTest::newRow("length not digits")
        << 3 << -6 << QString() << broken << "frame: length field '12a4' is not a number";
    QTest::newRow("length 0000") << 4 << -6 << QString() << broken
                                 << "frame: length field '0000' is outside 1..1024";
    QTest::newRow("length 1025") << 5 << -6 << QString() << broken
                                 << "frame: length field '1025' is outside 1..1024";
    QTest::newRow("length 9999") << 6 << -6 << QString() << broken
                                 << "frame: length field '9999' is outside 1..1024";
    // Rows with an ETC value are successes: the return value is the response length and the
    // tooltip only states it.
    QTest::newRow("one-byte pieces")
        << 7 << 80 << QString(63, 'e') + 'x' << "response: 80 bytes" << QString();
    QTest::newRow("1024 bytes, lead byte last")
        << 8 << 1024 << QString(64, 'e') << "response: 1024 bytes" << QString();
    // The bad byte keeps its place and shows as one '?'.
    QTest::newRow("bytes that are not CP949")
        << 9 << 80 << "? " + QString(61, 'e') + 'x' << "response: 80 bytes" << QString();
}

void TestConsoleFaults::faults()
{
    QFETCH(int, behaviour);
    QFETCH(int, returnValue);
    QFETCH(QString, etc);
    QFETCH(QString, toolTip);
    QFETCH(QString, library);
    const QByteArray ok80 = Framed(IcResponse(80, 'x'));
    QByteArray notCp949 = IcResponse(80, 'x');
    // Overwrites the first two of the 64 bytes from offset 16 on, so the ETC row reads '?', a
    // space, 61 'e' and 'x': still 64 characters, with the bad byte in its place.
    notCp949[16] = '\x80';
    notCp949[17] = ' ';
    // Index 0 never reads the request and waits for the close; 1 sends the first 40 of the 84
    // framed bytes, since Framed adds a 4-byte length; 2 reads and returns without answering,
    // which the tooltip reports as the peer closing; 3 to 6 send bad length fields, 6 with only
    // 100 of the 9999 bytes promised; 7 sends a good frame one byte at a time; 8 sends 1024 bytes
    // ending in 0xB0; 9 sends the non-CP949 body.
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
    library_->SetBudget({1000, returnValue == -5 ? 400 : 5000});
    FakeServer server(behaviours[behaviour]);
    QVERIFY(server.port() > 0);
    Press(server.port());

    const QStringList values = GridColumn(1);
    // Non-negative values are shown with a leading space and negatives without, e.g. 80 as " 80"
    // and -5 as "-5".
    QCOMPARE(values.value(0), (returnValue < 0 ? "" : " ") + QString::number(returnValue));
    // A failure leaves only the return-value row; a success lays out five rows, the fifth holding
    // ETC.
    if (etc.isEmpty()) {
        QCOMPARE(values.size(), 1);
    } else {
        QCOMPARE(values.size(), 5);
        QCOMPARE(values[4], etc);
    }
    // Three parts: the text before the first CRLF, the request line and the answer line.
    const QStringList lines = window_->LogText().split("\r\n");
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[1].endsWith("][0] I0PCR0000001"));
    QVERIFY(lines[2].contains(QString("][%1] ").arg(returnValue)));
    const QString address = QString("127.0.0.1:%1").arg(server.port());
    // The library's own line is appended in brackets only when the row names one.
    const QString said =
        library.isEmpty() ? QString() : QString::fromUtf8(" (라이브러리: %1)").arg(library);
    QCOMPARE(ReturnValueToolTip(), toolTip.arg(address) + said);
}

void TestConsoleFaults::refusedPort()
{
    // Held for the whole test: a port merely closed could be taken meanwhile.
    const RefusingPort refusing;
    // The port belongs to the RefusingPort held above, which is what makes the connection get
    // refused.
    const int port = refusing.port();
    QVERIFY(port > 0);
    library_->SetBudget({1000, 5000});
    Press(port);
    QCOMPARE(GridColumn(1), QStringList({"-3"}));
    // The answer part after "][-3] " is empty, since nothing was received.
    QVERIFY(window_->LogText().endsWith("][-3] "));
    // A refusal comes at once and is named as one, not as a time-out.
    QCOMPARE(ReturnValueToolTip(),
             QString::fromUtf8("127.0.0.1:%1이(가) 연결을 즉시 거부했습니다: 그 주소와 포트에서 "
                               "듣고 있는 에이전트가 없습니다. (라이브러리: connect: %2 "
                               "(127.0.0.1:%1))")
                 .arg(port)
                 .arg(QString::fromLocal8Bit(std::strerror(ECONNREFUSED))));
}

void TestConsoleFaults::connectTimeOut()
{
    // A listener that never takes the connection: the time-out, in seconds.
    const FullBacklog full;
    // Skipped when the listener with a full backlog could not be set up.
    if (full.port() == 0) QSKIP("no loopback listener");
    // A 300 ms connect budget, which the tooltip names as 0.3초 and the library as 300 ms.
    library_->SetBudget({300, 5000});
    Press(full.port());
    QCOMPARE(GridColumn(1), QStringList({"-3"}));
    QCOMPARE(ReturnValueToolTip(),
             QString::fromUtf8("127.0.0.1:%1이(가) 0.3초 안에 연결을 받아들이지 않았습니다. "
                               "에이전트가 켜져 있는지, 주소와 포트가 맞는지 확인하세요. "
                               "(라이브러리: connect: no connection within 300 ms (127.0.0.1:%1))")
                 .arg(full.port()));

    // Without a budget of its own the console names the library's defaults.
    window_ = std::make_unique<Form1>(
        std::make_unique<LoadedVposLibrary>(ToUtf8(LocalAgent::BinDir() + "/libDorvVirtualDll.so")));
    // The previous library went with the previous window, and this test keeps no pointer to the
    // new one.
    library_ = nullptr;
    window_->findChild<QLineEdit *>("tx_server_port")->setText(QString::number(full.port()));
    window_->findChild<QPushButton *>("btn_card")->click();
    // With no budget set, the window's tooltip names the library's default of 3 seconds for the
    // connect.
    QVERIFY(ReturnValueToolTip().startsWith(
        QString::fromUtf8("127.0.0.1:%1이(가) 3초 안에").arg(full.port())));
}

void TestConsoleFaults::badSettingsAndLibraries_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("library");
    QTest::addColumn<int>("returnValue");
    QTest::addColumn<QString>("toolTip");

    const QString real = LocalAgent::BinDir() + "/libDorvVirtualDll.so";
    // The port text has the letter O in place of a zero, so it is not a number; the tooltip says
    // it was passed on as 0 and refused with -1.
    QTest::newRow("port not a number")
        << "127.0.0.1"
        << "19O11" << real << -1
        << QString::fromUtf8(
               "포트 칸의 \"19O11\"은(는) 숫자가 아니어서 0으로 넘겨졌고, "
               "라이브러리가 잘못된 인수로 거부했습니다.");
    QTest::newRow("port beyond 65535")
        << "127.0.0.1"
        << "70000" << real << -1
        << QString::fromUtf8(
               "포트 70000은(는) 1~65535 밖이어서 라이브러리가 잘못된 인수로 "
               "거부했습니다.");
    QTest::newRow("empty server IP")
        << ""
        << "19011" << real << -1
        << QString::fromUtf8("서버IP 칸이 비어 있어 라이브러리가 잘못된 인수로 거부했습니다.");
    // Names under the reserved .invalid domain never resolve, so this row gets -2 on any machine.
    QTest::newRow("name that does not resolve")
        << "no-such-host.invalid"
        << "19011" << real << -2
        << QString::fromUtf8(
               "서버 주소 \"no-such-host.invalid\"을(를) 찾지 못했습니다: IP "
               "주소가 아니고 이름으로도 풀리지 않습니다.");
    // A missing library file gives -9, and the tooltip says the load is tried again at the next
    // transaction.
    QTest::newRow("no library file")
        << "127.0.0.1"
        << "19011"
        << "/nonexistent/libDorvVirtualDll.so" << -9
        << QString::fromUtf8(
               "라이브러리 /nonexistent/libDorvVirtualDll.so을(를) 불러오지 "
               "못했습니다: 파일이 없습니다. 다음 거래 때 다시 불러 봅니다.");
    QTest::newRow("library without the function")
        << "127.0.0.1"
        << "19011" << NO_FUNCTION_VPOS_PATH << -9
        << QString::fromUtf8(
               "라이브러리 %1을(를) 불러오지 못했습니다: DorvVirtualPosS 함수가 "
               "들어 있지 않습니다. 다음 거래 때 다시 불러 봅니다.")
               .arg(NO_FUNCTION_VPOS_PATH);
}

void TestConsoleFaults::badSettingsAndLibraries()
{
    QFETCH(QString, ip);
    QFETCH(QString, port);
    QFETCH(QString, library);
    QFETCH(int, returnValue);
    QFETCH(QString, toolTip);
    // Each row builds its own window with its own library path, so a row with a missing library
    // never reaches the network.
    window_ = std::make_unique<Form1>(std::make_unique<LoadedVposLibrary>(ToUtf8(library)));
    library_ = nullptr;
    window_->findChild<QLineEdit *>("tx_server_ip")->setText(ip);
    window_->findChild<QLineEdit *>("tx_server_port")->setText(port);
    window_->findChild<QPushButton *>("btn_card")->click();
    QCOMPARE(GridColumn(1), QStringList({QString::number(returnValue)}));
    // A name's lookup ends with the resolver's own reason, which varies by machine.
    const QString said = QString::fromUtf8(" (라이브러리: resolve: '%1': ").arg(ip);
    // Only the start of the -2 text is compared, because the resolver's reason that follows
    // differs from machine to machine.
    if (returnValue == -2)
        QVERIFY2(ReturnValueToolTip().startsWith(toolTip + said), qPrintable(ReturnValueToolTip()));
    else
        QCOMPARE(ReturnValueToolTip(), toolTip);
}

// The failures a server cannot be made to give on purpose.
void TestConsoleFaults::failuresNoServerGives_data()
{
    // These rows call ExplainFailure directly with a made-up target and bypass the window and the
    // library.
    QTest::addColumn<int>("returnValue");
    QTest::addColumn<QString>("toolTip");
    QTest::newRow("sending failed")
        << -4
        << QString::fromUtf8(
               "10.0.0.7:19011에 연결은 되었지만 요청을 60초 안에 다 보내지 못했습니다.");
    QTest::newRow("unknown failure")
        << -7 << QString::fromUtf8("라이브러리가 알 수 없는 실패 값 -7을(를) 돌려주었습니다.");
    QTest::newRow("zero is no failure") << 0 << QString();
}

void TestConsoleFaults::failuresNoServerGives()
{
    QFETCH(int, returnValue);
    QFETCH(QString, toolTip);
    const ExchangeTarget target{"10.0.0.7", " 19011", {}, {}, {}, {}};
    // The return value is narrowed to int16_t, the type ExplainFailure takes; a return value of 0
    // must give an empty explanation.
    QCOMPARE(FromView(ExplainFailure(int16_t(returnValue), target)), toolTip);
}

VPOS_TEST_MAIN(TestConsoleFaults)
#include "test_console_faults.moc"
