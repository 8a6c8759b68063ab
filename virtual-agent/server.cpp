/*
 * Serves the agent over TCP from a single-threaded poll loop. Each round, Run builds a pollfd
 * array: the signal fd, the listening socket, the log fd, then one entry per connection in conns_
 * order. It sleeps no later than the nearest connection timer. Each Connection goes from Reading,
 * through Delaying when a delay is set, to Writing, and is closed once its response is written or
 * on any failure. At maxConn, MakeRoom evicts a connection still sending its request; failing
 * that, the listen backlog is cut to zero until a slot frees.
 */
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "frame.h"
#include "net_address.h"

namespace vagent {

using std::chrono::milliseconds;

// done means the fd has been closed and the entry is waiting for Run to erase it.
struct Connection {
    enum class Phase { Reading, Delaying, Writing };

    int fd = -1;
    std::string peer;
    // The reader caps a request body at kMaxRequestBody.
    vpos::frame::Reader reader{vpos::frame::kMaxRequestBody};
    std::chrono::steady_clock::time_point accepted;
    // Request complete by then; later: response sent by then.
    std::chrono::steady_clock::time_point deadline;
    // When a delayed response goes out; used only in Delaying.
    std::chrono::steady_clock::time_point sendAt;
    Phase phase = Phase::Reading;
    // out is the response frame, and sent counts the bytes of it already written.
    std::string out;
    std::size_t sent = 0;
    // The log text HandleRequest returned for the request.
    std::string summary;
    bool done = false;
};

Server::Server(const ServerOptions &options, int listenFd, int signalFd, LogSink &log)
    : options_(options), listenFd_(listenFd), signalFd_(signalFd), log_(log)
{
}

// Connections marked done have already closed their fd, so only open ones are closed here.
Server::~Server()
{
    for (auto &c : conns_)
        if (!c->done) ::close(c->fd);
}

int Server::Run()
{
    std::vector<pollfd> fds;
    for (;;) {
        const auto now = Clock::now();
        // Wakes at least once a second even when no timer is due.
        auto wake = now + milliseconds(1000);
        fds.clear();
        fds.push_back({signalFd_, POLLIN, 0});
        const bool listening = !full_ && now >= listenPausedUntil_;
        // An fd of -1 makes poll ignore the entry while keeping slots 0 to 2 fixed. The revents
        // checks below depend on those slots.
        fds.push_back({listening ? listenFd_ : -1, POLLIN, 0});
        // While accepting is paused after an accept error, the loop wakes when the pause ends.
        if (!listening && !full_ && listenPausedUntil_ < wake) wake = listenPausedUntil_;
        // The log fd is polled only while it has output waiting.
        fds.push_back({log_.pending() ? log_.fd() : -1, POLLOUT, 0});
        constexpr std::size_t kFirstConnection = 3;
        for (const auto &c : conns_) {
            short events = 0;
            if (c->phase == Connection::Phase::Reading) events = POLLIN;
            if (c->phase == Connection::Phase::Writing) events = POLLOUT;
            // A Delaying connection keeps a slot with fd -1, so entry i+3 still belongs to
            // conns_[i].
            fds.push_back({events ? c->fd : -1, events, 0});
            const auto due = c->phase == Connection::Phase::Delaying ? c->sendAt : c->deadline;
            if (due < wake) wake = due;
        }
        // Rounding up avoids waking just before the due time and spinning; for example, 0.2 ms
        // left becomes 1 ms. A past due time polls with 0.
        const auto waitMs = std::chrono::ceil<milliseconds>(wake - now).count();
        const int n = ::poll(fds.data(), fds.size(),
                             waitMs < 0 ? 0 : static_cast<int>(std::min<long>(waitMs, 1000)));
        // On EINTR, n is negative, so every revents check below is skipped for this round.
        if (n < 0 && errno != EINTR) {
            log_.Line(std::string("poll failed: ") + std::strerror(errno));
            return 1;
        }
        // A stop is seen on the next round however busy the sockets are.
        if (n > 0 && (fds[0].revents & POLLIN)) {
            signalfd_siginfo info{};
            const ssize_t got = ::read(signalFd_, &info, sizeof info);
            log_.Line(std::string("stopping on ") +
                      (got == sizeof info ? ::sigabbrev_np(static_cast<int>(info.ssi_signo))
                                          : "a signal"));
            break;
        }
        if (n > 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) log_.Flush();
        // Accept last so that fds stays aligned with conns_ while serving.
        for (std::size_t i = 0; i < conns_.size(); ++i) {
            Connection &c = *conns_[i];
            if (c.done) continue;
            try {
                // With nothing ready, Serve gets 0 and only checks the connection's timers.
                Serve(c, n > 0 ? fds[i + kFirstConnection].revents : 0);
            } catch (const std::exception &e) {
                Drop(c, std::string("failed: ") + e.what());
            }
        }
        // closed_ counts the Close calls whose entries have not been erased yet, so it returns to
        // zero with this erase.
        std::erase_if(conns_, [](const std::unique_ptr<Connection> &c) { return c->done; });
        closed_ = 0;
        if (full_ && Live() < options_.maxConn) ResumeAccepting();
        if (n > 0 && (fds[1].revents & POLLIN)) Accept();
        // Erases connections that Accept evicted or dropped.
        std::erase_if(conns_, [](const std::unique_ptr<Connection> &c) { return c->done; });
        closed_ = 0;
    }
    for (auto &c : conns_)
        if (!c->done) Close(*c);
    conns_.clear();
    log_.Line("stopped");
    return 0;
}

void Server::Accept()
{
    // A bounded batch keeps one busy listener from starving the clients.
    for (int i = 0; i < 64; ++i) {
        // Live is checked before each accept, so the bound holds inside a batch too.
        if (Live() >= options_.maxConn) {
            // Only the first of a batch is known to be waiting: later ones
            // are left to the next round rather than evicting for nobody.
            if (i > 0) return;
            if (!MakeRoom()) {
                PauseAccepting();
                return;
            }
        }
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Running out of descriptors or memory stops accepting for 100 ms. Any other error,
            // such as an empty queue, only ends the batch.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                log_.Line(std::string("accept paused: ") + std::strerror(errno));
                listenPausedUntil_ = Clock::now() + milliseconds(100);
            }
            return;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->peer = AddressText(reinterpret_cast<sockaddr *>(&addr));
        c->accepted = Clock::now();
        // The whole request must arrive within idleMs of the accept.
        c->deadline = c->accepted + milliseconds(options_.idleMs);
        conns_.push_back(std::move(c));
        // The request has usually arrived with the connection: answering it
        // now saves a round of polling.
        Connection &added = *conns_.back();
        try {
            Read(added);
        } catch (const std::exception &e) {
            Drop(added, std::string("failed: ") + e.what());
        }
    }
}

