// The library against servers that misbehave, made here on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtTest>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "../testdoubles/fake_server.h"
#include "DorvVirtualDll.h"
#include "net_test_util.h"
#include "test_main.h"

using namespace nettest;
namespace {

// One I0 request for terminal 1234567890, built on first use as a function-local static and then
// shared, including by the call made from another thread.
const std::vector<char> &Request()
{
    static const auto request = Buffer(Compose("I0", "1234567890"));
    return request;
}

// True when every byte from `from` to the end still holds kSentinel; with the default of 0 it
// proves that a failed call wrote nothing.
bool Untouched(const std::vector<char> &buf, std::size_t from = 0)
{
    for (std::size_t i = from; i < buf.size(); ++i)
        if (buf[i] != kSentinel) return false;
    return true;
}

// Closes with a reset instead of an orderly end.
void Reset(int fd)
{
    // Lingering switched on with a zero timeout makes the later close of fd send a reset and drop
    // unsent data, so the client sees a reset instead of end of file.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// The misbehaviour stages() sets up: Refusing and FullBacklog choose another port, Name another
// host, and the others choose what the fake server does once it has read the request.
enum class Peer {
    Refusing,
    FullBacklog,
    Silent,
    ResetAfterRequest,
    BadLength,
    GarbageLength,
    Truncated,
    Name
};

}  // namespace

class VposFaultsTest : public QObject {
    Q_OBJECT

  private slots:
    // Restores the process-wide timeouts with (0, 0) before each test, so budgets set by
    // silentServer or stages do not carry over into later tests.
    void init() { DorvVirtualSetTimeouts(0, 0); }
    void cleanupTestCase() { DorvVirtualSetTimeouts(0, 0); }

    // Each row gives the raw reply bytes, whether they go out one byte at a time, and the return
    // value expected.
    void replies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("pieces");
        QTest::addColumn<int>("expected");

        // 12 + 4 + 64 = 80 body bytes, the length expected for the well-formed rows.
        const QByteArray ok =
            "IA1234567890"
            "0000" +
            QByteArray(64, ' ');
        // 16 + 1007 + 1 = 1024 bytes, with the last one a lead byte, so the body fills the frame
        // and must come back whole, not shortened to a character boundary.
        QByteArray hangulEnd = "IA12345678900000" + QByteArray(1024 - 17, 'x');
        hangulEnd.append('\xb0');  // lead byte of a character cut by the frame
        QTest::newRow("whole") << Framed(ok) << false << 80;
        QTest::newRow("one-byte pieces") << Framed(ok) << true << 80;
        QTest::newRow("1024 ending in lead byte") << Framed(hangulEnd) << false << 1024;
        QTest::newRow("trailing bytes ignored") << Framed(ok) + "junk" << false << 80;
        // An empty reply, a two-byte header, a header that promises 80 bytes but delivers 4, and a
        // length field that is zero, over 1024, signed or not all digits: each must give -6.
        QTest::newRow("early close") << QByteArray() << false << -6;
        QTest::newRow("half header") << QByteArray("00") << false << -6;
        QTest::newRow("short body") << QByteArray("0080IA12") << false << -6;
        QTest::newRow("letters 12a4") << QByteArray("12a4") + ok << false << -6;
        QTest::newRow("zero 0000") << QByteArray("0000") + ok << false << -6;
        QTest::newRow("1025") << QByteArray("1025") + QByteArray(1025, 'x') << false << -6;
        QTest::newRow("9999") << QByteArray("9999") + QByteArray(1100, 'x') << false << -6;
        QTest::newRow("sign -080") << QByteArray("-080") + ok << false << -6;
    }

