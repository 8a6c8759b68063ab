// Local agent: answers framed requests on one thread with ppoll.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent_core.h"
#include "frame.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Set only by the signal handler. Run reads it after each ppoll returns.
volatile sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

// The defaults match Usage. The port stays text because it goes straight to getaddrinfo with
// AI_NUMERICSERV.
struct Options {
    std::string host = "127.0.0.1";
    std::string port = "19011";
    int idleMs = 10000;
    std::size_t maxConn = 1024;
    int delayMs = 0;
};

// Writes a line stamped with local time to the microsecond, and flushes it so a reader on a pipe
// sees each line at once.
void Log(const std::string &line)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
        1000000;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char stamp[40];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    // The microseconds go right after the strftime text: 42 us becomes ".000042".
    std::snprintf(stamp + n, sizeof stamp - n, ".%06lld", static_cast<long long>(us));
    std::printf("%s %s\n", stamp, line.c_str());
    std::fflush(stdout);
}

// Request bytes may hold CP949 or garbage; keep log lines printable.
std::string Printable(std::string_view bytes)
{
    std::string out(bytes);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    return out;
}

// IPv4 is written as address:port and IPv6 as [address]:port. Any other family gives "[?]:0".
std::string AddressText(const sockaddr *sa)
{
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (sa->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(sa);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (sa->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
    }
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

// One per accepted connection. It moves from Reading, through Delaying when a delay is set, to
// Writing. done marks a closed fd, and the entry is removed after the serving pass.
struct Conn {
    enum class Phase { Reading, Delaying, Writing };

    int fd = -1;
    std::string peer;
    vpos::frame::Reader reader{vpos::frame::kMaxRequestBody};
    Clock::time_point accepted;
    Clock::time_point deadline;  // request complete by then, later: response sent by then
    Clock::time_point sendAt;
    Phase phase = Phase::Reading;
    std::string out;
    // Bytes of out already handed to send.
    std::size_t sent = 0;
    std::string summary;  // code, terminal and result for the log line
    bool done = false;
};

class Server {
  public:
    Server(const Options &options, int listenFd) : options_(options), listenFd_(listenFd) {}

    // Each pass builds the pollfd list again. Slot 0 is the listener, or -1 while accepting is
    // paused, which ppoll ignores. Slot i+1 belongs to conns_[i], with -1 while it is delaying.
    // The wait ends at the earliest deadline, send time or pause end, and after one second at
    // most.
    int Run()
    {
        // The wait mask is the current mask minus SIGINT and SIGTERM. main blocks both, so they
        // are delivered only inside ppoll.
        sigset_t waitMask;
        ::sigprocmask(SIG_SETMASK, nullptr, &waitMask);
        ::sigdelset(&waitMask, SIGINT);
        ::sigdelset(&waitMask, SIGTERM);
        std::vector<pollfd> fds;
        while (!g_stop) {
            const auto now = Clock::now();
            auto wake = now + milliseconds(1000);
            fds.clear();
            const bool listening = now >= listenPausedUntil_;
            fds.push_back({listening ? listenFd_ : -1, POLLIN, 0});
            if (!listening && listenPausedUntil_ < wake) wake = listenPausedUntil_;
            for (const auto &c : conns_) {
                short events = 0;
                if (c->phase == Conn::Phase::Reading) events = POLLIN;
                if (c->phase == Conn::Phase::Writing) events = POLLOUT;
                fds.push_back({events ? c->fd : -1, events, 0});
                const auto due = c->phase == Conn::Phase::Delaying ? c->sendAt : c->deadline;
                if (due < wake) wake = due;
            }
            // Rounding up keeps the wake from coming early: 0.3 ms left becomes 1 ms rather than
            // 0, which would spin. A time already past is clamped to 0.
            const auto waitNs = std::chrono::ceil<milliseconds>(wake - now);
            const long ms = waitNs.count() < 0 ? 0 : static_cast<long>(waitNs.count());
            timespec ts{ms / 1000, (ms % 1000) * 1000000L};
            // EINTR from a stop signal is treated as an ordinary wake, and the check of g_stop
            // follows.
            const int n = ::ppoll(fds.data(), fds.size(), &ts, &waitMask);
            if (n < 0 && errno != EINTR) {
                Log(std::string("poll failed: ") + std::strerror(errno));
                return 1;
            }
            if (g_stop) break;
            // Accept last so that fds stays aligned with conns_ while serving.
            for (std::size_t i = 0; i < conns_.size(); ++i)
                Serve(*conns_[i], n > 0 ? fds[i + 1].revents : 0);
            // Connections closed while serving are removed only now, after the index-based pass
            // over fds.
            std::erase_if(conns_, [](const std::unique_ptr<Conn> &c) { return c->done; });
            // New connections are appended after removal, so they get their pollfd slots on the
            // next pass.
            if (n > 0 && (fds[0].revents & POLLIN)) Accept();
        }
        for (auto &c : conns_) ::close(c->fd);
        Log("stopped");
        return 0;
    }

  private:
    // Accepts up to 64 connections per pass. EAGAIN ends the batch quietly. Running out of
    // descriptors or memory pauses listening for 100 ms, so ppoll does not keep waking on a
    // listener it cannot serve.
    void Accept()
    {
        // A bounded batch keeps one busy listener from starving the clients.
        for (int i = 0; i < 64; ++i) {
            sockaddr_storage addr{};
            socklen_t len = sizeof addr;
            const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    Log(std::string("accept paused: ") + std::strerror(errno));
                    listenPausedUntil_ = Clock::now() + milliseconds(100);
                }
                return;
            }
            const std::string peer = AddressText(reinterpret_cast<sockaddr *>(&addr));
            // Past maxConn the connection is closed at once and only logged.
            if (conns_.size() >= options_.maxConn) {
                ::close(fd);
                Log(peer + " refused: " + std::to_string(conns_.size()) + " connections open");
                continue;
            }
            auto c = std::make_unique<Conn>();
            c->fd = fd;
            c->peer = peer;
            c->accepted = Clock::now();
            // The whole request must arrive within idleMs of the accept.
            c->deadline = c->accepted + milliseconds(options_.idleMs);
            // The request has usually arrived with the connection: answering it
            // now saves a round of polling.
            Read(*c);
            // A connection already answered or dropped inside Read never enters conns_. One left
            // delaying or part-written is kept for polling.
            if (!c->done) conns_.push_back(std::move(c));
        }
    }

    void Drop(Conn &c, const std::string &why)
    {
        Log(c.peer + " dropped: " + why);
        Close(c);
    }

    // Reads and discards up to 8 × 512 bytes before closing, then marks the connection done for
    // removal.
    void Close(Conn &c)
    {
        // Unread input would turn close into a reset that can eat our response.
        char sink[512];
        for (int i = 0; i < 8 && ::recv(c.fd, sink, sizeof sink, 0) > 0; ++i) {
        }
        ::close(c.fd);
        c.done = true;
    }

    // revents is 0 when ppoll timed out, and deadlines are still checked then.
    void Serve(Conn &c, short revents)
    {
        const auto now = Clock::now();
        switch (c.phase) {
            case Conn::Phase::Reading:
                if (revents & (POLLIN | POLLHUP | POLLERR)) Read(c);
                // The reason says how far the request got: nothing at all, part of the length
                // header, or a body short of the expected length.
                if (!c.done && c.phase == Conn::Phase::Reading && now >= c.deadline)
                    Drop(c, !c.reader.started() ? std::string("nothing received in time")
                            : c.reader.header().size() < vpos::frame::kHeaderSize
                                ? std::string("length field incomplete in time")
                                : "request incomplete in time (" +
                                      std::to_string(c.reader.body().size()) + " of " +
                                      std::to_string(c.reader.expected()) + " bytes)");
                break;
            case Conn::Phase::Delaying:
                // A delaying connection has no fd in the poll set. Only the clock moves it on,
                // after which Write tries to send at once.
                if (now >= c.sendAt) {
                    c.phase = Conn::Phase::Writing;
                    Write(c);
                }
                break;
            case Conn::Phase::Writing:
                if (revents) Write(c);
                // After a partial send, the connection is dropped if the peer takes no more before
                // the deadline.
                if (!c.done && now >= c.deadline) Drop(c, "response not taken in time");
                break;
        }
    }

    // One recv per call. The frame reader builds up the header and body across calls. On a
    // complete request the response is framed as a kHeaderSize header of '0's that EncodeLength
    // fills in, followed by the body.
    void Read(Conn &c)
    {
        char buf[4096];
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        // No data yet: the connection stays in Reading until the next POLLIN or its deadline.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) {
            // A zero from recv means the peer closed. A negative value logs errno's text.
            Drop(c, n == 0 ? "closed before a complete request" : std::strerror(errno));
            return;
        }
        const auto status = c.reader.Feed({buf, static_cast<std::size_t>(n)});
        if (status == vpos::frame::Reader::Status::BadLength) {
            Drop(c, "bad length field \"" + Printable(c.reader.header()) + "\"");
            return;
        }
        if (status != vpos::frame::Reader::Status::Complete) return;

        const auto body = c.reader.body();
        std::string response;
        try {
            response = vagent::Answer(state_, body, vagent::LocalStamp());
        } catch (const std::exception &e) {
            Drop(c, std::string("cannot answer: ") + e.what());
            return;
        }
        // For the log, the first 2 body bytes are the code and the next 10 the terminal. substr
        // clamps on a short body.
        c.summary = Printable(body.substr(0, 2)) + " " + Printable(body.substr(2, 10)) + " " +
                    std::string(vagent::ResponseCodeOf(response));
        c.out.assign(vpos::frame::kHeaderSize, '0');
        vpos::frame::EncodeLength(response.size(), c.out.data());
        c.out += response;
        // A new deadline, this time for the peer to take the whole response.
        c.deadline = Clock::now() + milliseconds(options_.idleMs);
        if (options_.delayMs > 0) {
            c.phase = Conn::Phase::Delaying;
            c.sendAt = Clock::now() + milliseconds(options_.delayMs);
            // With a delay, the sending time counts from sendAt, not from now.
            c.deadline = c.sendAt + milliseconds(options_.idleMs);
            return;
        }
        c.phase = Conn::Phase::Writing;
        Write(c);
    }

    // Sends until out is fully sent or the socket would block. MSG_NOSIGNAL keeps a closed peer
    // from raising SIGPIPE. When all is sent, it logs the time since accept and closes.
    void Write(Conn &c)
    {
        while (c.sent < c.out.size()) {
            const ssize_t n =
                ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
            if (n > 0) {
                c.sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // Would block: Serve calls Write again on the next POLLOUT.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            Drop(c, std::string("send failed: ") + std::strerror(errno));
            return;
        }
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - c.accepted)
                .count();
        Log(c.peer + " " + c.summary + " " + std::to_string(us) + "us");
        Close(c);
    }

    // A reference: the Options passed in must outlive the Server, as main's local does.
    const Options &options_;
    int listenFd_;
    Clock::time_point listenPausedUntil_{};
    std::vector<std::unique_ptr<Conn>> conns_;
    vagent::AgentState state_;
};

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: virtual-agent [--listen HOST:PORT] [--idle-ms N] [--max-conn N] "
                 "[--delay-ms N]\n"
                 "  --listen    address to listen on (default 127.0.0.1:19011, port 0 = any)\n"
                 "  --idle-ms   a request must arrive within N ms of connecting (default 10000)\n"
                 "  --max-conn  connections open at once; more are closed (default 1024)\n"
                 "  --delay-ms  wait N ms before each answer (default 0)\n");
}

