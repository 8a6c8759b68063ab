// The control interface's HTTP server held by hostile clients: the endpoint
// driven directly with a handler of its own, and the real agent stopped
// while a client holds it. Every client is on loopback, bounded in count
// and in time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "http_seam.h"
#include "test_main.h"

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

namespace http = vagent::http;

qint64 MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// What the test server answers: enough routes to see a request as parsed,
// a big answer, and a handler that blocks for a while as a wait does.
http::Response Serve(const http::Request &r)
{
    if (r.path == "/health") return {200, R"({"status":"ok"})"};
    if (r.path == "/echo") {
        json query = json::array();
        for (const auto &[key, value] : r.query) query.push_back({key, value});
        return {200, json{{"method", r.method},
                          {"bytes", r.body.size()},
                          {"body", r.body.size() <= 64 ? r.body : ""},
                          {"query", query}}
                         .dump()};
    }
    if (r.path == "/big") return {200, std::string(16u << 20, 'b'), "text/plain"};
    if (r.path == "/block") {
        std::this_thread::sleep_for(milliseconds(1500));
        return {200, "{}"};
    }
    if (r.path == "/throw") throw std::runtime_error("handler failed");
    return {404, R"({"error":"no such path"})"};
}

int Connect(int port, bool blocking = true)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int StatusOf(const QByteArray &raw)
{
    // "HTTP/1.1 400 Bad Request"
    return raw.startsWith("HTTP/1.") ? raw.mid(9, 3).toInt() : 0;
}

// What a client sends: a head at once, then a unit repeated, each after a
// gap (0: as fast as the socket takes them), then a tail. The connection
// is left open for the server to end.
struct Script {
    QByteArray head;
    QByteArray unit;
    int units = 0;
    int gapMs = 0;
    QByteArray tail;
};

// The whole request at once.
Script Once(const QByteArray &bytes)
{
    return {bytes, {}, 0, 0, {}};
}

// head, then units times unit, gapMs apart, then tail.
Script Paced(const QByteArray &head, const QByteArray &unit, int units, int gapMs,
             const QByteArray &tail = {})
{
    return {head, unit, units, gapMs, tail};
}

struct Outcome {
    QByteArray got;
    qint64 answeredMs = -1;  // first byte of the answer
    qint64 closedMs = -1;    // end of stream or reset; -1 still open at the bound
};

// Sends the script while reading whatever comes back, until the server
// closes or watchMs pass.
Outcome Drive(int port, const Script &script, int watchMs)
{
    Outcome out;
    const int fd = Connect(port);
    if (fd < 0) return out;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto start = Clock::now();
    QByteArray pending = script.head;
    int unitsLeft = script.units;
    bool tailSent = script.tail.isEmpty() && script.units == 0;
    auto nextUnit = start;
    bool sending = true;
    while (MsSince(start) < watchMs) {
        const auto now = Clock::now();
        if (pending.isEmpty() && sending) {
            if (unitsLeft > 0 && now >= nextUnit) {
                pending = script.unit;
                --unitsLeft;
                nextUnit = now + milliseconds(script.gapMs);
            } else if (unitsLeft == 0 && !tailSent) {
                pending = script.tail;
                tailSent = true;
            }
        }
        pollfd p{fd, static_cast<short>(POLLIN | (sending && !pending.isEmpty() ? POLLOUT : 0)),
                 0};
        int waitMs = 20;
        if (pending.isEmpty() && unitsLeft > 0)
            waitMs = static_cast<int>(std::clamp<qint64>(
                std::chrono::duration_cast<milliseconds>(nextUnit - now).count(), 0, 20));
        if (::poll(&p, 1, waitMs) <= 0) continue;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[65536];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                if (out.answeredMs < 0) out.answeredMs = MsSince(start);
                out.got.append(buf, static_cast<int>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                out.closedMs = MsSince(start);
                break;
            }
        }
        if ((p.revents & POLLOUT) && !pending.isEmpty()) {
            const ssize_t n = ::send(fd, pending.constData(), pending.size(), MSG_NOSIGNAL);
            if (n > 0)
                pending.remove(0, static_cast<int>(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                sending = false;  // refused the rest: the answer may still come
        }
    }
    ::close(fd);
    return out;
}

// One whole request with a fresh connection; the status, 0 when none came
// within timeoutMs.
int Get(int port, const QByteArray &target, int timeoutMs, QByteArray *body = nullptr)
{
    const Outcome o = Drive(port, Once("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"), timeoutMs);
    if (o.closedMs < 0) return 0;
    if (body) *body = o.got.mid(o.got.indexOf("\r\n\r\n") + 4);
    return StatusOf(o.got);
}

long StatusKib(const char *key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key)) return std::atol(line.c_str() + std::strlen(key) + 1);
    return -1;
}

