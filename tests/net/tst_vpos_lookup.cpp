// Name lookup counts against the connect budget, and reserved names are
// never asked. Each case runs in private network and mount namespaces where
// resolv.conf points at a resolver of the test's own on 127.0.0.1:53, which
// counts the queries it gets and answers by the name's first label.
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
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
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

// The resolver's own time-out per try (resolv.conf's "timeout:5"): a lookup
// the library did not cut at its deadline holds its caller this long.
constexpr int kResolverTimeoutMs = 5000;
// The resolver answers a name after this long when its first label is "slow".
constexpr int kSlowAnswerMs = 200;
// ... and "late": past the connect budget.
constexpr int kLateAnswerMs = 2000;

struct Outcome {
    int setup = 0;  // 0 ready, else errno of the step that failed
    char step[32] = {};
    int result = 0;
    long ms = 0;
    int queries = 0;      // what the resolver was asked, all told
    char line[200] = {};  // DorvVirtualLastError() after the call
    // The many-callers run.
    int calls = 0;
    int otherResults = 0;  // calls that did not return -2 saying the resolver was too slow
    int late = 0;          // calls past their budget and the slack
    long rssGrowthKiB = 0;
    int threadsBefore = 0;  // the test's own, its resolver's included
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

// A resolver on 127.0.0.1:53 that counts every query and answers by the
// first label of the name asked: "nx" NXDOMAIN; "agent" 127.0.0.1 for an A
// query and no data for any other; "slow" and "late" as "agent", after
// kSlowAnswerMs and kLateAnswerMs; any other name is never answered.
class CountingResolver {
  public:
    // False when the port cannot be had.
    bool Start()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in dns{};
        dns.sin_family = AF_INET;
        dns.sin_port = htons(53);
        dns.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&dns), sizeof dns) != 0)
            return false;
        thread_ = std::thread([this] { Serve(); });
        return true;
    }
    ~CountingResolver()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int queries() const { return queries_; }

  private:
    struct Reply {
        Clock::time_point due;
        std::string bytes;
        sockaddr_in to;
    };

    // The reply to query, and after how long; empty for no reply.
    static std::string Answer(std::string_view query, std::chrono::milliseconds *delay)
    {
        constexpr std::size_t kHeader = 12;
        if (query.size() < kHeader + 5) return {};
        std::size_t end = kHeader;
        std::string first;
        while (end < query.size() && query[end] != 0) {
            const auto length = static_cast<unsigned char>(query[end]);
            if (first.empty()) first = std::string(query.substr(end + 1, length));
            end += 1 + length;
        }
        end += 1;  // the root label
        if (end + 4 > query.size()) return {};
        const bool typeA = query[end] == 0 && query[end + 1] == 1;
        std::transform(first.begin(), first.end(), first.begin(), ::tolower);
        *delay = std::chrono::milliseconds(first == "slow"   ? kSlowAnswerMs
                                           : first == "late" ? kLateAnswerMs
                                                             : 0);
        const bool nx = first == "nx";
        if (!nx && first != "agent" && first != "slow" && first != "late") return {};
        const bool address = !nx && typeA;
        std::string reply(query.substr(0, end + 4));
        reply[2] = static_cast<char>(0x84 | (query[2] & 0x79));  // answer, authoritative, RD kept
        reply[3] = static_cast<char>(0x80 | (nx ? 3 : 0));       // recursion available, rcode
        const char counts[8] = {0, 1, 0, static_cast<char>(address ? 1 : 0), 0, 0, 0, 0};
        reply.replace(4, 8, counts, 8);
        if (address) {
            // The name by a pointer to the question, IN A, 60 s, 127.0.0.1.
            const char record[] = {'\xc0', 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
            reply.append(record, sizeof record);
        }
        return reply;
    }

    void Serve()
    {
        std::vector<Reply> pending;
        while (!stop_) {
            auto wait = std::chrono::milliseconds(50);  // how soon a stop is seen
            const auto now = Clock::now();
            for (const Reply &r : pending)
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                          std::max(r.due - now, Clock::duration::zero())));
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(wait.count())) == 1) {
                char query[512];
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                const ssize_t n = ::recvfrom(fd_, query, sizeof query, 0,
                                             reinterpret_cast<sockaddr *>(&from), &fromLength);
                if (n > 0) {
                    ++queries_;
                    std::chrono::milliseconds delay{0};
                    std::string reply = Answer({query, static_cast<std::size_t>(n)}, &delay);
                    if (!reply.empty()) pending.push_back({Clock::now() + delay, reply, from});
                }
            }
            const auto sendNow = Clock::now();
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->due > sendNow) {
                    ++it;
                    continue;
                }
                ::sendto(fd_, it->bytes.data(), it->bytes.size(), 0,
                         reinterpret_cast<const sockaddr *>(&it->to), sizeof it->to);
                it = pending.erase(it);
            }
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