// The whole text must be a decimal in [min, max]. "12x" fails on *end, and an empty string fails
// because end equals text.
bool ParseInt(const char *text, long min, long max, long *out)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < min || v > max) return false;
    *out = v;
    return true;
}

// Every option except --help takes a value. An unknown option, a missing value or a value out of
// range ends in false.
bool ParseArgs(int argc, char **argv, Options *o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) return false;
        const char *value = argv[++i];
        long v = 0;
        if (arg == "--listen") {
            std::string_view text = value;
            // Splitting at the last colon lets "[::1]:0" give host "[::1]", whose brackets are
            // then removed. A colon in the first place would leave the host empty, so it is
            // rejected.
            const auto colon = text.rfind(':');
            if (colon == std::string_view::npos || colon == 0) return false;
            std::string_view host = text.substr(0, colon);
            if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            if (!ParseInt(std::string(text.substr(colon + 1)).c_str(), 0, 65535, &v)) return false;
            o->host = host;
            o->port = std::to_string(v);
        } else if (arg == "--idle-ms" && ParseInt(value, 1, 3600000, &v)) {
            o->idleMs = static_cast<int>(v);
        } else if (arg == "--max-conn" && ParseInt(value, 1, 1000000, &v)) {
            o->maxConn = static_cast<std::size_t>(v);
        } else if (arg == "--delay-ms" && ParseInt(value, 0, 3600000, &v)) {
            o->delayMs = static_cast<int>(v);
        } else {
            return false;
        }
    }
    return true;
}

