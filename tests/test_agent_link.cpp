// SendRequest and WriteLog against a fake library loaded by path.
#include <QtTest>
#include <thread>

#include "console/text_edge.h"
#include "link/log_writer.h"
#include "link/send_request.h"
#include "local_agent.h"
#include "test_main.h"
#include "testdoubles/fake_server.h"
#include "testdoubles/fake_vpos_control.h"

using namespace vpos;

// Every test loads the fake library by path, sends through SendRequest and checks what the fake
// saw or what the transaction carries back; the libraryLine and freshKeepsLibraryAndBudget tests
// load the real library from the agent's build folder instead.
class TestAgentLink : public QObject {
    Q_OBJECT
  private slots:
    // QtTest calls init before each row, so an answer set by one row through fake_.Answer cannot
    // carry into the next.
    void init() { fake_.Reset(); }
    void requestBuffer_data();
    void requestBuffer();
    void responseBuffer_data();
    void responseBuffer();
    void returnValue_data();
    void returnValue();
    void port_data();
    void port();
    void unloadableLibrary_data();
    void unloadableLibrary();
    void libraryLine_data();
    void libraryLine();
    void freshKeepsLibraryAndBudget();
    void logLine();
    void logText();

  private:
    // The test's side of the fake: rows set its answer before a call and afterwards read the last
    // IP, port and request it received and how often it was called.
    FakeVposControl fake_;
};

// The buffer handed to the library holds 1024 characters, space-filled on the right or cut.
void TestAgentLink::requestBuffer_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("sent");
    // 22 characters plus 1002 spaces make 1024.
    QTest::newRow("22 characters")
        << "DNPCR00000012118700455" << QByteArray("DNPCR00000012118700455") + QByteArray(1002, ' ');
    // The six characters beyond 1024 are dropped.
    QTest::newRow("over 1024 is cut") << QString(1030, 'x') << QByteArray(1024, 'x');
    QTest::newRow("empty") << "" << QByteArray(1024, ' ');
    // Characters count in the buffer; each syllable adds a byte on the wire.
    QTest::newRow("hangul") << QString::fromUtf8("가나")
                            << QByteArray("\xB0\xA1\xB3\xAA") + QByteArray(1022, ' ');
}

void TestAgentLink::requestBuffer()
{
    QFETCH(QString, request);
    QFETCH(QByteArray, sent);
    LoadedVposLibrary library(ToUtf8(FakeVposControl::Path()));
    SendRequest(library, "127.0.0.1", "19011", ToUtf8(request));
    // The comparison is on the bytes the fake received, after CP949 encoding and padding.
    QCOMPARE(fake_.LastRequest(), sent);
    QCOMPARE(fake_.LastIp(), QByteArray("127.0.0.1"));
    // The port text "19011" reaches the library as the number 19011.
    QCOMPARE(fake_.LastPort(), 19011);
}

// The library fills a 1024-byte buffer; the expected text is that buffer decoded from CP949.
void TestAgentLink::responseBuffer_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("response");
    const QByteArray ascii30("IAPCR00000010000READER OK     ");
    // 30 bytes written and 994 left as NUL make 1024.
    QTest::newRow("30 ascii bytes")
        << ascii30 << QString::fromLatin1(ascii30) + QString(994, QChar(0));
    // "D0" plus five two-byte syllables is 12 bytes; 1012 'z' make 1024 bytes. Decoded, that is 7
    // + 1012 = 1019 characters, and five spaces bring the text back to 1024.
    QByteArray fiveHangul = "D0" + QByteArray("\xB0\xA1\xB3\xAA\xB4\xD9\xB6\xF3\xB8\xB6");
    fiveHangul += QByteArray(1024 - fiveHangul.size(), 'z');
    QTest::newRow("five hangul in 1024 bytes")
        << fiveHangul
        << QString::fromUtf8("D0가나다라마") + QString(1024 - 12, 'z') + QString(5, ' ');
    QTest::newRow("nothing written") << QByteArray() << QString(1024, QChar(0));
    QByteArray badLast(1024, 'a');
    badLast[1023] = '\xB0';  // lone lead byte at the end
    // A lead byte with no second byte decodes to the replacement character U+FFFD.
    QTest::newRow("lead byte last") << badLast << QString(1023, 'a') + QChar(0xFFFD);
}

