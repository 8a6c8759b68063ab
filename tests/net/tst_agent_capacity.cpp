// The agent under many clients at once, and with many idle connections open.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "DorvVirtualDll.h"
#include "net_test_util.h"
#include "test_main.h"

using namespace nettest;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 64;
constexpr auto kLoadTime = std::chrono::seconds(2);
// Safety net on top of the time limit.
constexpr int kMaxExchangesPerClient = 20000;

constexpr int kSilent = 1000;
// The agent keeps per connection a small record (peer text, frame reader,
// deadlines) and a pollfd: well under 1 KiB. 4 KiB each leaves room for
// allocator slack and still catches a per-connection buffer or thread.
constexpr long kSilentGrowthKib = 4 * kSilent;
// Whole process with the 1000 open: the idle agent is a few MiB.
constexpr long kSilentTotalKib = 32 * 1024;
#ifdef __SANITIZE_ADDRESS__
// A sanitized agent's RSS holds the sanitizer's shadow and quarantine: only
// its growth is the agent's own.
constexpr bool kWholeProcessIsTheAgents = false;
#else
constexpr bool kWholeProcessIsTheAgents = true;
#endif

struct Kind {
    std::string_view code;
    std::string_view answer;
    int length;
};

// Requests that succeed ("0000") on any terminal, one of each family.
std::vector<Kind> Kinds()
{
    using namespace vpos;
    return {
        {card::kKinds[0].transactionCode, card::kKinds[0].responseTransactionCode,
         CoveredBytes(card::kResponse)},
        {cash::kKinds[0].transactionCode, cash::kKinds[0].responseTransactionCode,
         CoveredBytes(cash::kResponse)},
        {check::kKinds[0].transactionCode, check::kKinds[0].responseTransactionCode,
         CoveredBytes(check::kResponse)},
        {etc::kKinds[0].transactionCode, etc::kKinds[0].responseTransactionCode,
         CoveredBytes(etc::kDownloadResponse)},
        {etc::kKinds[0 + 1].transactionCode, etc::kKinds[0 + 1].responseTransactionCode,
         CoveredBytes(etc::kIcResponse)},
        {point::kKinds[0].transactionCode, point::kKinds[0].responseTransactionCode,
         CoveredBytes(point::kResponse)},
        {point::kKinds[6].transactionCode, point::kKinds[6].responseTransactionCode,
         CoveredBytes(point::kResponse)},
    };
}

// Value of a "Name:   123 kB" line in /proc/<pid>/status, -1 when absent.
long StatusKib(qint64 pid, const QByteArray &name)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Sockets the process holds: its listener and its connections.
int SocketFds(qint64 pid)
{
    const QString dir = QStringLiteral("/proc/%1/fd").arg(pid);
    int sockets = 0;
    for (const QString &name :
         QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64];
        const QByteArray path = (dir + u'/' + name).toLocal8Bit();
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)).starts_with("socket:"))
            ++sockets;
    }
    return sockets;
}

// A connected socket that never sends; -1 on failure.
int ConnectSilent(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class SilentSockets {
  public:
    ~SilentSockets() { CloseAll(); }
    void CloseAll()
    {
        for (int fd : fds) ::close(fd);
        fds.clear();
    }
    std::vector<int> fds;
};

// Raises the open-file limit to what the test and the agent (a child) need;
// false when the hard limit is below it.
bool RaiseFileLimit(rlim_t needed)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= needed) return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) return false;
    limit.rlim_cur = needed;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Runs exchanges from many threads until told to stop.
class Load {
  public:
    Load(quint16 port, int clients)
    {
        for (int t = 0; t < clients; ++t)
            threads_.emplace_back([this, port, t] {
                char terminal[16];
                std::snprintf(terminal, sizeof terminal, "L%09d", t);
                const auto request = Buffer(Compose("I3", terminal));
                std::vector<char> buf(1024);
                for (int i = 0; i < kMaxExchangesPerClient && !stop_; ++i)
                    if (DorvVirtualPosS("127.0.0.1", port, request.data(), buf.data()) > 0) ++done_;
            });
    }
    ~Load() { Stop(); }
    void Stop()
    {
        stop_ = true;
        for (auto &t : threads_)
            if (t.joinable()) t.join();
    }
    long done() const { return done_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long> done_{0};
    std::vector<std::thread> threads_;
};

}  // namespace

class AgentCapacityTest : public QObject {
    Q_OBJECT

    // An exchange the console would make; "" when it went right, else why not.
    static QByteArray CheckedExchange(quint16 port, const Kind &kind, const std::string &terminal)
    {
        const auto request =
            Buffer(Compose(kind.code, terminal, {{"amount", "10000"}, {"type", "OC"}}));
        std::vector<char> buf(2048, kSentinel);
        const int rc = DorvVirtualPosS("127.0.0.1", port, request.data(), buf.data());
        const std::string_view got(buf.data(), rc > 0 ? static_cast<std::size_t>(rc) : 0);
        if (rc != kind.length)
            return QByteArray(kind.code.data(), 2) + ": result " + QByteArray::number(rc);
        if (got.substr(0, 2) != kind.answer || got.substr(2, 10) != terminal ||
            got.substr(12, 4) != "0000")
            return QByteArray(kind.code.data(), 2) + ": header \"" + QByteArray(got.data(), 16) +
                   "\"";
        return {};
    }

