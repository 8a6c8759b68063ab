// The library against servers that misbehave, made here on loopback.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "../testdoubles/fake_server.h"
#include "DorvVirtualDll.h"
#include "net_test_util.h"
#include "test_main.h"

using namespace nettest;
namespace {

const std::vector<char> &Request()
{
    static const auto request = Buffer(Compose("I0", "1234567890"));
    return request;
}

bool Resolves(const char *name)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return false;
    ::freeaddrinfo(found);
    return true;
}

bool Untouched(const std::vector<char> &buf, std::size_t from = 0)
{
    for (std::size_t i = from; i < buf.size(); ++i)
        if (buf[i] != kSentinel) return false;
    return true;
}

}  // namespace

class VposFaultsTest : public QObject {
    Q_OBJECT

  private slots:
    void init() { DorvVirtualSetTimeouts(0, 0); }
    void cleanupTestCase() { DorvVirtualSetTimeouts(0, 0); }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("pieces");
        QTest::addColumn<int>("expected");

        const QByteArray ok =
            "IA1234567890"
            "0000" +
            QByteArray(64, ' ');
        QByteArray hangulEnd = "IA12345678900000" + QByteArray(1024 - 17, 'x');
        hangulEnd.append('\xb0');  // lead byte of a character cut by the frame
        QTest::newRow("whole") << Framed(ok) << false << 80;
        QTest::newRow("one-byte pieces") << Framed(ok) << true << 80;
        QTest::newRow("1024 ending in lead byte") << Framed(hangulEnd) << false << 1024;
        QTest::newRow("trailing bytes ignored") << Framed(ok) + "junk" << false << 80;
        QTest::newRow("early close") << QByteArray() << false << -6;
        QTest::newRow("half header") << QByteArray("00") << false << -6;
        QTest::newRow("short body") << QByteArray("0080IA12") << false << -6;
        QTest::newRow("letters 12a4") << QByteArray("12a4") + ok << false << -6;
        QTest::newRow("zero 0000") << QByteArray("0000") + ok << false << -6;
        QTest::newRow("1025") << QByteArray("1025") + QByteArray(1025, 'x') << false << -6;
        QTest::newRow("9999") << QByteArray("9999") + QByteArray(1100, 'x') << false << -6;
        QTest::newRow("sign -080") << QByteArray("-080") + ok << false << -6;
    }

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
        QCOMPARE(QByteArray(buf.data(), rc), reply.mid(4, rc));
        QVERIFY(Untouched(buf, static_cast<std::size_t>(rc)));
        // The frame on the wire: length, then the buffer up to its NUL.
        QCOMPARE(received.left(4), QByteArray("1024"));
        QCOMPARE(received.mid(4), QByteArray(Request().data()));
    }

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
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&a), len), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        std::vector<char> buf(1024, kSentinel);
        const int rc =
            DorvVirtualPosS("127.0.0.1", ntohs(a.sin_port), Request().data(), buf.data());
        ::close(fd);
        QCOMPARE(rc, -3);
        QVERIFY(Untouched(buf));
    }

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

    void unresolvableName()
    {
        std::vector<char> buf(1024, kSentinel);
        QCOMPARE(DorvVirtualPosS("no-such-host.invalid", 19011, Request().data(), buf.data()), -2);
        QVERIFY(Untouched(buf));
    }

    void addressForms_data()
    {
        QTest::addColumn<QByteArray>("ip");
        QTest::addColumn<bool>("ipv6");
        QTest::newRow("IPv4") << QByteArray("127.0.0.1") << false;
        QTest::newRow("IPv6") << QByteArray("::1") << true;
        QTest::newRow("host name") << QByteArray("localhost") << false;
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
        if (server.port() == 0) QSKIP("no loopback for this address family");
        if (ip == "localhost" && !Resolves(ip.constData()))
            QSKIP("this machine has no name for localhost (no /etc/hosts entry)");
        std::vector<char> buf(1024, kSentinel);
        QCOMPARE(DorvVirtualPosS(ip.constData(), server.port(), Request().data(), buf.data()), 80);
        QCOMPARE(QByteArray(buf.data(), 80), reply);
    }
};

VPOS_TEST_GUILESS_MAIN(VposFaultsTest)
#include "tst_vpos_faults.moc"