    // The fake server records the frame it receives and answers either in one write or one byte
    // every 200 µs, so the response has to be assembled from many reads.
    void replies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, pieces);
        QFETCH(int, expected);
        QByteArray received;
        FakeServer server([&](int fd) {
            received = ReadFrame(fd);
            if (pieces) {
                for (char c : reply) {
                    SendBytes(fd, QByteArray(1, c));
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            } else {
                SendBytes(fd, reply);
            }
        });
        std::vector<char> buf(2048, kSentinel);
        const int rc = DorvVirtualPosS("127.0.0.1", server.port(), Request().data(), buf.data());
        QCOMPARE(rc, expected);
        if (rc < 0) {
            QVERIFY(Untouched(buf));
            return;
        }
        // The buffer gets the body without its four-byte length field, and the byte right after it
        // must still hold the sentinel: no terminating NUL is added.
        QCOMPARE(QByteArray(buf.data(), rc), reply.mid(4, rc));
        QVERIFY(Untouched(buf, static_cast<std::size_t>(rc)));
        // The frame on the wire: length, then the buffer up to its NUL.
        QCOMPARE(received.left(4), QByteArray("1024"));
        QCOMPARE(received.mid(4), QByteArray(Request().data()));
    }

    // Every failure names its stage and, where there is one, the system's
    // reason; the return values stay what they always were.
    void stages_data()
    {
        // Each row gives the peer, the expected return value and the expected text of
        // DorvVirtualLastError, where %1 stands for the port in use.
        QTest::addColumn<Peer>("peer");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("stage");

        // The system's wording for these errors is looked up at run time, so the expected texts
        // match the platform's strerror.
        const QString refused = QString::fromLocal8Bit(std::strerror(ECONNREFUSED));
        const QString reset = QString::fromLocal8Bit(std::strerror(ECONNRESET));
        QTest::newRow("refused port")
            << Peer::Refusing << -3 << "connect: " + refused + " (127.0.0.1:%1)";
        QTest::newRow("connect time-out")
            << Peer::FullBacklog << -3 << "connect: no connection within 300 ms (127.0.0.1:%1)";
        QTest::newRow("silent server")
            << Peer::Silent << -5 << "receive: no complete response within 400 ms (got 0 bytes)";
        QTest::newRow("reset after connect")
            << Peer::ResetAfterRequest << -6 << "receive: " + reset + " (got 0 bytes)";
        QTest::newRow("bad length")
            << Peer::BadLength << -6 << "frame: length field '12a4' is not a number";
        // Bytes that are no text stay readable: one \xHH each.
        QTest::newRow("garbage length")
            << Peer::GarbageLength << -6
            << R"(frame: length field '\xb0\xa1\x01\\' is not a number)";
        // Framed(ok) is 4 + 80 = 84 bytes; only the first 12 are sent before the connection
        // closes.
        QTest::newRow("truncated frame")
            << Peer::Truncated << -6
            << "receive: the peer closed the connection (got 12 of 84 bytes)";
        // A name under .invalid never resolves: the library says so without
        // asking a resolver (so no query leaves the machine).
        QTest::newRow("unresolvable name")
            << Peer::Name << -2
            << "resolve: 'no-such-host.invalid': a reserved name that never resolves (RFC 6761) "
               "(connect time-out 300 ms)";
    }

    // The server's action depends on the row; RefusingPort and FullBacklog are set up for every
    // row but give the port only on their own rows.
    void stages()
    {
        QFETCH(Peer, peer);
        QFETCH(int, expected);
        QFETCH(QString, stage);
        const QByteArray ok = "IA12345678900000" + QByteArray(64, ' ');
        FakeServer server([&](int fd) {
            ReadFrame(fd);
            if (peer == Peer::Silent) WaitForClose(fd, 6000);
            if (peer == Peer::ResetAfterRequest) Reset(fd);
            if (peer == Peer::BadLength) SendBytes(fd, "12a4" + ok);
            if (peer == Peer::GarbageLength) SendBytes(fd, "\xb0\xa1\x01\\" + ok);
            if (peer == Peer::Truncated) SendBytes(fd, Framed(ok).left(12));
        });
        RefusingPort refusing;
        FullBacklog full;
        // A FullBacklog port of 0 means no listener could be set up, and the row is skipped.
        if (peer == Peer::FullBacklog && full.port() == 0) QSKIP("no loopback listener");
        const int port = peer == Peer::Refusing      ? refusing.port()
                         : peer == Peer::FullBacklog ? full.port()
                                                     : server.port();
        const char *host = peer == Peer::Name ? "no-such-host.invalid" : "127.0.0.1";
        // The process-wide setting is far off: each call keeps its own.
        DorvVirtualSetTimeouts(1, 1);
        std::vector<char> buf(1024, kSentinel);
        // The 300 and 400 here are the per-call connect and receive budgets that the expected
        // texts quote.
        const int rc = DorvVirtualPosSTimed(host, port, Request().data(), buf.data(), 300, 400);
        // Read at once, before another call on this thread can replace the text.
        const QString said = QString::fromLocal8Bit(DorvVirtualLastError());
        QCOMPARE(rc, expected);
        QVERIFY(Untouched(buf));
        if (stage.endsWith(QLatin1String(": ")))
            QVERIFY2(said.startsWith(stage) && said.size() > stage.size(), qPrintable(said));
        else
            QCOMPARE(said, stage.contains(QLatin1String("%1")) ? stage.arg(port) : stage);
    }

    // The last-error text follows each call on this thread: an empty request fails with -1, a good
    // call then replaces the text with "ok:" and the byte count and address.
    void lastErrorAfterSuccess()
    {
        const QByteArray reply = "IA12345678900000" + QByteArray(64, ' ');
        FakeServer server([&](int fd) {
            ReadFrame(fd);
            SendBytes(fd, Framed(reply));
        });
        std::vector<char> buf(1024, kSentinel);
        QCOMPARE(DorvVirtualPosS("127.0.0.1", server.port(), "", buf.data()), -1);
        QCOMPARE(QByteArray(DorvVirtualLastError()), QByteArray("send: the request is empty"));
        QCOMPARE(DorvVirtualPosS("127.0.0.1", server.port(), Request().data(), buf.data()), 80);
        QCOMPARE(QByteArray(DorvVirtualLastError()),
                 "ok: 80 bytes from 127.0.0.1:" + QByteArray::number(server.port()));
        // Another thread's call leaves this thread's text alone.
        std::thread([] {
            std::vector<char> other(1024);
            DorvVirtualPosS("127.0.0.1", 0, Request().data(), other.data());
        }).join();
        QVERIFY(QByteArray(DorvVirtualLastError()).startsWith("ok: "));
    }

    // The library reports the version it was built with.
    void version() { QCOMPARE(QByteArray(DorvVirtualVersion()), QByteArray(VPOS_VERSION)); }

    // The caller's host name is shown as readable text whatever it holds
    // (port 0: refused before any lookup).
    void hostShown_data()
    {
        // Each row gives the host text passed in and how the error message must show it.
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("control characters")
            << QByteArray("bad\nname\r") << QByteArray(R"(bad\x0aname\x0d)");
        QTest::newRow("CP949 and a backslash")
            << QByteArray("\xc7\xd1\\host") << QByteArray(R"(\xc7\xd1\\host)");
        // 300 bytes of 0x7f are shown as 31 escapes of four characters each (124 characters), then
        // "...".
        QTest::newRow("too long")
            << QByteArray(300, '\x7f') << QByteArray(R"(\x7f)").repeated(31) + "...";
    }

    // Port 0 is rejected before any lookup, so the host text reaches the message as it is; every
    // byte of the message must be printable ASCII.
    void hostShown()
    {
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, shown);
        std::vector<char> buf(1024, kSentinel);
        QCOMPARE(DorvVirtualPosS(host.constData(), 0, Request().data(), buf.data()), -1);
        const QByteArray said = DorvVirtualLastError();
        QCOMPARE(said, "connect: port 0 is outside 1..65535 (" + shown + ")");
        for (const char c : said)
            QVERIFY2(c >= 0x20 && c < 0x7f, said);
    }

    // With connect at 200 ms and receive at 1500 ms, a return after at least 1450 ms shows that
    // the receive budget applied, and the server's 6000 ms wait keeps it silent throughout.
    void silentServer()
    {
        // Budgets far apart, so waiting with the connect one shows at once.
        DorvVirtualSetTimeouts(200, 1500);
        FakeServer server([](int fd) {
            ReadFrame(fd);
            WaitForClose(fd, 6000);
        });
        std::vector<char> buf(1024, kSentinel);
        const auto start = Clock::now();
        const int rc = DorvVirtualPosS("127.0.0.1", server.port(), Request().data(), buf.data());
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        QCOMPARE(rc, -5);
        // 1450 allows 50 ms of slack below the receive budget; 5000 still ends well before the
        // server stops waiting.
        QVERIFY2(ms >= 1450 && ms < 5000, QByteArray::number(static_cast<qint64>(ms)));
        QVERIFY(Untouched(buf));
    }

    void refusedPort()
    {
        // Bound but not listening: connecting is refused, and the port stays ours.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // Binding to port 0 lets the system pick a free loopback port, which getsockname then
        // reads back into a.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&a), len), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        std::vector<char> buf(1024, kSentinel);
        const int rc =
            DorvVirtualPosS("127.0.0.1", ntohs(a.sin_port), Request().data(), buf.data());
        ::close(fd);
        QCOMPARE(rc, -3);
        QVERIFY(Untouched(buf));
    }

    // Each row gives the host text, whether to pass a null host instead, the port and which
    // argument to corrupt; every row must return -1 and leave the buffer untouched.
    void invalidArguments_data()
    {
        QTest::addColumn<QByteArray>("ip");
        QTest::addColumn<bool>("nullIp");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>(
            "which");  // 0 none null, 1 request null, 2 response null, 3 empty request

        QTest::newRow("null ip") << QByteArray() << true << 19011 << 0;
        QTest::newRow("empty ip") << QByteArray("") << false << 19011 << 0;
        QTest::newRow("port 0") << QByteArray("127.0.0.1") << false << 0 << 0;
        QTest::newRow("port 65536") << QByteArray("127.0.0.1") << false << 65536 << 0;
        QTest::newRow("port -1") << QByteArray("127.0.0.1") << false << -1 << 0;
        QTest::newRow("null request") << QByteArray("127.0.0.1") << false << 19011 << 1;
        QTest::newRow("null response") << QByteArray("127.0.0.1") << false << 19011 << 2;
        QTest::newRow("empty request") << QByteArray("127.0.0.1") << false << 19011 << 3;
    }

    void invalidArguments()
    {
        QFETCH(QByteArray, ip);
        QFETCH(bool, nullIp);
        QFETCH(int, port);
        QFETCH(int, which);
        std::vector<char> buf(1024, kSentinel);
        const char *request = which == 1 ? nullptr : which == 3 ? "" : Request().data();
        char *response = which == 2 ? nullptr : buf.data();
        QCOMPARE(DorvVirtualPosS(nullIp ? nullptr : ip.constData(), port, request, response), -1);
        QVERIFY(Untouched(buf));
    }

    // A .invalid name must fail with -2 before anything is written to the buffer.
    void unresolvableName()
    {
        std::vector<char> buf(1024, kSentinel);
        QCOMPARE(DorvVirtualPosS("no-such-host.invalid", 19011, Request().data(), buf.data()), -2);
        QVERIFY(Untouched(buf));
    }

    // Each row gives the host text to connect to and whether the fake server listens on IPv6
    // loopback.
    void addressForms_data()
    {
        QTest::addColumn<QByteArray>("ip");
        QTest::addColumn<bool>("ipv6");
        QTest::newRow("IPv4") << QByteArray("127.0.0.1") << false;
        QTest::newRow("IPv6") << QByteArray("::1") << true;
        // localhost is 127.0.0.1 and then ::1, whatever the hosts file says.
        QTest::newRow("localhost") << QByteArray("localhost") << false;
        // localhost must still reach a server that listens only on ::1.
        QTest::newRow("localhost, IPv6 listener") << QByteArray("localhost") << true;
    }

    void addressForms()
    {
        QFETCH(QByteArray, ip);
        QFETCH(bool, ipv6);
        const QByteArray reply = "IA12345678900000" + QByteArray(64, ' ');
        FakeServer server(
            [&](int fd) {
                ReadFrame(fd);
                SendBytes(fd, Framed(reply));
            },
            ipv6);
        // A port of 0 means the fake server could not listen on this address family here.
        if (server.port() == 0) QSKIP("no loopback for this address family");
        std::vector<char> buf(1024, kSentinel);
        QCOMPARE(DorvVirtualPosS(ip.constData(), server.port(), Request().data(), buf.data()), 80);
        // The whole 80-byte reply arrives whichever address form was used.
        QCOMPARE(QByteArray(buf.data(), 80), reply);
    }
};

VPOS_TEST_GUILESS_MAIN(VposFaultsTest)
#include "tst_vpos_faults.moc"