  private slots:
    void initTestCase() { DorvVirtualSetTimeouts(3000, 10000); }

    void answersEveryRequestUnder64Clients()
    {
        Agent agent;
        QVERIFY2(agent.start(), agent.log().constData());
        const auto kinds = Kinds();
        std::atomic<long> good{0};
        std::atomic<long> bad{0};
        std::mutex firstMutex;
        QByteArray first;
        const auto end = Clock::now() + kLoadTime;
        std::vector<std::thread> threads;
        for (int t = 0; t < kClients; ++t) {
            threads.emplace_back([&, t] {
                char terminal[16];
                std::snprintf(terminal, sizeof terminal, "M%09d", t);
                for (int i = 0; i < kMaxExchangesPerClient && Clock::now() < end; ++i) {
                    const QByteArray why = CheckedExchange(
                        agent.port(), kinds[static_cast<std::size_t>(i + t) % kinds.size()],
                        terminal);
                    if (why.isEmpty()) {
                        ++good;
                        continue;
                    }
                    if (bad++ == 0) {
                        std::lock_guard lock(firstMutex);
                        first = why;
                    }
                }
            });
        }
        for (auto &th : threads) th.join();
        qInfo("%ld exchanges from %d clients in %lld s", good.load(), kClients,
              static_cast<long long>(kLoadTime.count()));
        QVERIFY2(bad == 0, (QByteArray::number(static_cast<qlonglong>(bad.load())) +
                            " failed, first: " + first)
                               .constData());
        // Every client got through many times, not just a lucky few.
        QVERIFY(good >= kClients * 10);
        QCOMPARE(agent.stop(), 0);
    }

    void thousandSilentConnectionsStayCheap()
    {
        // The test holds the sockets and the agent (a child) inherits the limit.
        constexpr rlim_t kNeeded = kSilent + 200;
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        if (limit.rlim_cur < kNeeded) {
            if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kNeeded)
                QSKIP(qPrintable(QStringLiteral("open file hard limit %1 is below %2")
                                     .arg(limit.rlim_max)
                                     .arg(kNeeded)));
            limit.rlim_cur = kNeeded;
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        }

        Agent agent;
        QVERIFY2(agent.start({"--max-conn", "1200", "--idle-ms", "60000"}),
                 agent.log().constData());
        const qint64 pid = agent.pid();
        // One exchange first, so the figure before includes a warmed-up agent.
        QCOMPARE(CheckedExchange(agent.port(), Kinds()[0], "Q000000001"), QByteArray());
        const long before = StatusKib(pid, "VmRSS");
        QVERIFY(before > 0);