// The peak resident size starts again from what is resident now.
void ResetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Health probes of their own connections, one after the other, gapMs
// apart; how many were answered 200 within budgetMs each.
int HealthyProbes(int port, int probes, int budgetMs, qint64 *slowestMs, int gapMs = 0)
{
    int good = 0;
    *slowestMs = 0;
    for (int i = 0; i < probes; ++i) {
        if (i > 0) std::this_thread::sleep_for(milliseconds(gapMs));
        const auto start = Clock::now();
        const int status = Get(port, "/health", budgetMs);
        *slowestMs = std::max(*slowestMs, MsSince(start));
        if (status == 200 && MsSince(start) <= budgetMs) ++good;
    }
    return good;
}

// The soft open-file limit up to the hard one, as the agent does.
rlim_t RaiseFileLimit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

// Clients that each send a request a byte at a time and start again when
// the server closes them, from one thread, until stopped.
class SlowClients {
  public:
    SlowClients(int port, int count, int byteGapMs)
        : thread_([this, port, count, byteGapMs] { Run(port, count, byteGapMs); })
    {
    }
    ~SlowClients()
    {
        stop_ = true;
        thread_.join();
    }
    int open() const { return open_; }
    int reconnects() const { return reconnects_; }

  private:
    void Run(int port, int count, int byteGapMs)
    {
        static const QByteArray request =
            "PUT /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n\r\n"
            "{\"slow\":\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"}";
        struct Client {
            int fd = -1;
            int sent = 0;
        };
        std::vector<Client> clients(static_cast<std::size_t>(count));
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!stop_ && Clock::now() < deadline) {
            int open = 0;
            for (Client &c : clients) {
                if (c.fd < 0) {
                    c.fd = Connect(port);
                    c.sent = 0;
                    if (c.fd >= 0) ++reconnects_;
                }
                if (c.fd < 0) continue;
                char sink[512];
                pollfd p{c.fd, POLLIN, 0};
                const bool closed = ::poll(&p, 1, 0) > 0 && ::recv(c.fd, sink, sizeof sink, MSG_DONTWAIT) <= 0;
                if (closed || (c.sent < request.size() &&
                               ::send(c.fd, request.constData() + c.sent, 1, MSG_NOSIGNAL) != 1)) {
                    ::close(c.fd);
                    c.fd = -1;
                    continue;
                }
                if (c.sent < request.size()) ++c.sent;
                ++open;
            }
            open_ = open;
            std::this_thread::sleep_for(milliseconds(byteGapMs));
        }
        for (Client &c : clients)
            if (c.fd >= 0) ::close(c.fd);
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0};
    std::atomic<int> reconnects_{0};
    std::thread thread_;
};

