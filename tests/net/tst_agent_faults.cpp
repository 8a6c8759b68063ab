// The agent against clients that break the protocol or say nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "DorvVirtualDll.h"
#include "net_test_util.h"
#include "test_main.h"

using namespace nettest;
using Clock = std::chrono::steady_clock;

namespace {

// Passed to the shared agent as --idle-ms. The waits and time limits below are set relative to it.
constexpr int kIdleMs = 400;

// Milliseconds until the peer closes (bytes received are added to *got), or -1.
qint64 WaitForClose(int fd, int timeoutMs, QByteArray *got)
{
    // Time is measured from the call, not from when the connection was opened.
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Each poll waits at most 20 ms. No data, or an interrupted poll, just loops until the
        // deadline.
        if (::poll(&p, 1, 20) != 1) continue;
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // recv gives 0 when the peer closes and a negative value on an error such as a reset. Both
        // count as the connection ending.
        if (n <= 0)
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                .count();
        got->append(buf, static_cast<int>(n));
    }
    return -1;
}

// A loopback port nobody listens on now.
quint16 FreePort()
{
    // Binding to port 0 lets the kernel choose a free port. The socket is closed before returning,
    // so another program may take the port first; the caller retries for that.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool ExchangeOk(int port)
{
    const auto request = Buffer(Compose("I3", "FAULTS0001"));
    std::vector<char> buf(1024);
    // A full exchange through the client library, using an I3 request with this terminal.
    const int rc = DorvVirtualPosS("127.0.0.1", port, request.data(), buf.data());
    // Success means the return value equals the byte count of the I3 answer layout, and the answer
    // starts with "ID", the terminal and result "0000".
    return rc == vpos::CoveredBytes(vpos::etc::kIcResponse) && std::string_view(buf.data(), 16) ==
                                                                   "ID"
                                                                   "FAULTS0001"
                                                                   "0000";
}

int Exchange(quint16 port, const std::string &terminal)
{
    const auto request = Buffer(Compose("I3", terminal));
    std::vector<char> buf(1024);
    // Returns the library's code unchanged. The journal tests expect 80 for an answered I3.
    return DorvVirtualPosS("127.0.0.1", port, request.data(), buf.data());
}

// Every line of a journal is a whole JSON object: the number of them, or -1.
int WholeLines(const QByteArray &journal)
{
    // An empty journal has no lines. Without a final newline the last line was cut off, so it
    // gives -1.
    if (journal.isEmpty()) return 0;
    if (!journal.endsWith('\n')) return -1;
    // The final newline is dropped first, so split() gives no empty last element.
    const QList<QByteArray> lines = journal.chopped(1).split('\n');
    for (const auto &line : lines)
        if (!nlohmann::json::accept(line.toStdString())) return -1;
    return static_cast<int>(lines.size());
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file reads as empty, and WholeLines then counts 0.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The agent with a journal, under a file-size limit when one is given. Its
// log comes through a pipe, so that only the journal meets the limit.
class JournalAgent {
  public:
    // Kills an agent a test left running, so its port and journal do not outlive the test.
    ~JournalAgent()
    {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }

    bool start(const QString &journal, rlim_t fileSizeLimit = RLIM_INFINITY)
    {
        // The modifier runs in the child before the agent's program starts, so the limit applies
        // only to the agent. Both soft and hard limits are set; RLIM_INFINITY means no limit.
        proc_.setChildProcessModifier([fileSizeLimit] {
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        // Port 0 lets the system choose, so the actual port has to be read back from the agent's
        // log.
        proc_.start(VIRTUAL_AGENT_PATH, {"--listen", "127.0.0.1:0", "--journal", journal});
        if (!proc_.waitForStarted(5000) || !waitForLog("listening on ")) return false;
        const int at = log_.indexOf("listening on ");
        const int end = log_.indexOf('\n', at);
        // The port is whatever follows the last ':' on the "listening on " line, e.g. ":40123"
        // gives 40123. toUShort gives 0 on a bad value, and then start fails.
        port_ = log_.mid(at, end - at).split(':').last().toUShort();
        return port_ != 0;
    }

    // Checks new output every 20 ms until the text shows up, the timeout passes or the agent
    // exits. The last check reads once more after that.
    bool waitForLog(const QByteArray &text, int timeoutMs = 3000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!log().contains(text) && timer.elapsed() < timeoutMs &&
               proc_.state() == QProcess::Running)
            proc_.waitForReadyRead(20);
        return log().contains(text);
    }

    const QByteArray &log()
    {
        // readAllStandardOutput drains the pipe, so all output is kept in log_. Callers must go
        // through log() rather than read the process directly.
        log_ += proc_.readAllStandardOutput();
        return log_;
    }

    // Exit code after SIGTERM, -1 when it did not stop cleanly.
    int stop()
    {
        proc_.terminate();
        if (!proc_.waitForFinished(5000)) return -1;
        log();
        // Standard error is read only after the process has exited, so it holds what the agent
        // wrote while shutting down.
        errors_ = proc_.readAllStandardError();
        // A crash or signal death gives -1, so it never looks like exit code 0.
        return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
    }

    const QByteArray &errors() const { return errors_; }
    quint16 port() const { return port_; }

  private:
    QProcess proc_;
    QByteArray log_;
    QByteArray errors_;
    quint16 port_ = 0;
};

}  // namespace

// One agent, started once, serves every slot that does not start its own. State left by one slot,
// such as log lines and open connections, is seen by the next.
class AgentFaultsTest : public QObject {
    Q_OBJECT

    Agent agent_;

  private slots:
    void initTestCase()
    {
        // Client timeouts stay set for the whole test case and are reset at cleanup.
        DorvVirtualSetTimeouts(1000, 3000);
        QVERIFY2(agent_.start({"--idle-ms", QString::number(kIdleMs)}), agent_.log().constData());
    }

    void cleanupTestCase()
    {
        DorvVirtualSetTimeouts(0, 0);
        QCOMPARE(agent_.stop(), 0);
    }

    // Bad length fields are dropped at once, before the idle time. A short body or a short header
    // is kept until the idle time ends. "I3FAULT" is 7 of the 100 body bytes that were declared.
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

    // seen counts matching lines already in the log before this row sends anything, and it is
    // passed on to waitForLog.
    void badFrames()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, waitsForIdle);
        QFETCH(QByteArray, logged);
        const qsizetype seen = agent_.log().count(logged);
        const int fd = Connect(agent_.port());
        QVERIFY(fd >= 0);
        ::send(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL);
        // Others are served while this one waits to be dropped.
        QVERIFY(ExchangeOk(agent_.port()));
        QByteArray got;
        // Waits up to the idle time plus 3 s, long enough for the idle-driven rows too.
        const qint64 ms = WaitForClose(fd, kIdleMs + 3000, &got);
        ::close(fd);
        QVERIFY(ms >= 0);
        QVERIFY2(got.isEmpty(), got.constData());
        // For rows that are rejected at once, closing before kIdleMs shows the header check closed
        // the connection, not the idle timer.
        if (!waitsForIdle) QVERIFY2(ms < kIdleMs, QByteArray::number(ms));
        QVERIFY2(agent_.waitForLog(logged, 15000, seen), agent_.log().right(500).constData());
    }

    void silentClientDoesNotHoldOthers()
    {
        const qsizetype seen = agent_.log().count("nothing received in time");
        const int silent = Connect(agent_.port());
        QVERIFY(silent >= 0);
        const auto start = Clock::now();
        for (int i = 0; i < 5; ++i) QVERIFY(ExchangeOk(agent_.port()));
        // Five full exchanges must all finish within 400 ms while the silent connection is still
        // open.
        QVERIFY(Clock::now() - start < std::chrono::milliseconds(kIdleMs));
        QByteArray got;
        const qint64 ms = WaitForClose(silent, kIdleMs + 3000, &got);
        ::close(silent);
        QVERIFY(ms >= 0);
        QVERIFY(got.isEmpty());
        QVERIFY(agent_.waitForLog("nothing received in time", 15000, seen));
    }

    // These bodies are framed correctly, so each gets an answer before the close. "0001X" gets a
    // 16-byte body with 9999, and "S0" a 247-byte body with 8004.
    void oddBodiesAnsweredAndAgentLives_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("length");
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("one byte") << QByteArray("0001X") << QByteArray("0016")
                                  << QByteArray("9999");
        QTest::newRow("code only")
            << QByteArray("0002S0") << QByteArray("0247") << QByteArray("8004");
        QTest::newRow("high bytes")
            << QByteArray("0005\xff\xff\xff\xff\xff") << QByteArray("0016") << QByteArray("9999");
    }

    void oddBodiesAnsweredAndAgentLives()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, length);
        QFETCH(QByteArray, result);
        const int fd = Connect(agent_.port());
        QVERIFY(fd >= 0);
        ::send(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL);
        QByteArray got;
        QVERIFY(WaitForClose(fd, 3000, &got) >= 0);
        ::close(fd);
        QCOMPARE(got.left(4), length);
        // Skips the 4-byte header, 2-byte code and 10-byte terminal to reach the result.
        QCOMPARE(got.mid(4 + 12, 4), result);
        QVERIFY(ExchangeOk(agent_.port()));
    }

    // The idle time counts from connecting, not from the last byte.
    void drippingRequestDroppedAtIdle()
    {
        // One byte is sent at a time, with up to 50 ms (kIdleMs / 8) of waiting for a close after
        // each. The 104 bytes would take about 5 s in all, so if each byte restarted the idle time
        // the whole frame would get through and closedAfter would stay -1.
        const int fd = Connect(agent_.port());
        QVERIFY(fd >= 0);
        const auto start = Clock::now();
        const QByteArray frame = "0100" + QByteArray(100, 'D');
        qint64 closedAfter = -1;
        for (int i = 0; i < frame.size() && closedAfter < 0; ++i) {
            if (::send(fd, frame.constData() + i, 1, MSG_NOSIGNAL) != 1) break;
            QByteArray got;
            if (WaitForClose(fd, kIdleMs / 8, &got) >= 0) closedAfter = 0;
        }
        ::close(fd);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        QVERIFY2(closedAfter == 0, "still open after the whole frame was dripped");
        QVERIFY2(ms < kIdleMs + 1000, QByteArray::number(static_cast<qint64>(ms)));
    }

    // The idle time is 3000 ms here, so a close within 1000 ms can only come from eviction. With a
    // limit of 2, the third connection forces out a, the older silent one.
    void oldestSilentEvictedAtBound()
    {
        Agent small;
        QVERIFY(small.start({"--max-conn", "2", "--idle-ms", "3000"}));
        // Connected in this order, they are accepted in this order.
        const int a = Connect(small.port());
        const int b = Connect(small.port());
        QVERIFY(a >= 0 && b >= 0);
        // The newcomer is served; the oldest silent one makes room.
        QVERIFY(ExchangeOk(small.port()));
        QByteArray got;
        const qint64 ms = WaitForClose(a, 2000, &got);
        QVERIFY2(ms >= 0 && ms < 1000, QByteArray::number(ms));
        QVERIFY(got.isEmpty());
        QVERIFY(small.waitForLog("evicted: 2 connections open"));
        ::close(a);
        ::close(b);
        QCOMPARE(small.stop(true), 0);  // SIGINT stops it cleanly too
    }

    // With every slot answering, a newcomer waits in a minimal backlog and
    // the next one sees no connection, not a broken answer.
    void busyAgentLooksLikeNoConnection()
    {
        Agent busy;
        QVERIFY(busy.start({"--max-conn", "1", "--delay-ms", "1500"}));
        // The first request is in before the agent takes its connection, so
        // that one is being answered, not evicted as incomplete, when the
        // second client comes: the agent is stopped meanwhile.
        const std::string message = Compose("I3", "FAULTS0001");
        // The length field is the message size, zero-padded to four digits; a 12-byte message gets
        // "0012".
        const QByteArray frame =
            QByteArray::number(qsizetype(message.size())).rightJustified(4, '0') +
            QByteArray::fromStdString(message);
        ::kill(static_cast<pid_t>(busy.pid()), SIGSTOP);
        const int first = Connect(busy.port());
        const bool sent = first >= 0 && ::send(first, frame.constData(), std::size_t(frame.size()),
                                               MSG_NOSIGNAL) == frame.size();
        ::kill(static_cast<pid_t>(busy.pid()), SIGCONT);
        QVERIFY(sent);

        // The first timeout is shortened so the third client gives up quickly. The normal values
        // are restored before any check, so a failing check cannot leave them shortened for later
        // slots.
        DorvVirtualSetTimeouts(300, 5000);
        std::atomic<int> good{0};
        // The second client waits in the backlog and must still be answered once the first answer
        // is done, so good ends at 1.
        std::thread queued([&] { good += ExchangeOk(busy.port()) ? 1 : 0; });
        // The agent stops accepting once the second client waits in the backlog.
        const bool paused = busy.waitForLog("not accepting: 1 connections being answered");
        const auto request = Buffer(Compose("I3", "FAULTS0001"));
        std::vector<char> buf(1024);
        const auto start = Clock::now();
        const int rc = DorvVirtualPosS("127.0.0.1", busy.port(), request.data(), buf.data());
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        queued.join();
        QByteArray answer;
        const qint64 closed = WaitForClose(first, 10000, &answer);
        ::close(first);
        DorvVirtualSetTimeouts(1000, 3000);
        QVERIFY2(paused, busy.log().constData());
        // The third client gets -3 within 1000 ms instead of waiting out the 1500 ms delay.
        QCOMPARE(rc, -3);
        QVERIFY2(ms < 1000, QByteArray::number(static_cast<qint64>(ms)));
        QVERIFY(closed >= 0);
        // Skips the 4-byte header; the first client's answer is whole and approved.
        QCOMPARE(answer.mid(4, 16), QByteArray("IDFAULTS00010000"));
        QCOMPARE(good.load(), 1);
        QVERIFY(ExchangeOk(busy.port()));
        QCOMPARE(busy.stop(), 0);
    }

    // A socket must never land on descriptor 1, where the log goes.
    void startsWithStandardDescriptorsClosed()
    {
        // Without its standard output the agent cannot say which port it
        // took: it is given one, and another when something took that first.
        quint16 port = 0;
        QProcess proc;
        int silent = -1;
        // Up to five attempts, each on a freshly chosen port, since the agent cannot report a port
        // it picked itself.
        for (int attempt = 0; attempt < 5 && silent < 0; ++attempt) {
            port = FreePort();
            QVERIFY(port != 0);
            proc.setStandardErrorFile(QProcess::nullDevice());
            // The shell closes standard input and output and then runs the agent in its place, so
            // the agent starts with descriptors 0 and 1 closed. Standard error goes to the null
            // device.
            proc.start("/bin/sh", {"-c", "exec \"$0\" \"$@\" <&- >&-", VIRTUAL_AGENT_PATH,
                                   "--listen", QStringLiteral("127.0.0.1:%1").arg(port)});
            QVERIFY(proc.waitForStarted(5000));
            QElapsedTimer waited;
            waited.start();
            while (silent < 0 && waited.elapsed() < 10000 && proc.state() == QProcess::Running) {
                silent = Connect(port);
                // A short wait for exit between connect attempts. It also ends the loop early if
                // the agent fails to bind.
                if (silent < 0) proc.waitForFinished(20);
            }
            // A connection made as the agent failed to bind is not to it.
            if (silent >= 0 && proc.state() != QProcess::Running) {
                ::close(silent);
                silent = -1;
            }
            // A running agent that accepted no connection within 10 s is not retried; the check
            // below then fails.
            if (silent < 0 && proc.state() == QProcess::Running) break;
            // Lets an agent that failed to start exit before the next attempt picks another port.
            proc.waitForFinished(5000);
        }
        QVERIFY(silent >= 0);
        // Another terminal's exchange is logged while the silent one is open.
        QVERIFY(ExchangeOk(port));
        QByteArray got;
        pollfd p{silent, POLLIN, 0};
        // The other client's exchange produces a log line. Had the silent socket taken descriptor
        // 1, that line would arrive here within 300 ms. MSG_DONTWAIT keeps recv from blocking.
        if (::poll(&p, 1, 300) == 1) {
            char buf[512];
            const ssize_t n = ::recv(silent, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, static_cast<int>(n));
        }
        ::close(silent);
        QVERIFY2(got.isEmpty(), got.constData());
        proc.terminate();
        QVERIFY(proc.waitForFinished(5000));
        QCOMPARE(proc.exitCode(), 0);
    }

    // A FIFO nobody reads must not hold the start, where stop signals wait.
    void journalFifoNeverHoldsTheStart()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath("journal.fifo");
        QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
        QProcess unread;
        // With nobody reading the FIFO, the agent must give up and exit 1 with "no reader", not
        // wait at startup.
        unread.start(VIRTUAL_AGENT_PATH, {"--listen", "127.0.0.1:0", "--journal", fifo});
        QVERIFY(unread.waitForFinished(3000));
        QCOMPARE(unread.exitCode(), 1);
        QVERIFY(unread.readAllStandardError().contains("no reader"));

        // O_NONBLOCK lets the read end open without waiting for a writer, so the agent started
        // next finds a reader.
        const int reader = ::open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        JournalAgent agent;
        QVERIFY(agent.start(fifo));
        QCOMPARE(Exchange(agent.port(), "FIFO000001"), 80);
        QByteArray got;
        QElapsedTimer timer;
        timer.start();
        // Reads until the first newline or 3 s. The result must then be exactly one whole JSON
        // line.
        while (!got.endsWith('\n') && timer.elapsed() < 3000) {
            pollfd p{reader, POLLIN, 0};
            char buf[4096];
            if (::poll(&p, 1, 50) == 1)
                if (const ssize_t n = ::read(reader, buf, sizeof buf); n > 0)
                    got.append(buf, static_cast<int>(n));
        }
        ::close(reader);
        QCOMPARE(WholeLines(got), 1);
        QCOMPARE(agent.stop(), 0);
    }

    // At its file-size limit the journal keeps whole lines, says so once,
    // and writes again once there is room.
    void journalAtSizeLimitKeepsWholeLines()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("journal.jsonl");
        JournalAgent agent;
        // Each exchange adds one journal line. A 4096-byte file limit is reached within the 20
        // requests.
        QVERIFY(agent.start(path, 4096));
        constexpr int kRequests = 20;
        for (int i = 0; i < kRequests; ++i) QCOMPARE(Exchange(agent.port(), "LIMIT00001"), 80);
        QVERIFY(agent.waitForLog("journal: cannot write: File too large"));
        const int kept = WholeLines(ReadAll(path));
        // Some lines fit and some did not, and every line that was kept is whole.
        QVERIFY2(kept > 0 && kept < kRequests, qPrintable(QString::number(kept)));
        // Emptying the file makes room again. The next exchange must be written, and the log must
        // count the lines lost so far, 20 minus kept; kept 12 would report 8.
        QVERIFY(QFile::resize(path, 0));
        QCOMPARE(Exchange(agent.port(), "LIMIT00001"), 80);
        QVERIFY(agent.waitForLog("journal: writing again; " + QByteArray::number(kRequests - kept) +
                                 " lines lost"));
        QCOMPARE(WholeLines(ReadAll(path)), 1);
        QCOMPARE(agent.stop(), 0);
        // The write failure is logged once, not once per lost line. The lost count is also on
        // standard error after stop.
        QCOMPARE(agent.log().count("journal: cannot write"), 1);
        QVERIFY2(
            agent.errors().contains(QByteArray::number(kRequests - kept) + " journal lines lost"),
            agent.errors().constData());
    }

    void journalOnFullDeviceSaysSo()
    {
        JournalAgent agent;
        // Writes to /dev/full always fail with no space, so all three journal lines are lost.
        QVERIFY(agent.start("/dev/full"));
        for (int i = 0; i < 3; ++i) QCOMPARE(Exchange(agent.port(), "FULL000001"), 80);
        QVERIFY(agent.waitForLog("journal: cannot write: No space left on device"));
        QCOMPARE(agent.stop(), 0);
        QCOMPARE(agent.log().count("journal: cannot write"), 1);
        QVERIFY2(agent.errors().contains("3 journal lines lost"), agent.errors().constData());
    }

    void delayedAnswersDoNotQueue()
    {
        Agent slow;
        // Four clients at once against a 300 ms delay. If the answers were delayed one after
        // another, the total would be at least 1200 ms, past the 1100 ms limit.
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

    // An address the agent cannot listen on is refused with what is wrong
    // with it, before anything is bound, with the usage's exit code.
    void listenRefusedInWords_data()
    {
        // Every row must exit with code 2, and nothing goes to standard output.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        const QStringList listen{"--listen"};
        QTest::newRow("no port") << listen + QStringList{"127.0.0.1"} << "\"127.0.0.1\" has no port";
        QTest::newRow("empty port") << listen + QStringList{"127.0.0.1:"} << "\"127.0.0.1:\" has no port";
        QTest::newRow("no host") << listen + QStringList{":19011"} << "\":19011\" has no host";
        QTest::newRow("port not a number")
            << listen + QStringList{"127.0.0.1:http"} << "the port \"http\" is not a number";
        QTest::newRow("port too big")
            << listen + QStringList{"127.0.0.1:65536"} << "the port 65536 is out of range (0..65535";
        QTest::newRow("port negative")
            << listen + QStringList{"127.0.0.1:-1"} << "the port -1 is out of range (0..65535";
        QTest::newRow("bad IPv4") << listen + QStringList{"127.0.0.256:0"}
                                  << "127.0.0.256 is not an IPv4 address";
        QTest::newRow("bad IPv6") << listen + QStringList{"[::g]:0"} << "[::g] is not an address";
        QTest::newRow("IPv4 in brackets")
            << listen + QStringList{"[127.0.0.1]:0"} << "brackets hold an IPv6 address";
        QTest::newRow("unclosed bracket") << listen + QStringList{"[::1:0"} << "[::1 is not an address";
        QTest::newRow("no value") << listen << "--listen needs a value";
        QTest::newRow("control port too big")
            << QStringList{"--control", "127.0.0.1:70000"}
            << "--control \"127.0.0.1:70000\": the port 70000 is out of range";
    }

    void listenRefusedInWords()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        QProcess agent;
        agent.start(VIRTUAL_AGENT_PATH, args);
        QVERIFY(agent.waitForFinished(10000));
        QCOMPARE(agent.exitCode(), 2);
        const QByteArray err = agent.readAllStandardError();
        // The error message must start with "virtual-agent: " and the option name taken from the
        // first argument, then say what is wrong.
        QVERIFY2(err.startsWith("virtual-agent: --" + args.front().mid(2).toUtf8()) &&
                     err.contains(said.toUtf8()),
                 err.constData());
        QVERIFY(agent.readAllStandardOutput().isEmpty());
    }

    // --help names the documents by the absolute paths the package installs
    // them at (packaging/check-installed-docs finds them there).
    void helpNamesInstalledDocuments()
    {
        QProcess agent;
        agent.start(VIRTUAL_AGENT_PATH, {"--help"});
        QVERIFY(agent.waitForFinished(5000));
        const QString help = QString::fromUtf8(agent.readAllStandardOutput());
        for (const QString doc : {"SCENARIOS", "CONTROL"}) {
            // The path must be absolute (whitespace, then '/'), end in
            // share/doc/virtual-agent/docs/NAME.md, and be followed by a newline.
            const QRegularExpression installed(
                QStringLiteral("\\s/\\S*/share/doc/virtual-agent/docs/%1\\.md\\n").arg(doc));
            QVERIFY2(installed.match(help).hasMatch(), qPrintable(doc + ": " + help));
        }
    }

    // A port another program listens on: said in words, exit 1.
    void portInUseSaidInWords_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("listen") << "--listen";
        QTest::newRow("control") << "--control";
    }

    void portInUseSaidInWords()
    {
        QFETCH(QString, option);
        // A loopback socket bound to port 0 and listening holds a port. The option under test is
        // given that port, and the other option gets port 0.
        const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        QCOMPARE(::bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        QCOMPARE(::listen(holder, 1), 0);
        QCOMPARE(::getsockname(holder, reinterpret_cast<sockaddr *>(&a), &len), 0);
        const QString where = QStringLiteral("127.0.0.1:%1").arg(ntohs(a.sin_port));
        QProcess agent;
        agent.start(VIRTUAL_AGENT_PATH, {"--listen", option == "--listen" ? where : "127.0.0.1:0",
                                         "--control", option == "--control" ? where : "127.0.0.1:0"});
        const bool finished = agent.waitForFinished(10000);
        ::close(holder);
        QVERIFY(finished);
        QCOMPARE(agent.exitCode(), 1);
        const QByteArray err = agent.readAllStandardError();
        // Exit code 1 and a message that names the address, the system error and the option to
        // change.
        QVERIFY2(err.contains("cannot listen on " + where.toUtf8() +
                              ": Address already in use: another program listens there; stop "
                              "it or choose another " + option.toUtf8() + " port"),
                 err.constData());
    }
};

VPOS_TEST_GUILESS_MAIN(AgentFaultsTest)
#include "tst_agent_faults.moc"