        SilentSockets silent;
        for (int i = 0; i < kSilent; ++i) {
            const int fd = ConnectSilent(agent.port());
            QVERIFY2(fd >= 0, qPrintable(QStringLiteral("connection %1: %2")
                                             .arg(i)
                                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
            silent.fds.push_back(fd);
        }
        // Accepted means a socket in the agent, besides its listener.
        QTRY_VERIFY2_WITH_TIMEOUT(
            SocketFds(pid) >= kSilent + 1,
            qPrintable(QStringLiteral("agent holds %1 sockets").arg(SocketFds(pid))), 10000);
        const long during = StatusKib(pid, "VmRSS");
        qInfo("agent VmRSS %ld KiB idle, %ld KiB with %d silent connections (%+ld KiB)", before,
              during, kSilent, during - before);
        QVERIFY2(during - before <= kSilentGrowthKib,
                 qPrintable(QStringLiteral("grew %1 KiB").arg(during - before)));
        if (kWholeProcessIsTheAgents)
            QVERIFY2(during <= kSilentTotalKib, qPrintable(QStringLiteral("%1 KiB").arg(during)));

        // Still answering while they are all open.
        for (const auto &kind : Kinds())
            QCOMPARE(CheckedExchange(agent.port(), kind, "Q000000002"), QByteArray());
        QVERIFY(!agent.log().contains("refused"));

        silent.CloseAll();
        QCOMPARE(CheckedExchange(agent.port(), Kinds()[0], "Q000000003"), QByteArray());
        QCOMPARE(agent.stop(), 0);
    }

    void stopsPromptlyUnderLoad()
    {
        Agent agent;
        QVERIFY2(agent.start(), agent.log().constData());
        Load load(agent.port(), kClients);
        QTRY_VERIFY_WITH_TIMEOUT(load.done() > 1000, 10000);
        // Timed to the log's last line: what follows it, process exit and a
        // sanitized build's leak check, is not serving.
        const qsizetype seen = agent.log().count(" stopped\n");
        QElapsedTimer timer;
        timer.start();
        ::kill(static_cast<pid_t>(agent.pid()), SIGTERM);
        const bool stopped = agent.waitForLog(" stopped\n", 15000, seen);
        const qint64 ms = timer.elapsed();
        const int rc = agent.waitForExit();
        load.Stop();
        QVERIFY(stopped);
        qInfo("stopped %lld ms after SIGTERM with %d clients", static_cast<long long>(ms),
              kClients);
        QCOMPARE(rc, 0);
        // One round of serving at most; generous for a loaded machine.
        QVERIFY2(ms < 2000, QByteArray::number(ms));
    }

    // Log lines wait in a bounded queue while nobody reads them; serving
    // and stopping go on.
    void stalledLogReaderDoesNotStopServing()
    {
        int out[2];
        QCOMPARE(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const char *argv[] = {VIRTUAL_AGENT_PATH, "--listen", "127.0.0.1:0", nullptr};
        pid_t pid = 0;
        const int spawned = ::posix_spawn(&pid, VIRTUAL_AGENT_PATH, &actions, nullptr,
                                          const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        QCOMPARE(spawned, 0);
        // The first line only, then the pipe is never read again.
        QByteArray first;
        char c = 0;
        while (first.size() < 100 && ::read(out[0], &c, 1) == 1 && c != '\n') first += c;
        const quint16 port = first.mid(first.lastIndexOf(':') + 1).toUShort();
        QVERIFY2(port != 0, first.constData());

        DorvVirtualSetTimeouts(1000, 2000);
        constexpr int kExchanges = 3000;  // some 300 KB of log, well past the pipe's 64 KiB
        int good = 0;
        const auto request = Buffer(Compose("I3", "STALLED001"));
        std::vector<char> buf(1024);
        for (int i = 0; i < kExchanges; ++i)
            if (DorvVirtualPosS("127.0.0.1", port, request.data(), buf.data()) > 0) ++good;
        DorvVirtualSetTimeouts(3000, 10000);

        QElapsedTimer timer;
        timer.start();
        ::kill(pid, SIGTERM);
        int status = -1;
        while (timer.elapsed() < 5000 && ::waitpid(pid, &status, WNOHANG) == 0) QThread::msleep(5);
        const qint64 ms = timer.elapsed();
        if (!WIFEXITED(status)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        ::close(out[0]);
        qInfo("%d of %d served with the log unread; stopped in %lld ms", good, kExchanges,
              static_cast<long long>(ms));
        QCOMPARE(good, kExchanges);
        QVERIFY2(ms < 2000, QByteArray::number(ms));
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Silent connections beyond the bound, re-opened as they are closed,
    // must not keep a talking client out.
    void silentFloodDoesNotDenyOthers()
    {
        constexpr int kFlood = 1100;
        if (!RaiseFileLimit(kFlood + 300)) QSKIP("open file hard limit too low");
        Agent agent;
        QVERIFY2(agent.start(), agent.log().constData());
        const quint16 port = agent.port();
        std::atomic<bool> stop{false};
        std::atomic<long> reopened{0};
        std::thread flood([&] {
            std::vector<pollfd> fds;
            for (int i = 0; i < kFlood; ++i) fds.push_back({ConnectSilent(port), POLLIN, 0});
            while (!stop) {
                if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
                for (auto &p : fds)
                    if (p.revents) {
                        ::close(p.fd);
                        p.fd = ConnectSilent(port);
                        p.revents = 0;
                        ++reopened;
                    }
                // Re-opened in rounds, as a client that retries does: at full
                // speed on a loaded machine the flood would rotate through
                // every slot before a talking client's request, a moment after
                // its connection, is scheduled to be sent.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            for (auto &p : fds) ::close(p.fd);
        });
        QTRY_VERIFY_WITH_TIMEOUT(SocketFds(agent.pid()) > 1000, 10000);
        // Budgets that a loaded machine meets: an evicted talking client
        // fails at once whatever they are.
        DorvVirtualSetTimeouts(5000, 10000);
        constexpr int kCalls = 50;
        int served = 0;
        for (int i = 0; i < kCalls; ++i)
            served += CheckedExchange(port, Kinds()[static_cast<std::size_t>(i) % Kinds().size()],
                                      "N000000001")
                          .isEmpty();
        DorvVirtualSetTimeouts(3000, 10000);
        stop = true;
        flood.join();
        qInfo("%d of %d normal calls served among %d silent connections (%ld re-opened)", served,
              kCalls, kFlood, reopened.load());
        QCOMPARE(served, kCalls);
        QCOMPARE(agent.stop(), 0);
    }
};

VPOS_TEST_GUILESS_MAIN(AgentCapacityTest)
#include "tst_agent_capacity.moc"
