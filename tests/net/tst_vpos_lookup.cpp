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
#include <chrono>
#include <cstring>

#include "DorvVirtualDll.h"
#include "net_test_util.h"
#include "test_main.h"

using namespace nettest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kConnectMs = 500;

struct Outcome {
    int setup = 0;  // 0 ready, else errno of the step that failed
    char step[32] = {};
    int result = 0;
    long ms = 0;
};

bool WriteFile(const char *path, const char *text)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
    ::close(fd);
    return ok;
}

// Runs in the child: namespaces, the mute resolver, then one call.
Outcome CallInMuteNetwork(const char *host, const char *dir)
{
    Outcome o;
    auto fail = [&](const char *step) {
        o.setup = errno ? errno : -1;
        std::snprintf(o.step, sizeof o.step, "%s", step);
        return o;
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

    DorvVirtualSetTimeouts(kConnectMs, 2000);
    const auto request = Buffer(Compose("I3", "LOOKUP0001"));
    std::vector<char> response(1024);
    const auto start = Clock::now();
    o.result = DorvVirtualPosS(host, 19011, request.data(), response.data());
    o.ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    return o;
}

// The child's outcome; *why is set when the call could not be made at all.
Outcome RunChild(const char *host, QByteArray *why)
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
        const Outcome o = CallInMuteNetwork(host, dirPath.constData());
        (void)!::write(pipeFds[1], &o, sizeof o);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    Outcome o;
    // The child ends by itself within the resolver's own time-outs; this
    // only keeps a broken child from holding the suite.
    pollfd p{pipeFds[0], POLLIN, 0};
    const bool answered = ::poll(&p, 1, 30000) == 1 && ::read(pipeFds[0], &o, sizeof o) == sizeof o;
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
};

VPOS_TEST_GUILESS_MAIN(VposLookupTest)
#include "tst_vpos_lookup.moc"