// The agent binary with its control port, stdout kept in a file.
class ControlledAgent {
  public:
    ~ControlledAgent()
    {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }
    // Started with at most fileLimit descriptors when > 0; the control port, or 0.
    int Start(rlim_t fileLimit = 0)
    {
        proc_.setStandardOutputFile(dir_.filePath("out.txt"));
        proc_.setStandardErrorFile(dir_.filePath("err.txt"));
        if (fileLimit > 0)
            proc_.setChildProcessModifier([fileLimit] {
                const rlimit limit{fileLimit, fileLimit};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        proc_.start(VIRTUAL_AGENT_PATH, {"--listen", "127.0.0.1:0", "--control", "127.0.0.1:0"});
        if (!proc_.waitForStarted(5000)) return 0;
        const auto start = Clock::now();
        while (MsSince(start) < 10000 && proc_.state() == QProcess::Running) {
            const QByteArray text = Output();
            const int at = text.indexOf("control listening on ");
            const int end = text.indexOf('\n', at);
            if (at >= 0 && end > at) {
                const QByteArray line = text.mid(at, end - at);
                return line.mid(line.lastIndexOf(':') + 1).toInt();
            }
            QThread::msleep(10);
        }
        return 0;
    }
    QByteArray Output() const
    {
        QFile out(dir_.filePath("out.txt"));
        QFile err(dir_.filePath("err.txt"));
        return (out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray()) +
               (err.open(QIODevice::ReadOnly) ? err.readAll() : QByteArray());
    }
    qint64 pid() const { return proc_.processId(); }
    // ms from SIGTERM to exit, -1 when it had not exited after timeoutMs.
    qint64 Terminate(int timeoutMs)
    {
        const auto start = Clock::now();
        proc_.terminate();
        if (!proc_.waitForFinished(timeoutMs)) return -1;
        return MsSince(start);
    }
    int exitCode() const
    {
        return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
    }

  private:
    QTemporaryDir dir_;
    QProcess proc_;
};

// Sends header lines one by one every gapMs on its own thread until stopped
// or the server closes; whether the server closed it.
class Trickler {
  public:
    Trickler(int port, int gapMs) : fd_(Connect(port))
    {
        thread_ = std::thread([this, gapMs] {
            const QByteArray first = "GET /health HTTP/1.1\r\n";
            if (::send(fd_, first.constData(), first.size(), MSG_NOSIGNAL) < 0) return;
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            while (!stop_ && Clock::now() < deadline) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, gapMs) > 0) {
                    char sink[512];
                    if (::recv(fd_, sink, sizeof sink, 0) <= 0) {
                        closed_ = true;
                        return;
                    }
                }
                if (::send(fd_, "X-Trickle: 1\r\n", 14, MSG_NOSIGNAL) < 0) {
                    closed_ = true;
                    return;
                }
                ++lines_;
            }
        });
    }
    ~Trickler()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    int lines() const { return lines_; }
    // Waits up to ms for the server to close it.
    bool WaitClosed(int ms) const
    {
        const auto start = Clock::now();
        while (!closed_ && MsSince(start) < ms) std::this_thread::sleep_for(milliseconds(5));
        return closed_;
    }

  private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
    std::atomic<int> lines_{0};
    std::thread thread_;
};

QByteArray Repeated(const QByteArray &line, int bytes)
{
    QByteArray out;
    while (out.size() + line.size() <= bytes) out += line;
    return out;
}

}  // namespace

Q_DECLARE_METATYPE(Script)

class TestHttpSeam : public QObject {
    Q_OBJECT

    std::unique_ptr<http::Endpoint> endpoint_;
    int port_ = 0;

    // A served endpoint with the agent's limits.
    void Serving()
    {
        if (endpoint_) return;
        endpoint_ = std::make_unique<http::Endpoint>(http::Limits{}, Serve);
        port_ = endpoint_->Bind("127.0.0.1", 0);
        QVERIFY(port_ > 0);
        endpoint_->Start();
    }

  private slots:
    void initTestCase()
    {
        const rlim_t files = RaiseFileLimit();
        qInfo("open-file limit %llu", static_cast<unsigned long long>(files));
    }

    void cleanupTestCase() { endpoint_.reset(); }