// Silent connections must not lock out the clients that talk: at the bound
// the oldest one still waiting for its length field goes, else the oldest
// still sending its request. Connections being answered are never cut.
bool Server::MakeRoom()
{
    // The first connection still missing its length field wins and ends the search. Otherwise the
    // first Reading connection in conns_ order wins; conns_ is kept in accept order.
    Connection *victim = nullptr;
    for (const auto &c : conns_) {
        if (c->done || c->phase != Connection::Phase::Reading) continue;
        if (c->reader.header().size() < vpos::frame::kHeaderSize) {
            victim = c.get();
            break;
        }
        if (!victim) victim = c.get();
    }
    if (!victim) return false;
    Drop(*victim, "evicted: " + std::to_string(Live()) + " connections open, request incomplete");
    return true;
}

// Every slot is answering: new clients wait in a minimal backlog and the
// rest are not taken, which a client sees as no connection rather than a
// connection that breaks.
void Server::PauseAccepting()
{
    // A second call while already paused does nothing.
    if (full_) return;
    full_ = true;
    ::listen(listenFd_, 0);
    log_.Line("not accepting: " + std::to_string(Live()) + " connections being answered");
}

void Server::ResumeAccepting()
{
    full_ = false;
    ::listen(listenFd_, SOMAXCONN);
    log_.Line("accepting again");
}