void TestAgentLink::responseBuffer()
{
    QFETCH(QByteArray, written);
    QFETCH(QString, response);
    // The fake returns the byte count and writes exactly these bytes; the rest of the buffer stays
    // untouched.
    fake_.Answer(int32_t(written.size()), written);
    LoadedVposLibrary library(ToUtf8(FakeVposControl::Path()));
    const Transaction transaction = SendRequest(library, "127.0.0.1", "19011", "IA");
    // The bytes stay as the library wrote them, NULs where it wrote nothing.
    QCOMPARE(BytesOf(transaction.response), written + QByteArray(1024 - written.size(), '\0'));
    // The log shows the text up to the first NUL.
    const qsizetype nul = response.indexOf(QChar(0));
    // For "nothing written" the first NUL is at 0, so the expected message is empty.
    QCOMPARE(FromView(ResponseMessage(transaction.response)),
             nul < 0 ? response : response.left(nul));
}

// The library's 32-bit result is clamped into [-32768, 32767], not cut to its low 16 bits: 65537
// is 0x10001 and -65535 is 0xFFFF0001, both 1 in their low half.
void TestAgentLink::returnValue_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("returnValue");
    QTest::newRow("success") << 247 << 247;
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("negative") << -3 << -3;
    QTest::newRow("16-bit max") << 32767 << 32767;
    QTest::newRow("above 16 bits clamps") << 65537 << 32767;    // narrowing would give 1
    QTest::newRow("below 16 bits clamps") << -65535 << -32768;  // narrowing would give 1
    QTest::newRow("int32 min") << int(std::numeric_limits<int32_t>::min()) << -32768;
}

void TestAgentLink::returnValue()
{
    QFETCH(int, result);
    QFETCH(int, returnValue);
    // The fake returns this value; the request text "S0" does not matter here.
    fake_.Answer(result);
    LoadedVposLibrary library(ToUtf8(FakeVposControl::Path()));
    QCOMPARE(int(SendRequest(library, "127.0.0.1", "19011", "S0").returnValue), returnValue);
}

// The port text is trimmed and parsed: text that is not a number, or lies beyond int32, gives 0.
// There is no check against the 0–65535 port range.
void TestAgentLink::port_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::newRow("default") << "19011" << 19011;
    QTest::newRow("padded") << " 19011 " << 19011;
    QTest::newRow("not a number") << "19a11" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("negative passes") << "-5" << -5;
    QTest::newRow("beyond 16 bits passes") << "70000" << 70000;
    // Cut to 32 bits these would be 19011 and -2147483648: a real port, a wrong one.
    QTest::newRow("beyond 32 bits") << "4294986307" << 0;
    QTest::newRow("just beyond int32") << "2147483648" << 0;
    QTest::newRow("int32 max passes") << "2147483647" << 2147483647;
}

void TestAgentLink::port()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    LoadedVposLibrary library(ToUtf8(FakeVposControl::Path()));
    SendRequest(library, "서버", ToUtf8(text), "S0");
    QCOMPARE(fake_.LastPort(), port);
    // The address is passed through as text with no validation, so a Hangul "IP" still reaches the
    // library, in CP949.
    QCOMPARE(fake_.LastIp(), QByteArray("\xBC\xAD\xB9\xF6"));  // the IP text goes as CP949
}

// One path names no file; the other, set at build time, names a library without the function
// SendRequest looks for.
void TestAgentLink::unloadableLibrary_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing file") << QDir::temp().filePath("no-such-dir/libDorvVirtualDll.so");
    QTest::newRow("no function") << QStringLiteral(NO_FUNCTION_VPOS_PATH);
}

void TestAgentLink::unloadableLibrary()
{
    QFETCH(QString, path);
    LoadedVposLibrary library(ToUtf8(path));
    // Both attempts must fail the same way, so a failed load is tried again on each call.
    for (int attempt = 0; attempt < 2; ++attempt) {  // retried, never cached as bound
        const Transaction transaction = SendRequest(library, "127.0.0.1", "19011", "S0");
        QCOMPARE(int(transaction.returnValue), kLibraryUnavailable);
        // The response stays as 1024 NULs, since nothing ran to fill it.
        QCOMPARE(transaction.response, std::string(1024, '\0'));
        QVERIFY(!transaction.loadFailure.empty());
    }
    // Neither path leads to the fake, so it is never called.
    QCOMPARE(fake_.Calls(), 0);
}