// Tries each address getaddrinfo returns until one binds and listens. It returns that non-blocking
// fd, or -1 after printing the reasons.
int OpenListener(const Options &o)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *list = nullptr;
    if (const int rc = ::getaddrinfo(o.host.c_str(), o.port.c_str(), &hints, &list); rc != 0) {
        std::fprintf(stderr, "virtual-agent: %s: %s\n", o.host.c_str(), ::gai_strerror(rc));
        return -1;
    }
    int fd = -1;
    for (addrinfo *ai = list; ai && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                      ai->ai_protocol);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            std::fprintf(stderr, "virtual-agent: cannot listen on %s:%s: %s\n", o.host.c_str(),
                         o.port.c_str(), std::strerror(errno));
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    return fd;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!ParseArgs(argc, argv, &options)) {
        Usage(stderr);
        return 2;
    }

    // Signals are only let through inside ppoll, so a stop is never missed.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &block, nullptr);
    // The handler only sets g_stop. SIGPIPE is ignored as well, on top of MSG_NOSIGNAL in Write.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const int fd = OpenListener(options);
    if (fd < 0) return 1;
    // With port 0 requested, getsockname gives the port actually bound, printed so a caller can
    // read it.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len);
    std::printf("listening on %s\n", AddressText(reinterpret_cast<sockaddr *>(&bound)).c_str());
    std::fflush(stdout);

    Server server(options, fd);
    // Run returns 1 when ppoll fails and 0 after a stop signal. The listener is closed only after
    // Run.
    const int rc = server.Run();
    ::close(fd);
    return rc;
}
