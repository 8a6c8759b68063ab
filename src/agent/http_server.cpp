// The control interface's server: one thread polls every connection,
// reads and parses requests and writes answers; handlers run on a small
// pool, since some block for a while. Every connection has a deadline, the
// number held is bounded, and a stop closes them all at once.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "http_request.h"
#include "http_seam.h"
#include "socket.h"

namespace vagent::http {

namespace net = vpos::net;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

struct Connection {
    // Handling: the request is with a handler; Lingering: answered, what
    // the client still sends is read and dropped until it closes.
    enum class Phase { Reading, Handling, Writing, Lingering };

    Connection(std::uint64_t id, net::Handle fd, const RequestReader::Bounds &bounds)
        : id(id), fd(fd), reader(bounds)
    {
    }

    std::uint64_t id;
    net::Handle fd;
    RequestReader reader;
    Phase phase = Phase::Reading;
    Clock::time_point lastHeard;  // the last bytes received, or the acceptance
    Clock::time_point deadline;   // of the phase
    std::string out;
    std::size_t sent = 0;
    std::size_t held = 0;  // body bytes counted in Impl::held
    bool done = false;
};

struct Job {
    std::uint64_t connection;
    Request request;
};

struct Answered {
    std::uint64_t connection;
    std::string text;
};

std::string ErrorBody(const std::string &why)
{
    return nlohmann::json{{"error", why}}.dump(-1, ' ', false,
                                               nlohmann::json::error_handler_t::replace);
}

constexpr std::size_t kReadChunk = 64 * 1024;
// Connections taken from the backlog in one round: a flood of them is
// worked through in a few rounds (each costs a server call under Wine),
// and the connections already held wait one round at most.
constexpr int kAcceptBatch = 512;

}  // namespace

struct Endpoint::Impl {
    Impl(const Limits &l, Handler h) : limits(l), handler(std::move(h))
    {
        if (!net::MakeWakePair(wake)) wake[0] = wake[1] = net::kNoSocket;
    }

    // --- the loop's own ---------------------------------------------------
    void Run();
    void Accept();
    Connection *Victim() const;
    bool MakeRoom();
    void Serve(Connection &c, short revents);
    void Read(Connection &c);
    void Write(Connection &c);
    void Linger(Connection &c);
    void Answer(Connection &c, std::string text);
    void Refuse(Connection &c, int status, const std::string &why);
    void Close(Connection &c);
    void Cut(Connection &c);
    void TakeAnswers();
    void Hold(Connection &c, std::size_t bytes);
    std::size_t Live() const { return conns.size() - closed; }

    // --- the workers' ------------------------------------------------------
    void Work();
    void Wake();

    const Limits limits;
    const Handler handler;
    net::Handle listener = net::kNoSocket;
    // A descriptor held in reserve: at the process's limit it is given up to
    // take and close a waiting connection, which otherwise stays readable
    // and spins the loop.
    net::Handle spare = net::kNoSocket;
    net::Handle wake[2] = {net::kNoSocket, net::kNoSocket};
    std::thread loop;
    std::vector<std::thread> workers;
    std::atomic<bool> stopping{false};
    bool stopped = false;

    std::mutex mutex;  // guards jobs, answers, closing
    std::condition_variable jobReady;
    std::deque<Job> jobs;
    std::vector<Answered> answers;
    bool closing = false;

    // Owned by the loop thread.
    std::vector<std::unique_ptr<Connection>> conns;
    std::size_t closed = 0;  // closed, not yet removed from conns
    std::uint64_t nextId = 1;
    std::size_t held = 0;  // request bodies received and not yet answered
    bool full = false;  // every connection being answered: not accepting
    Clock::time_point listenPausedUntil{};
    std::vector<char> buffer = std::vector<char>(kReadChunk);
};