// Private namespaces with loopback up, resolv.conf pointing at *resolver
// and a hosts file with no names in it, so that every name the library does
// not answer itself reaches the resolver; false with o->setup and o->step set.
bool EnterPrivateNetwork(const char *dir, CountingResolver *resolver, Outcome *out)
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
    const std::string hosts = std::string(dir) + "/hosts";
    if (!WriteFile(resolv.c_str(), "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n") ||
        !WriteFile(nsswitch.c_str(), "hosts: files dns\n") ||
        !WriteFile(hosts.c_str(), "# no names: each one goes to the resolver\n"))
        return fail("write files");
    if (::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return fail("bind resolv.conf");
    if (::mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
        return fail("bind nsswitch.conf");
    if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        return fail("bind hosts");
    if (!resolver->Start()) return fail("resolver");
    return true;
}

// Runs in the child: one call.
Outcome CallInPrivateNetwork(const char *host, const char *dir)
{
    Outcome o;
    CountingResolver resolver;
    if (!EnterPrivateNetwork(dir, &resolver, &o)) return o;
    DorvVirtualSetTimeouts(kConnectMs, 2000);
    const auto request = Buffer(Compose("I3", "LOOKUP0001"));
    std::vector<char> response(1024);
    const auto start = Clock::now();
    o.result = DorvVirtualPosS(host, 19011, request.data(), response.data());
    o.ms = MsSince(start);
    std::snprintf(o.line, sizeof o.line, "%s", DorvVirtualLastError());
    o.queries = resolver.queries();
    return o;
}

// Runs in the child: every thread calls again and again with a short budget.
Outcome ManyCallersInPrivateNetwork(const char *host, const char *dir)
{
    Outcome o;
    CountingResolver resolver;
    if (!EnterPrivateNetwork(dir, &resolver, &o)) return o;
    DorvVirtualSetTimeouts(kShortConnectMs, 2000);
    const auto request = Buffer(Compose("I3", "LOOKUP0002"));
    std::atomic<int> done{0};
    std::atomic<int> other{0};
    std::atomic<int> late{0};
    std::atomic<long> worst{0};
    std::atomic<long> rssBefore{0};
    std::atomic<long> rssAfter{0};
    o.threadsBefore = ThreadCount();
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            std::vector<char> response(1024);
            for (int i = 0; i < kCallsPerThread; ++i) {
                const auto begin = Clock::now();
                const int result = DorvVirtualPosS(host, 19011, request.data(), response.data());
                const long ms = MsSince(begin);
                if (result != -2 ||
                    !std::strstr(DorvVirtualLastError(), "the resolver did not answer in time"))
                    ++other;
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
Outcome RunChild(const char *host, QByteArray *why, ChildCall call = CallInPrivateNetwork,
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
        // The library's line: exact, or its start when it ends in ": ".
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("asksResolver");
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("maxMs");

        // The library's line for each way a name does not resolve.
        const auto tooSlow = [](const char *name) {
            return "resolve: '" + QByteArray(name) +
                   "': the resolver did not answer in time (connect time-out 500 ms)";
        };
        const auto notFound = [](const char *name) {
            return "resolve: '" + QByteArray(name) +
                   "': Domain name not found (connect time-out 500 ms)";
        };
        const auto reserved = [](const char *name) {
            return "resolve: '" + QByteArray(name) +
                   "': a reserved name that never resolves (RFC 6761) (connect time-out 500 ms)";
        };
        // Nothing listens on the port, so a name that resolved is refused.
        const QByteArray refused = "connect: ";
        // Lookup and connect share the budget. The lower bounds show the
        // budget was waited; the upper ones leave a loaded machine room and
        // still catch a lookup left to the resolver's own time-out (how
        // closely calls keep the budget is manyTimedOutLookups' to show).
        // What never asks the resolver is shown by its count, not a clock.
        const int asked = kResolverTimeoutMs / 2;
        const int atOnce = 1000;
        QTest::newRow("mute resolver")
            << QByteArray("mute.example.test") << -2 << tooSlow("mute.example.test") << true
            << kConnectMs << asked;
        QTest::newRow("answer after the budget")
            << QByteArray("late.example.test") << -2 << tooSlow("late.example.test") << true
            << kConnectMs << asked;
        QTest::newRow("NXDOMAIN") << QByteArray("nx.example.test") << -2
                                  << notFound("nx.example.test") << true << 0 << asked;
        QTest::newRow("an address")
            << QByteArray("agent.example.test") << -3 << refused << true << 0 << asked;
        QTest::newRow("a slow address, in time")
            << QByteArray("slow.example.test") << -3 << refused << true << kSlowAnswerMs << asked;
        // RFC 6761 names: the library answers them and nobody is asked.
        QTest::newRow(".invalid") << QByteArray("agent.invalid") << -2 << reserved("agent.invalid")
                                  << false << 0 << atOnce;
        QTest::newRow(".invalid, other case, trailing dot")
            << QByteArray("Agent.INVALID.") << -2 << reserved("Agent.INVALID.") << false << 0
            << atOnce;
        QTest::newRow("invalid") << QByteArray("invalid") << -2 << reserved("invalid") << false << 0
                                 << atOnce;
        QTest::newRow("localhost")
            << QByteArray("localhost") << -3 << refused << false << 0 << atOnce;
        QTest::newRow("localhost, other case, trailing dot")
            << QByteArray("LocalHost.") << -3 << refused << false << 0 << atOnce;
        QTest::newRow("under localhost")
            << QByteArray("agent.localhost") << -3 << refused << false << 0 << atOnce;
        // Names that only end in the same letters are ordinary names.
        QTest::newRow("not under invalid")
            << QByteArray("nx.notinvalid") << -2 << notFound("nx.notinvalid") << true << 0 << asked;
        QTest::newRow("localhost as a label")
            << QByteArray("nx.localhost.example.test") << -2
            << notFound("nx.localhost.example.test") << true << 0 << asked;
        // Numbers never reach the resolver.
        QTest::newRow("IPv4 number")
            << QByteArray("127.0.0.1") << -3 << refused << false << 0 << atOnce;
        QTest::newRow("IPv6 number") << QByteArray("::1") << -3 << refused << false << 0 << atOnce;
    }

    void lookupBoundedByConnectBudget()
    {
        QFETCH(QByteArray, host);
        QFETCH(int, result);
        QFETCH(QByteArray, line);
        QFETCH(bool, asksResolver);
        QFETCH(int, minMs);
        QFETCH(int, maxMs);
        QByteArray why;
        const Outcome o = RunChild(host.constData(), &why);
        QVERIFY2(why.isEmpty(), why.constData());
        if (o.setup != 0)
            QSKIP(qPrintable(QStringLiteral("no private namespaces here (%1: %2)")
                                 .arg(QString::fromLatin1(o.step))
                                 .arg(QString::fromLocal8Bit(std::strerror(o.setup)))));
        const QByteArray said(o.line);
        qInfo("%s: result %d after %ld ms, %d queries: %s", host.constData(), o.result, o.ms,
              o.queries, o.line);
        QCOMPARE(o.result, result);
        if (line.endsWith(": "))
            QVERIFY2(said.startsWith(line), said);
        else
            QCOMPARE(said, line);
        QVERIFY2(asksResolver ? o.queries > 0 : o.queries == 0, QByteArray::number(o.queries));
        QVERIFY2(o.ms >= minMs && o.ms <= maxMs, QByteArray::number(static_cast<qlonglong>(o.ms)));
    }

    // Lookups that time out by the thousand, from many threads at once:
    // none may outlive its budget, and none may leave a thread or memory behind.
    void manyTimedOutLookups()
    {
        QByteArray why;
        // 1500 calls of 20 ms a thread take 30 s; a caller stuck for good
        // shows as a child that never answers.
        const Outcome o = RunChild("mute.example.test", &why, ManyCallersInPrivateNetwork, 100000);
        QVERIFY2(why.isEmpty(), why.constData());
        if (o.setup != 0)
            QSKIP(qPrintable(QStringLiteral("no private namespaces here (%1: %2)")
                                 .arg(QString::fromLatin1(o.step))
                                 .arg(QString::fromLocal8Bit(std::strerror(o.setup)))));
        qInfo(
            "%d calls in %ld ms, the longest %ld ms, %d past %d ms, %d not -2 too slow; "
            "resident memory %+ld KiB over %d calls; %d threads before, %d after",
            o.calls, o.totalMs, o.ms, o.late, kShortConnectMs + kSlackMs, o.otherResults,
            o.rssGrowthKiB, kMeasuredCalls, o.threadsBefore, o.threadsAfter);
        QCOMPARE(o.calls, kThreads * kCallsPerThread);
        QCOMPARE(o.otherResults, 0);
        // Past the slack only where the machine did not give the thread a CPU
        // in time: one call in a hundred at most. A loaded machine may hold a
        // thread for a second; a lookup left to the resolver's own time-out
        // holds it for five, or for ever.
        QVERIFY2(o.late <= o.calls / 100, QByteArray::number(o.late));
        QVERIFY2(o.ms < kResolverTimeoutMs / 2, QByteArray::number(o.ms));
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer keeps freed memory in quarantine: growth says nothing.
#else
        QVERIFY2(o.rssGrowthKiB < 1024, QByteArray::number(o.rssGrowthKiB));
#endif
        QCOMPARE(o.threadsAfter, o.threadsBefore);
    }
};

VPOS_TEST_GUILESS_MAIN(VposLookupTest)
#include "tst_vpos_lookup.moc"