void TestAgentLink::libraryLine_data()
{
    // The second column is the code the call returns, the third the error line the library
    // reports, with %2 the system's text for a refused connection.
    QTest::addColumn<int>("peer");  // 0 refusing, 1 never accepting, 2 none (vendor library)
    QTest::addColumn<int>("returnValue");
    QTest::addColumn<QString>("line");  // %1 the port
    QTest::newRow("refused") << 0 << -3 << "connect: %2 (127.0.0.1:%1)";
    QTest::newRow("the call's own connect budget")
        << 1 << -3 << "connect: no connection within 200 ms (127.0.0.1:%1)";
    // The fake returns 80 and reports no error line, so both the line and its stage stay empty.
    QTest::newRow("library that cannot say") << 2 << 80 << QString();
}

void TestAgentLink::libraryLine()
{
    QFETCH(int, peer);
    QFETCH(int, returnValue);
    QFETCH(QString, line);
    // Both peers are built in every row; the row picks which port to use, and 19011 for the fake.
    const nettest::RefusingPort refusing;
    const nettest::FullBacklog full;
    const int port = peer == 0 ? refusing.port() : peer == 1 ? full.port() : 19011;
    // A port of 0 or less would mean the helper could not open its socket.
    QVERIFY(port > 0);
    // Used only by the fake row; the real library ignores the fake's answer.
    fake_.Answer(80, QByteArray(80, 'x'));
    LoadedVposLibrary library(ToUtf8(peer == 2 ? FakeVposControl::Path()
                                               : LocalAgent::BinDir() + "/libDorvVirtualDll.so"));
    // The first value is the connect budget in milliseconds, as the "within 200 ms" line shows.
    library.SetBudget({200, 1000});
    // As the window does: the call runs on a thread of its own.
    const Transaction transaction =
        SendRequest(library, "127.0.0.1", std::to_string(port), "I0PCR0000001",
                    [&](LibraryCall &call) { std::thread([&] { call.Run(library); }).join(); });
    QCOMPARE(int(transaction.returnValue), returnValue);
    // Only the refused line has a %2; it is filled with strerror(ECONNREFUSED) as decoded from the
    // local 8-bit encoding.
    QCOMPARE(FromView(transaction.libraryError),
             line.isEmpty()
                 ? QString()
                 : line.arg(port).arg(QString::fromLocal8Bit(std::strerror(ECONNREFUSED))));
    // The stage is the text before the first colon, "connect", and empty when there is no line.
    QCOMPARE(FromView(LibraryStage(transaction.libraryError)),
             line.isEmpty() ? QString() : "connect");
}

// Fresh must return a separate object that keeps the location and budget of the one it came from.
void TestAgentLink::freshKeepsLibraryAndBudget()
{
    LoadedVposLibrary library(ToUtf8(LocalAgent::BinDir() + "/libDorvVirtualDll.so"));
    library.SetBudget({200, 1000});
    const std::shared_ptr<VposLibrary> fresh = library.Fresh();
    QVERIFY(fresh && fresh.get() != &library);
    QCOMPARE(fresh->Location(), library.Location());
    QCOMPARE(fresh->Budget(), (TimeBudget{200, 1000}));
    // Bound on its own: a call through it is a call like any other.
    QCOMPARE(int(SendRequest(*fresh, "127.0.0.1", "1", "I0PCR0000001").returnValue), -3);
}

// Each line starts with CR LF and does not end with one: a timestamp in brackets, the return value
// in brackets, then the message.
void TestAgentLink::logLine()
{
    QCOMPARE(LogLine(0, "DNPCR0000001", "20160301130509"),
             std::string("\r\n[20160301130509][0] DNPCR0000001"));
    QCOMPARE(LogLine(-1, "x", "20160301130509"), std::string("\r\n[20160301130509][-1] x"));
    // The pane shows a message up to its first NUL.
    QCOMPARE(LogLine(30, std::string_view("IA\0\0  ", 6), "20160301130509"),
             std::string("\r\n[20160301130509][30] IA"));
}

void TestAgentLink::logText()
{
    // WriteLog appends one stamped line to the text it is given, so two nested calls build a
    // two-line log from an empty start.
    QString text = FromView(WriteLog(WriteLog("", 0, "REQ"), 5, "RESP"));
    // Fourteen digits per stamp; the time is the current one, so only its shape can be checked.
    static const QRegularExpression pattern(
        "^\r\n\\[\\d{14}\\]\\[0\\] REQ\r\n\\[\\d{14}\\]\\[5\\] RESP$");
    QVERIFY2(pattern.match(text).hasMatch(), qPrintable(text));
}

VPOS_TEST_GUILESS_MAIN(TestAgentLink)
#include "test_agent_link.moc"