void Endpoint::Impl::Run()
{
    // Slots: the wake pipe, the listener, then one per connection.
    constexpr std::size_t kWake = 0, kListener = 1, kFirstConnection = 2;
    net::PollSet polled;
    while (!stopping) {
        const auto now = Clock::now();
        auto wakeAt = now + milliseconds(1000);
        polled.Clear();
        polled.Watch(wake[0], true, POLLIN);
        const bool listening = !full && now >= listenPausedUntil;
        polled.Watch(listener, listening, POLLIN);
        if (!listening && !full && listenPausedUntil < wakeAt) wakeAt = listenPausedUntil;
        for (const auto &c : conns) {
            short events = 0;
            if (c->phase == Connection::Phase::Reading || c->phase == Connection::Phase::Lingering)
                events = POLLIN;
            if (c->phase == Connection::Phase::Writing) events = POLLOUT;
            polled.Watch(c->fd, !c->done, events);
            if (events && c->deadline < wakeAt) wakeAt = c->deadline;
        }
        const auto waitMs = std::chrono::ceil<milliseconds>(wakeAt - now).count();
        const int n = polled.Poll(static_cast<int>(std::clamp<long long>(waitMs, 0, 1000)));
        if (n < 0 && !net::Interrupted(net::LastError())) {
            // Nothing to serve with; a stop still ends the loop.
            std::this_thread::sleep_for(milliseconds(10));
            continue;
        }
        if (stopping) break;
        if (n > 0 && (polled.Revents(kWake) & (POLLIN | POLLHUP | POLLERR))) {
            char sink[256];
            while (net::Receive(wake[0], sink, sizeof sink) > 0) {
            }
        }
        TakeAnswers();
        for (std::size_t i = 0; i < conns.size(); ++i)
            if (!conns[i]->done) Serve(*conns[i], n > 0 ? polled.Revents(i + kFirstConnection) : 0);
        std::erase_if(conns, [](const auto &c) { return c->done; });
        closed = 0;
        if (full && Live() < limits.maxConnections) full = false;
        if (n > 0 && (polled.Revents(kListener) & POLLIN)) Accept();
        std::erase_if(conns, [](const auto &c) { return c->done; });
        closed = 0;
    }
    for (auto &c : conns) {
        if (c->phase == Connection::Phase::Writing) Cut(*c);
        Close(*c);
    }
    conns.clear();
}

void Endpoint::Impl::Accept()
{
    for (int i = 0; i < kAcceptBatch; ++i) {
        if (Live() >= limits.maxConnections && !Victim()) {
            full = true;  // all being answered: the rest wait in the backlog
            return;
        }
        sockaddr_storage peer{};
        int error = 0;
        const net::Handle fd = net::Accept(listener, &peer, &error);
        if (fd == net::kNoSocket) {
            if (!net::OutOfResources(error)) return;
            // At the descriptor limit: an idle connection gives way, else the
            // one waiting is taken with the spare descriptor and closed.
            if (MakeRoom()) continue;
            if (spare != net::kNoSocket) {
                net::Close(spare);
                net::Close(net::Accept(listener, &peer, &error));
                spare = net::OpenStream(AF_INET, &error);
            }
            if (spare == net::kNoSocket) listenPausedUntil = Clock::now() + milliseconds(100);
            return;
        }
        // Someone is there to take the place: only now does another give way.
        if (Live() >= limits.maxConnections) MakeRoom();
        const auto now = Clock::now();
        auto c = std::make_unique<Connection>(
            nextId++, fd,
            RequestReader::Bounds{limits.maxHeaders, limits.maxHeadBytes, limits.maxBodyBytes});
        c->lastHeard = now;
        c->deadline = now + milliseconds(limits.readTimeoutMs);
        conns.push_back(std::move(c));
        // The request usually comes with the connection: read it now, which
        // also takes it out of the idle ones another arrival could evict.
        Read(*conns.back());
    }
}

// The connection to close for a newcomer: one answered and only lingering,
// else the one still sending its request that was heard from least
// recently. Connections with a handler or being written to are never cut.
Connection *Endpoint::Impl::Victim() const
{
    Connection *victim = nullptr;
    for (const auto &c : conns) {
        if (c->done) continue;
        if (c->phase == Connection::Phase::Lingering) return c.get();
        if (c->phase == Connection::Phase::Reading && (!victim || c->lastHeard < victim->lastHeard))
            victim = c.get();
    }
    return victim;
}

bool Endpoint::Impl::MakeRoom()
{
    Connection *victim = Victim();
    if (victim) Close(*victim);
    return victim != nullptr;
}