void Server::Drop(Connection &c, const std::string &why)
{
    log_.Line(c.peer + " dropped: " + why);
    Close(c);
}

void Server::Close(Connection &c)
{
    if (c.done) return;
    // Unread input would turn close into a reset that can eat our response.
    char sink[512];
    // Reads at most 8 times 512 bytes without blocking, and stops at the first read that returns 0
    // or fails.
    for (int i = 0; i < 8 && ::recv(c.fd, sink, sizeof sink, 0) > 0; ++i) {
    }
    ::close(c.fd);
    // After this the fd is invalid; Run erases the entry.
    c.done = true;
    ++closed_;
}

void Server::Serve(Connection &c, short revents)
{
    const auto now = Clock::now();
    switch (c.phase) {
        case Connection::Phase::Reading:
            // Reading comes before the timeout check, so data that arrives at the deadline is
            // still taken.
            if (revents & (POLLIN | POLLHUP | POLLERR)) Read(c);
            if (!c.done && c.phase == Connection::Phase::Reading && now >= c.deadline)
                Drop(c, !c.reader.started() ? std::string("nothing received in time")
                        : c.reader.header().size() < vpos::frame::kHeaderSize
                            ? std::string("length field incomplete in time")
                            : "request incomplete in time (" +
                                  std::to_string(c.reader.body().size()) + " of " +
                                  std::to_string(c.reader.expected()) + " bytes)");
            break;
        case Connection::Phase::Delaying:
            // revents are not used here; only the clock moves a delayed response on.
            if (now >= c.sendAt) {
                c.phase = Connection::Phase::Writing;
                Write(c);
            }
            break;
        case Connection::Phase::Writing:
            // Any event, errors included, leads to a send, which reports the failure.
            if (revents) Write(c);
            if (!c.done && now >= c.deadline) Drop(c, "response not taken in time");
            break;
    }
}

void Server::Read(Connection &c)
{
    char buf[4096];
    // One recv of up to 4096 bytes per call; poll reports any remaining data in the next round.
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
        Drop(c, n == 0 ? "closed before a complete request" : std::strerror(errno));
        return;
    }
    const auto status = c.reader.Feed({buf, static_cast<std::size_t>(n)});
    if (status == vpos::frame::Reader::Status::BadLength) {
        Drop(c, "bad length field " + QuotedField(c.reader.header()));
        return;
    }
    if (status != vpos::frame::Reader::Status::Complete) return;

    // An empty frame means there is no answer to send, and the connection is dropped with the
    // summary as the reason.
    HandledRequest handled = HandleRequest(state_, c.reader.body(), LocalStamp());
    c.summary = std::move(handled.summary);
    if (handled.frame.empty()) {
        Drop(c, c.summary);
        return;
    }
    c.out = std::move(handled.frame);
    // A fresh idleMs to write the response, counted from now, or from sendAt when a delay is set.
    c.deadline = Clock::now() + milliseconds(options_.idleMs);
    if (options_.delayMs > 0) {
        c.phase = Connection::Phase::Delaying;
        c.sendAt = Clock::now() + milliseconds(options_.delayMs);
        c.deadline = c.sendAt + milliseconds(options_.idleMs);
        return;
    }
    c.phase = Connection::Phase::Writing;
    Write(c);
}

void Server::Write(Connection &c)
{
    while (c.sent < c.out.size()) {
        // MSG_NOSIGNAL makes a closed peer give an EPIPE error instead of SIGPIPE.
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        Drop(c, std::string("send failed: ") + std::strerror(errno));
        return;
    }
    // Time from accept to the last byte sent, logged in microseconds.
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - c.accepted).count();
    log_.Line(c.peer + " " + c.summary + " " + std::to_string(us) + "us");
    Close(c);
}

}  // namespace vagent