    // One client each: what it sends, the answer it gets (0: closed without
    // one) and by when the server has answered and closed it.
    void hostileClient_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("boundMs");
        QTest::addColumn<int>("peakRssGrowthKib");  // 0: not measured
        const QByteArray health = "GET /health HTTP/1.1\r\nHost: x\r\n";
        const QByteArray put = "PUT /echo HTTP/1.1\r\nHost: x\r\n";
        const QByteArray chunked = put + "Transfer-Encoding: chunked\r\n\r\n";
        QByteArray chunk = QByteArray::number(64 * 1024, 16) + "\r\n" +
                           QByteArray(64 * 1024, 'c') + "\r\n";

        // Well-formed ones first: the bounds do not refuse them.
        QTest::newRow("GET") << Once(health + "\r\n") << 200 << 1000 << 0;
        QTest::newRow("PUT with a length")
            << Once(put + "Content-Length: 2\r\n\r\n{}") << 200 << 1000 << 0;
        QTest::newRow("PUT of 8 MiB") << Paced(put + "Content-Length: 8388608\r\n\r\n",
                                               QByteArray(1 << 20, 'x'), 8, 0)
                                      << 200 << 2000 << 0;
        QTest::newRow("chunked PUT") << Once(chunked + "2\r\n{}\r\n0\r\n\r\n") << 200 << 1000
                                     << 0;
        QTest::newRow("POST with length 0")
            << Once("POST /echo HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << 200 << 1000 << 0;
        QTest::newRow("DELETE without a body")
            << Once("DELETE /echo HTTP/1.1\r\nHost: x\r\n\r\n") << 200 << 1000 << 0;
        QTest::newRow("handler throws") << Once("GET /throw HTTP/1.1\r\n\r\n") << 500 << 1000
                                        << 0;

        // Heads beyond their bounds.
        QTest::newRow("50 MB of header lines")
            << Paced(health, Repeated("X-Filler: aaaaaaaaaaaaaaaaaaaaaaaa\r\n", 64 * 1024), 800, 0)
            << 431 << 2000 << 4096;
        QTest::newRow("200 header lines")
            << Once(health + Repeated("X-A: b\r\n", 200 * 8) + "\r\n") << 431 << 1000 << 0;
        QTest::newRow("one header of 64 KiB")
            << Once(health + "X-Big: " + QByteArray(64 * 1024, 'b') + "\r\n\r\n") << 431 << 1000
            << 0;
        QTest::newRow("request line of 64 KiB")
            << Once("GET /" + QByteArray(64 * 1024, 'a') + " HTTP/1.1\r\n\r\n") << 414 << 1000
            << 0;
        QTest::newRow("garbage") << Once("\x01\x02\xff\r\n\r\n") << 400 << 1000 << 0;
        QTest::newRow("unknown method") << Once("BREW /health HTTP/1.1\r\n\r\n") << 400 << 1000
                                        << 0;

        // Bodies beyond their bounds, however framed.
        QTest::newRow("chunked 20 MB")
            << Paced(chunked, chunk, 320, 0, "0\r\n\r\n") << 413 << 2000 << 0;
        QTest::newRow("announced 9 MB, none sent")
            << Once(put + "Content-Length: 9437184\r\n\r\n") << 413 << 1000 << 0;
        QTest::newRow("PUT without a length")
            << Once(put + "\r\n{\"rules\":[]}") << 411 << 1000 << 0;
        QTest::newRow("POST without a length")
            << Once("POST /echo HTTP/1.1\r\n\r\n{}") << 411 << 1000 << 0;
        QTest::newRow("two Content-Lengths")
            << Once(put + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}") << 400 << 1000
            << 0;
        QTest::newRow("the same Content-Length twice")
            << Once(put + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}") << 400 << 1000
            << 0;
        QTest::newRow("Content-Length and chunked")
            << Once(put + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "2\r\n{}\r\n0\r\n\r\n")
            << 400 << 1000 << 0;
        QTest::newRow("unknown transfer coding")
            << Once(put + "Transfer-Encoding: gzip\r\n\r\n{}") << 400 << 1000 << 0;

        // Time: the whole request within 2 s of its connection, however it trickles.
        QTest::newRow("header lines trickled")
            << Paced(health, "X-A: b\r\n", 100, 100) << 400 << 3000 << 0;
        QTest::newRow("body trickled")
            << Paced(put + "Content-Length: 1000\r\n\r\n", "x", 999, 50) << 400 << 3000 << 0;
        QTest::newRow("chunks trickled")
            << Paced(chunked, "1\r\nx\r\n", 999, 50) << 400 << 3000 << 0;
        QTest::newRow("nothing sent") << Once({}) << 0 << 3000 << 0;
    }

