// The agent against clients that break the protocol or say nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtTest>
#include <chrono>
#include <thread>

#include "DorvVirtualDll.h"
#include "net_test_util.h"

using namespace nettest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kIdleMs = 400;

int Connect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Milliseconds until the peer closes (bytes received are added to *got), or -1.
qint64 WaitForClose(int fd, int timeoutMs, QByteArray *got)
{
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) != 1) continue;
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                .count();
        got->append(buf, static_cast<int>(n));
    }
    return -1;
}

bool ExchangeOk(int port)
{
    const auto request = Buffer(Compose("I3", "FAULTS0001"));
    std::vector<char> buf(1024);
    const int rc = DorvVirtualPosS("127.0.0.1", port, request.data(), buf.data());
    return rc == vpos::CoveredBytes(vpos::etc::kIcResponse) && std::string_view(buf.data(), 16) ==
                                                                   "ID"
                                                                   "FAULTS0001"
                                                                   "0000";
}

}  // namespace

class AgentFaultsTest : public QObject {
    Q_OBJECT

    Agent agent_;

  private slots:
    void initTestCase()
    {
        DorvVirtualSetTimeouts(1000, 3000);
        QVERIFY2(agent_.start({"--idle-ms", QString::number(kIdleMs)}), agent_.log().constData());
    }

    void cleanupTestCase()
    {
        DorvVirtualSetTimeouts(0, 0);
        QCOMPARE(agent_.stop(), 0);
    }

    void badFrames_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("waitsForIdle");
        QTest::addColumn<QByteArray>("logged");

        QTest::newRow("letters") << QByteArray("12a4I3") << false << QByteArray("\"12a4\"");
        QTest::newRow("zero") << QByteArray("0000I3") << false << QByteArray("\"0000\"");
        QTest::newRow("over 2048") << QByteArray("2049I3") << false << QByteArray("\"2049\"");
        QTest::newRow("spaces") << QByteArray(" 100I3") << false << QByteArray("\" 100\"");
        QTest::newRow("short body") << QByteArray("0100I3FAULT") << true
                                    << QByteArray("incomplete in time (7 of 100 bytes)");
        QTest::newRow("short header")
            << QByteArray("01") << true << QByteArray("length field incomplete in time");
    }

    void badFrames()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, waitsForIdle);
        QFETCH(QByteArray, logged);
        const int fd = Connect(agent_.port());
        QVERIFY(fd >= 0);
        ::send(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL);
        // Others are served while this one waits to be dropped.
        QVERIFY(ExchangeOk(agent_.port()));
        QByteArray got;
        const qint64 ms = WaitForClose(fd, kIdleMs + 3000, &got);
        ::close(fd);
        QVERIFY(ms >= 0);
        QVERIFY2(got.isEmpty(), got.constData());
        if (!waitsForIdle) QVERIFY2(ms < kIdleMs, QByteArray::number(ms));
        QVERIFY2(agent_.waitForLog(logged), agent_.log().right(500).constData());
    }

    void silentClientDoesNotHoldOthers()
    {
        const int silent = Connect(agent_.port());
        QVERIFY(silent >= 0);
        const auto start = Clock::now();
        for (int i = 0; i < 5; ++i) QVERIFY(ExchangeOk(agent_.port()));
        QVERIFY(Clock::now() - start < std::chrono::milliseconds(kIdleMs));
        QByteArray got;
        const qint64 ms = WaitForClose(silent, kIdleMs + 3000, &got);
        ::close(silent);
        QVERIFY(ms >= 0);
        QVERIFY(got.isEmpty());
        QVERIFY(agent_.waitForLog("nothing received in time"));
    }

    void connectionsBeyondBoundClosed()
    {
        Agent small;
        QVERIFY(small.start({"--max-conn", "2", "--idle-ms", "3000"}));
        const int a = Connect(small.port());
        const int b = Connect(small.port());
        QVERIFY(a >= 0 && b >= 0);
        // Give the agent a moment to accept the first two before the third.
        QThread::msleep(100);
        const int c = Connect(small.port());
        QVERIFY(c >= 0);
        QByteArray got;
        const qint64 ms = WaitForClose(c, 2000, &got);
        ::close(c);
        QVERIFY2(ms >= 0 && ms < 1000, QByteArray::number(ms));
        QVERIFY(small.waitForLog("refused: 2 connections open"));
        ::close(a);
        ::close(b);
        // Once they are gone it serves again.
        QThread::msleep(100);
        QVERIFY(ExchangeOk(small.port()));
        QCOMPARE(small.stop(true), 0);  // SIGINT stops it cleanly too
    }

    void delayedAnswersDoNotQueue()
    {
        Agent slow;
        QVERIFY(slow.start({"--delay-ms", "300"}));
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        std::atomic<int> good{0};
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] { good += ExchangeOk(slow.port()) ? 1 : 0; });
        for (auto &t : threads) t.join();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        QCOMPARE(good.load(), 4);
        QVERIFY2(ms >= 290 && ms < 1100, QByteArray::number(static_cast<qint64>(ms)));
        QCOMPARE(slow.stop(), 0);
    }
};

QTEST_GUILESS_MAIN(AgentFaultsTest)
#include "tst_agent_faults.moc"