void Endpoint::Impl::Serve(Connection &c, short revents)
{
    const auto now = Clock::now();
    switch (c.phase) {
        case Connection::Phase::Reading:
            if (revents & (POLLIN | POLLHUP | POLLERR)) Read(c);
            if (!c.done && c.phase == Connection::Phase::Reading && now >= c.deadline) {
                if (c.reader.started())
                    Refuse(c, 400,
                           "request not complete within " + std::to_string(limits.readTimeoutMs) +
                               " ms");
                else
                    Close(c);
            }
            break;
        case Connection::Phase::Handling:
            break;
        case Connection::Phase::Writing:
            if (revents) Write(c);
            if (!c.done && c.phase == Connection::Phase::Writing && now >= c.deadline) Cut(c);
            break;
        case Connection::Phase::Lingering:
            if (revents) Linger(c);
            if (!c.done && now >= c.deadline) Close(c);
            break;
    }
}

void Endpoint::Impl::Read(Connection &c)
{
    const std::ptrdiff_t n = net::Receive(c.fd, buffer.data(), buffer.size());
    const int error = n < 0 ? net::LastError() : 0;
    if (n < 0 && (net::WouldBlock(error) || net::Interrupted(error))) return;
    if (n <= 0) {
        Close(c);  // gone before its request was whole: nobody to answer
        return;
    }
    c.lastHeard = Clock::now();
    const auto state = c.reader.Feed(buffer.data(), static_cast<std::size_t>(n));
    if (c.reader.TakeContinue()) {
        // Best effort: the first bytes on a fresh connection, so they fit;
        // a client not told goes on by itself after a while.
        static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        if (net::Send(c.fd, kContinue, sizeof kContinue - 1) < 0) {
        }
    }
    Hold(c, c.reader.bodyBytes());
    if (state == RequestReader::State::Refused) {
        Refuse(c, c.reader.refusal(), c.reader.why());
    } else if (state == RequestReader::State::Reading && held > limits.maxHeldBodyBytes) {
        // Many big bodies at once: each within its bound, together too much.
        Refuse(c, 503,
               "request bodies of more than " + std::to_string(limits.maxHeldBodyBytes) +
                   " bytes at once; try again");
    } else if (state == RequestReader::State::Complete) {
        c.phase = Connection::Phase::Handling;
        {
            const std::lock_guard lock(mutex);
            jobs.push_back({c.id, c.reader.Take()});
        }
        jobReady.notify_one();
    }
}

void Endpoint::Impl::Hold(Connection &c, std::size_t bytes)
{
    held = held - c.held + bytes;
    c.held = bytes;
}

void Endpoint::Impl::Answer(Connection &c, std::string text)
{
    Hold(c, 0);
    c.out = std::move(text);
    c.sent = 0;
    c.phase = Connection::Phase::Writing;
    c.deadline = Clock::now() + milliseconds(limits.writeTimeoutMs);
    Write(c);
}

void Endpoint::Impl::Refuse(Connection &c, int status, const std::string &why)
{
    Answer(c, ResponseText({status, ErrorBody(why)}));
}

void Endpoint::Impl::Write(Connection &c)
{
    while (c.sent < c.out.size()) {
        const std::ptrdiff_t n = net::Send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent);
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
            continue;
        }
        const int error = n < 0 ? net::LastError() : 0;
        if (n < 0 && net::Interrupted(error)) continue;
        if (n < 0 && net::WouldBlock(error)) return;
        Close(c);
        return;
    }
    std::string().swap(c.out);
    net::ShutdownSend(c.fd);
    c.phase = Connection::Phase::Lingering;
    c.deadline = Clock::now() + milliseconds(limits.lingerMs);
}

void Endpoint::Impl::Linger(Connection &c)
{
    for (int i = 0; i < 4; ++i) {
        const std::ptrdiff_t n = net::Receive(c.fd, buffer.data(), buffer.size());
        const int error = n < 0 ? net::LastError() : 0;
        if (n < 0 && (net::WouldBlock(error) || net::Interrupted(error))) return;
        if (n <= 0) {
            Close(c);
            return;
        }
    }
}