    void hostileClient()
    {
        QFETCH(Script, script);
        QFETCH(int, status);
        QFETCH(int, boundMs);
        QFETCH(int, peakRssGrowthKib);
        Serving();
        ResetPeakRss();
        const long before = StatusKib("VmHWM");
        const Outcome o = Drive(port_, script, boundMs + 3000);
        const long peak = StatusKib("VmHWM");
        const QByteArray shown = o.got.left(200);
        QVERIFY2(o.closedMs >= 0, qPrintable("still open after " + QString::number(boundMs + 3000) +
                                              " ms; got: " + shown));
        QCOMPARE(StatusOf(o.got), status);
        QVERIFY2(o.closedMs <= boundMs, qPrintable("closed after " + QString::number(o.closedMs) +
                                                    " ms, bound " + QString::number(boundMs)));
        if (peakRssGrowthKib > 0) {
            qInfo("peak RSS %ld KiB before, %ld KiB during (%+ld KiB)", before, peak, peak - before);
            QVERIFY2(peak - before <= peakRssGrowthKib,
                     qPrintable(QString("peak RSS grew %1 KiB").arg(peak - before)));
        }
        // The server is still there for the next.
        QCOMPARE(Get(port_, "/health", 1000), 200);
    }

    // Query parameters arrive decoded, in their order; the path without them.
    void queryIsDecoded()
    {
        Serving();
        QByteArray body;
        QCOMPARE(Get(port_, "/echo?txcode=S1&a=x%20y&b=1+2&c=%E2%82%AC&d&e=&a=2&bad=%zz", 1000,
                     &body),
                 200);
        const json got = json::parse(body.constData(), nullptr, false);
        const json expected = json::parse(R"([["a","x y"],["a","2"],["b","1 2"],["bad","%zz"],
            ["c","€"],["d",""],["e",""],["txcode","S1"]])");
        QCOMPARE(QByteArray::fromStdString(got["query"].dump()),
                 QByteArray::fromStdString(expected.dump()));
        QCOMPARE(got["method"], "GET");
    }

    // Bodies each within the bound, together over what is held at once:
    // the one that tips it over is refused, the others go on.
    void bigBodiesTogetherAreBounded()
    {
        Serving();
        constexpr int kLength = (8 << 20) - 16;
        const QByteArray head =
            "PUT /echo HTTP/1.1\r\nContent-Length: " + QByteArray::number(kLength) + "\r\n\r\n";
        const QByteArray part(7 << 20, 'x');
        auto sendAll = [](int fd, const QByteArray &bytes) {
            for (qsizetype at = 0; at < bytes.size();) {
                const ssize_t n = ::send(fd, bytes.constData() + at, bytes.size() - at, MSG_NOSIGNAL);
                if (n <= 0) return false;
                at += n;
            }
            return true;
        };
        auto answer = [](int fd) {
            QByteArray got;
            char buf[4096];
            for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, int(n));
            return StatusOf(got);
        };
        std::vector<int> fds;
        for (int i = 0; i < 5; ++i) {
            const int fd = Connect(port_);
            QVERIFY(fd >= 0);
            const timeval bound{3, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            fds.push_back(fd);
        }
        // 4 x 7 MiB held; the fifth passes 32 MiB on its way.
        for (int i = 0; i < 4; ++i) QVERIFY(sendAll(fds[i], head + part));
        sendAll(fds[4], head + part);  // may be cut off once refused
        QCOMPARE(answer(fds[4]), 503);
        for (int i = 0; i < 4; ++i) {
            QVERIFY(sendAll(fds[i], QByteArray(kLength - part.size(), 'y')));
            QCOMPARE(answer(fds[i]), 200);
        }
        for (const int fd : fds) ::close(fd);
    }

    // A client reading its answer a little at a time cannot hold it past
    // the write deadline.
    void slowReaderIsCut()
    {
        Serving();
        const int fd = Connect(port_);
        QVERIFY(fd >= 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const QByteArray request = "GET /big HTTP/1.1\r\n\r\n";
        QVERIFY(::send(fd, request.constData(), request.size(), MSG_NOSIGNAL) > 0);
        const auto start = Clock::now();
        qint64 got = 0;
        qint64 endedMs = -1;
        while (MsSince(start) < 8000) {
            char buf[1024];
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                endedMs = MsSince(start);
                break;
            }
            got += n;
            std::this_thread::sleep_for(milliseconds(20));  // 50 KiB/s: 16 MiB would take minutes
        }
        ::close(fd);
        QVERIFY2(endedMs >= 0 && endedMs <= 3500,
                 qPrintable(QString("ended after %1 ms, %2 bytes read").arg(endedMs).arg(got)));
        QVERIFY(got < (16 << 20));
        QCOMPARE(Get(port_, "/health", 1000), 200);
    }

    // Stop() ends the loop and every connection at once, whatever the
    // clients are doing.
    void stopEndsTricklingClients()
    {
        http::Endpoint endpoint({}, Serve);
        const int port = endpoint.Bind("127.0.0.1", 0);
        QVERIFY(port > 0);
        endpoint.Start();
        std::vector<std::unique_ptr<Trickler>> tricklers;
        for (int i = 0; i < 4; ++i) tricklers.push_back(std::make_unique<Trickler>(port, 100));
        QTRY_VERIFY(std::all_of(tricklers.begin(), tricklers.end(),
                                [](const auto &t) { return t->lines() >= 3; }));
        const auto start = Clock::now();
        endpoint.Stop();
        const qint64 ms = MsSince(start);
        qInfo("Stop() with 4 trickling clients: %lld ms", static_cast<long long>(ms));
        QVERIFY2(ms < 1000, qPrintable(QString("Stop() took %1 ms").arg(ms)));
        for (const auto &t : tricklers) QVERIFY(t->WaitClosed(1000));
    }

    // Idle connections beyond the bound push out the oldest idle ones;
    // health is answered meanwhile.
    void idleConnectionsCannotStarveHealth()
    {
        Serving();
        std::vector<int> idle;
        for (int i = 0; i < 1000; ++i) {
            const int fd = Connect(port_);
            QVERIFY2(fd >= 0, std::strerror(errno));
            idle.push_back(fd);
        }
        qint64 slowest = 0;
        const int good = HealthyProbes(port_, 5, 1000, &slowest);
        qInfo("1000 idle connections: %d of 5 health probes within 1 s, slowest %lld ms", good,
              static_cast<long long>(slowest));
        for (const int fd : idle) ::close(fd);
        QCOMPARE(good, 5);
    }

    // Clients each sending a byte every 100 ms, starting again when closed.
    void slowClientsCannotStarveHealth()
    {
        Serving();
        SlowClients slow(port_, 300, 100);
        QTRY_VERIFY_WITH_TIMEOUT(slow.open() >= 300, 10000);
        // Spread past the request deadline: clients cut off come back.
        qint64 slowest = 0;
        const int good = HealthyProbes(port_, 5, 1000, &slowest, 600);
        qInfo("300 slow clients (%d connections made): %d of 5 health probes within 1 s, "
              "slowest %lld ms",
              slow.reconnects(), good, static_cast<long long>(slowest));
        QCOMPARE(good, 5);
    }

    // Many short requests from a few threads, as wrk or ab send them, and
    // handlers that block as waits do: health still within 1 s.
    void loadLeavesHealthAnswering()
    {
        Serving();
        std::atomic<bool> stop{false};
        std::atomic<int> answered{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> load;
        for (int t = 0; t < 4; ++t)
            load.emplace_back([&, t] {
                const QByteArray request =
                    t % 2 ? "GET /health HTTP/1.1\r\n\r\n"
                          : "PUT /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";
                for (int i = 0; i < 100000 && !stop; ++i)
                    (StatusOf(Drive(port_, Once(request), 2000).got) == 200 ? answered : failed)++;
            });
        // Six handlers blocked as the control layer's waits at most are.
        for (int t = 0; t < 6; ++t)
            load.emplace_back([&] {
                while (!stop) Drive(port_, Once("GET /block HTTP/1.1\r\n\r\n"), 3000);
            });
        QTRY_VERIFY(answered > 100);
        qint64 slowest = 0;
        const int good = HealthyProbes(port_, 20, 1000, &slowest);
        const int before = answered;
        std::this_thread::sleep_for(milliseconds(1000));
        const int perSecond = answered - before;
        stop = true;
        for (auto &t : load) t.join();
        qInfo("load: %d answered (%d/s), %d failed; %d of 20 health probes within 1 s, slowest "
              "%lld ms",
              int(answered), perSecond, int(failed), good, static_cast<long long>(slowest));
        QCOMPARE(good, 20);
        QCOMPARE(int(failed), 0);
    }

    // The agent itself: a control client trickling header lines does not
    // keep it alive after SIGTERM.
    void agentExitsOnSigtermDuringTrickle()
    {
        ControlledAgent agent;
        const int control = agent.Start();
        QVERIFY2(control > 0, agent.Output().constData());
        Trickler trickler(control, 200);
        QVERIFY(trickler.connected());
        QTRY_VERIFY(trickler.lines() >= 3);
        const qint64 ms = agent.Terminate(5000);
        qInfo("agent exit after SIGTERM with a trickling control client: %lld ms",
              static_cast<long long>(ms));
        QVERIFY2(ms >= 0 && ms < 1000, qPrintable(QString("exited after %1 ms").arg(ms)));
        QCOMPARE(agent.exitCode(), 0);
    }

    // At the descriptor limit the agent still answers health: idle control
    // connections give way.
    void agentAnswersAtTheDescriptorLimit()
    {
        ControlledAgent agent;
        const int control = agent.Start(64);
        QVERIFY2(control > 0, agent.Output().constData());
        // A first answer before the limit is reached: UBSan checks a type
        // the first time it sees it with a pipe, which a process at its
        // limit cannot open.
        QCOMPARE(Get(control, "/health", 5000), 200);
        std::vector<int> idle;
        for (int i = 0; i < 200; ++i) {
            const int fd = Connect(control);
            if (fd >= 0) idle.push_back(fd);
        }
        // At its limit: the next connection needs one to give way.
        const std::string fds = "/proc/" + std::to_string(agent.pid()) + "/fd";
        auto open = [&] {
            std::error_code error;
            const std::filesystem::directory_iterator all(fds, error);
            return error ? 0 : std::distance(begin(all), end(all));
        };
        QTRY_VERIFY2(open() >= 63, qPrintable(QString("%1 open").arg(open())));
        qint64 slowest = 0;
        const int good = HealthyProbes(control, 5, 1000, &slowest);
        qInfo("agent limited to 64 descriptors, 200 idle control connections: %d of 5 health "
              "probes within 1 s, slowest %lld ms",
              good, static_cast<long long>(slowest));
        for (const int fd : idle) ::close(fd);
        QCOMPARE(good, 5);
        QVERIFY(agent.Terminate(5000) >= 0);
        QCOMPARE(agent.exitCode(), 0);
    }
};

VPOS_TEST_GUILESS_MAIN(TestHttpSeam)
#include "tst_http_seam.moc"
