// Name lookup counts against the connect budget. A resolver that never
// answers is a UDP socket on 127.0.0.1:53 that swallows every query, inside
// private network and mount namespaces where resolv.conf points at it.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtTest>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "DorvVirtualDll.h"
#include "net_test_util.h"
#include "test_main.h"

using namespace nettest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kConnectMs = 500;

// Many callers at once, each with a budget a mute resolver always outlasts.
constexpr int kThreads = 8;
constexpr int kCallsPerThread = 1500;
constexpr int kShortConnectMs = 20;
constexpr int kSlackMs = 50;
// Memory is compared across this many calls, after the first ones have
// brought the allocator to its working size.
constexpr int kWarmUpCalls = 3000;
constexpr int kMeasuredCalls = 5000;

struct Outcome {
    int setup = 0;  // 0 ready, else errno of the step that failed
    char step[32] = {};
    int result = 0;
    long ms = 0;
    // The many-callers run.
    int calls = 0;
    int otherResults = 0;  // calls that did not return -2
    int late = 0;          // calls past their budget and the slack
    long rssGrowthKiB = 0;
    int threadsAfter = 0;
    long totalMs = 0;
};

bool WriteFile(const char *path, const char *text)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
    ::close(fd);
    return ok;
}

long ResidentKiB()
{
    long size = 0;
    long resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

int ThreadCount()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "Threads:" && status >> word) return std::atoi(word.c_str());
    return -1;
}

long MsSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Namespaces and the mute resolver; false with o->setup and o->step set.
bool EnterMuteNetwork(const char *dir, Outcome *out)
{
    Outcome &o = *out;
    auto fail = [&](const char *step) {
        o.setup = errno ? errno : -1;
        std::snprintf(o.step, sizeof o.step, "%s", step);
        return false;
    };
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return fail("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail("private mounts");
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    const int ctl = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    lo.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    if (ctl < 0 || ::ioctl(ctl, SIOCSIFFLAGS, &lo) != 0) return fail("loopback up");
    const std::string resolv = std::string(dir) + "/resolv.conf";
    const std::string nsswitch = std::string(dir) + "/nsswitch.conf";
    if (!WriteFile(resolv.c_str(), "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n") ||
        !WriteFile(nsswitch.c_str(), "hosts: files dns\n"))
        return fail("write files");
    if (::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return fail("bind resolv.conf");
    if (::mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
        return fail("bind nsswitch.conf");
    const int mute = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in dns{};
    dns.sin_family = AF_INET;
    dns.sin_port = htons(53);
    dns.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (mute < 0 || ::bind(mute, reinterpret_cast<sockaddr *>(&dns), sizeof dns) != 0)
        return fail("mute resolver");
    return true;
}

// Runs in the child: one call.
Outcome CallInMuteNetwork(const char *host, const char *dir)
{
    Outcome o;
    if (!EnterMuteNetwork(dir, &o)) return o;
    DorvVirtualSetTimeouts(kConnectMs, 2000);
    const auto request = Buffer(Compose("I3", "LOOKUP0001"));
    std::vector<char> response(1024);
    const auto start = Clock::now();
    o.result = DorvVirtualPosS(host, 19011, request.data(), response.data());
    o.ms = MsSince(start);
    return o;
}

// Runs in the child: every thread calls again and again with a short budget.
Outcome ManyCallersInMuteNetwork(const char *host, const char *dir)
{
    Outcome o;
    if (!EnterMuteNetwork(dir, &o)) return o;
    DorvVirtualSetTimeouts(kShortConnectMs, 2000);
    const auto request = Buffer(Compose("I3", "LOOKUP0002"));
    std::atomic<int> done{0};
    std::atomic<int> other{0};
    std::atomic<int> late{0};
    std::atomic<long> worst{0};
    std::atomic<long> rssBefore{0};
    std::atomic<long> rssAfter{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            std::vector<char> response(1024);
            for (int i = 0; i < kCallsPerThread; ++i) {
                const auto begin = Clock::now();
                const int result = DorvVirtualPosS(host, 19011, request.data(), response.data());
                const long ms = MsSince(begin);
                if (result != -2) ++other;
                if (ms > kShortConnectMs + kSlackMs) ++late;
                for (long w = worst.load(); ms > w && !worst.compare_exchange_weak(w, ms);) {
                }
                const int n = ++done;
                if (n == kWarmUpCalls) rssBefore = ResidentKiB();
                if (n == kWarmUpCalls + kMeasuredCalls) rssAfter = ResidentKiB();
            }
        });
    for (auto &thread : threads) thread.join();
    o.totalMs = MsSince(start);
    o.calls = done;
    o.otherResults = other;
    o.late = late;
    o.ms = worst;
    o.rssGrowthKiB = rssAfter - rssBefore;
    o.threadsAfter = ThreadCount();
    return o;
}

using ChildCall = Outcome (*)(const char *host, const char *dir);

// The child's outcome; *why is set when the call could not be made at all.
Outcome RunChild(const char *host, QByteArray *why, ChildCall call = CallInMuteNetwork,
                 int boundMs = 30000)
{
    QTemporaryDir dir;
    int pipeFds[2];
    if (!dir.isValid() || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        *why = "no temporary folder or pipe";
        return {};
    }
    const QByteArray dirPath = dir.path().toLocal8Bit();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        const Outcome o = call(host, dirPath.constData());
        (void)!::write(pipeFds[1], &o, sizeof o);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    Outcome o;
    // The child ends by itself within the resolver's own time-outs; this
    // only keeps a broken child from holding the suite.
    pollfd p{pipeFds[0], POLLIN, 0};
    const bool answered =
        ::poll(&p, 1, boundMs) == 1 && ::read(pipeFds[0], &o, sizeof o) == sizeof o;
    ::close(pipeFds[0]);
    if (!answered) ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (!answered) *why = "the child gave no answer";
    return o;
}

}  // namespace

class VposLookupTest : public QObject {
    Q_OBJECT

  private slots:
    void lookupBoundedByConnectBudget_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("maxMs");
        // Lookup and connect share the budget; a little slack for a loaded machine.
        QTest::newRow("name, mute resolver") << QByteArray("agent.example.test") << -2 << 1500;
        // From the hosts file, without asking the resolver: nothing listens there.
        QTest::newRow("localhost") << QByteArray("localhost") << -3 << 400;
        // Numbers never reach the resolver: refused at once.
        QTest::newRow("IPv4 number") << QByteArray("127.0.0.1") << -3 << 400;
        QTest::newRow("IPv6 number") << QByteArray("::1") << -3 << 400;
    }

    void lookupBoundedByConnectBudget()
    {
        QFETCH(QByteArray, host);
        QFETCH(int, result);
        QFETCH(int, maxMs);
        QByteArray why;
        const Outcome o = RunChild(host.constData(), &why);
        QVERIFY2(why.isEmpty(), why.constData());
        if (o.setup != 0)
            QSKIP(qPrintable(QStringLiteral("no private namespaces here (%1: %2)")
                                 .arg(QString::fromLatin1(o.step))
                                 .arg(QString::fromLocal8Bit(std::strerror(o.setup)))));
        qInfo("%s: result %d after %ld ms", host.constData(), o.result, o.ms);
        QCOMPARE(o.result, result);
        QVERIFY2(o.ms <= maxMs, QByteArray::number(static_cast<qlonglong>(o.ms)));
    }

    // Lookups that time out by the thousand, from many threads at once:
    // none may outlive its budget, and none may leave a thread or memory behind.
    void manyTimedOutLookups()
    {
        QByteArray why;
        // 1500 calls of 20 ms a thread take 30 s; a caller stuck for good
        // shows as a child that never answers.
        const Outcome o = RunChild("agent.example.test", &why, ManyCallersInMuteNetwork, 100000);
        QVERIFY2(why.isEmpty(), why.constData());
        if (o.setup != 0)
            QSKIP(qPrintable(QStringLiteral("no private namespaces here (%1: %2)")
                                 .arg(QString::fromLatin1(o.step))
                                 .arg(QString::fromLocal8Bit(std::strerror(o.setup)))));
        qInfo(
            "%d calls in %ld ms, the longest %ld ms, %d past %d ms, %d not -2; resident memory "
            "%+ld KiB over %d calls; %d threads after",
            o.calls, o.totalMs, o.ms, o.late, kShortConnectMs + kSlackMs, o.otherResults,
            o.rssGrowthKiB, kMeasuredCalls, o.threadsAfter);
        QCOMPARE(o.calls, kThreads * kCallsPerThread);
        QCOMPARE(o.otherResults, 0);
        // Past the slack only where the machine did not give the thread a CPU
        // in time: one call in a hundred at most, and never a caller held for
        // good (a stuck lookup holds its caller for seconds, or for ever).
        QVERIFY2(o.late <= o.calls / 100, QByteArray::number(o.late));
        QVERIFY2(o.ms <= kShortConnectMs + 1000, QByteArray::number(o.ms));
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer keeps freed memory in quarantine: growth says nothing.
#else
        QVERIFY2(o.rssGrowthKiB < 1024, QByteArray::number(o.rssGrowthKiB));
#endif
        QCOMPARE(o.threadsAfter, 1);
    }
};

VPOS_TEST_GUILESS_MAIN(VposLookupTest)
#include "tst_vpos_lookup.moc"