// An answer not taken in time: the system would otherwise go on sending
// what it holds of it at the client's pace after the close.
void Endpoint::Impl::Cut(Connection &c)
{
    if (!c.done) net::SetAbortiveClose(c.fd);
    Close(c);
}

void Endpoint::Impl::Close(Connection &c)
{
    if (c.done) return;
    Hold(c, 0);
    net::Close(c.fd);
    c.done = true;
    ++closed;
}

void Endpoint::Impl::TakeAnswers()
{
    std::vector<Answered> taken;
    {
        const std::lock_guard lock(mutex);
        taken.swap(answers);
    }
    for (Answered &a : taken) {
        // The connection may have gone meanwhile; its answer goes with it.
        const auto it = std::ranges::find_if(conns, [&](const auto &c) {
            return c->id == a.connection && !c->done && c->phase == Connection::Phase::Handling;
        });
        if (it != conns.end()) Answer(**it, std::move(a.text));
    }
}

void Endpoint::Impl::Work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex);
            jobReady.wait(lock, [&] { return closing || !jobs.empty(); });
            if (closing) return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        Response response;
        try {
            response = handler(job.request);
        } catch (...) {
            response = {500, ErrorBody("internal error")};
        }
        std::string text = ResponseText(response);
        {
            const std::lock_guard lock(mutex);
            if (closing) return;
            answers.push_back({job.connection, std::move(text)});
        }
        Wake();
    }
}

void Endpoint::Impl::Wake()
{
    const char byte = 1;
    if (net::Send(wake[1], &byte, 1) != 1) {
        // A full pair: the loop is already woken.
    }
}

Endpoint::Endpoint(const Limits &limits, Handler handler)
    : impl_(std::make_unique<Impl>(limits, std::move(handler)))
{
}

Endpoint::~Endpoint()
{
    Stop();
    for (const net::Handle fd : impl_->wake) net::Close(fd);
}

int Endpoint::Bind(const std::string &host, int port, int *error)
{
    int refused = 0;
    if (!error) error = &refused;
    *error = 0;
    if (!net::Startup() || impl_->wake[0] == net::kNoSocket) return -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    net::Handle bound = net::kNoSocket;
    for (const addrinfo *a = found; a && bound == net::kNoSocket; a = a->ai_next) {
        const net::Handle fd = net::OpenStream(a->ai_family, error);
        if (fd == net::kNoSocket) continue;
        if (net::Listen(fd, a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), error))
            bound = fd;
        else
            net::Close(fd);
    }
    ::freeaddrinfo(found);
    if (bound == net::kNoSocket) return -1;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(bound, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        net::Close(bound);
        return -1;
    }
    net::Close(impl_->listener);
    impl_->listener = bound;
    int spareError = 0;
    if (impl_->spare == net::kNoSocket) impl_->spare = net::OpenStream(AF_INET, &spareError);
    const auto *in = reinterpret_cast<const sockaddr *>(&address);
    return ntohs(in->sa_family == AF_INET6
                     ? reinterpret_cast<const sockaddr_in6 *>(in)->sin6_port
                     : reinterpret_cast<const sockaddr_in *>(in)->sin_port);
}

void Endpoint::Start()
{
    Impl &d = *impl_;
    if (d.loop.joinable() || d.stopped) return;
    net::RaiseOpenFileLimit();
    for (std::size_t i = 0; i < std::max<std::size_t>(1, d.limits.threads); ++i)
        d.workers.emplace_back([&d] { d.Work(); });
    d.loop = std::thread([&d] { d.Run(); });
}

void Endpoint::Stop()
{
    Impl &d = *impl_;
    if (d.stopped) return;
    d.stopped = true;
    d.stopping = true;
    d.Wake();
    if (d.loop.joinable()) d.loop.join();
    // Nothing more is taken: a client connecting now is refused, not left waiting.
    net::Close(std::exchange(d.listener, net::kNoSocket));
    net::Close(std::exchange(d.spare, net::kNoSocket));
    {
        const std::lock_guard lock(d.mutex);
        d.closing = true;
        d.jobs.clear();
    }
    d.jobReady.notify_all();
    for (auto &w : d.workers) w.join();
    d.workers.clear();
}

}  // namespace vagent::http
