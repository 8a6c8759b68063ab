#include "server.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "agent_signals.h"
#include "descriptors.h"
#include "frame.h"
#include "journal.h"
#include "net_address.h"
#include "received.h"
#include "record.h"

namespace vagent {

namespace net = vpos::net;
using std::chrono::milliseconds;

struct Connection {
    // Delaying, Dripping and Silent hold a planned exchange; Silent sends
    // nothing at all. Forwarding waits for the upstream agent's answer.
    enum class Phase { Reading, Forwarding, Delaying, Writing, Dripping, Silent };

    net::Handle fd = net::kNoSocket;
    std::string peer;
    vpos::frame::Reader reader{vpos::frame::kMaxRequestBody};
    std::chrono::steady_clock::time_point accepted;
    // Request complete by then; later: response sent by then.
    std::chrono::steady_clock::time_point deadline;
    std::chrono::steady_clock::time_point sendAt;
    Phase phase = Phase::Reading;
    // The request and its plan, shared with the received requests.
    std::shared_ptr<const Exchange> exchange;
    // While Forwarding.
    std::unique_ptr<Upstream> upstream;
    std::size_t sent = 0;
    bool journalled = false;
    bool done = false;

    const std::string &out() const { return exchange->plan.frame; }
    // The log fields with what went out so far.
    std::string summary() const { return Summary(exchange->plan, sent); }
};

namespace {

// The exchange loop's poll set: the fixed slots by name, then two per
// connection (the connection, and its upstream exchange when it has one).
class PollSet {
  public:
    enum class Slot : std::size_t { Signals, Listener, Log, Journal, Inbox, FirstConnection };

    void Clear() { set_.Clear(); }
    // In slot order.
    void Watch(net::Handle handle, bool wanted, short events) { set_.Watch(handle, wanted, events); }
    int Poll(int timeoutMs) { return set_.Poll(timeoutMs); }
    short Revents(Slot slot) const { return set_.Revents(static_cast<std::size_t>(slot)); }
    short ConnectionRevents(std::size_t i) const
    {
        return set_.Revents(static_cast<std::size_t>(Slot::FirstConnection) + 2 * i);
    }
    short UpstreamRevents(std::size_t i) const
    {
        return set_.Revents(static_cast<std::size_t>(Slot::FirstConnection) + 2 * i + 1);
    }

  private:
    net::PollSet set_;
};

// Descriptors kept free for what is not a connection: the log, the journal,
// the scenario file being read, the control interface's listener and its
// connections.
constexpr std::size_t kSpareDescriptors = 32;

}  // namespace

Server::Server(const ServerOptions &options, net::Handle listenFd, net::Handle signals,
               LogSink &log, LogSink *journal, LoopInbox &inbox, RuleChanges &changes,
               ReceivedRing *received, Recorder *recorder)
    : options_(options),
      listenFd_(listenFd),
      signals_(signals),
      log_(log),
      journal_(journal),
      inbox_(inbox),
      changes_(changes),
      received_(received),
      recorder_(recorder),
      capacity_(options.maxConn),
      fileLimit_(vpos::platform::OpenFileLimit()),
      rules_(changes, log)
{
    // Counted against the open-file limit, so that at the limit the idlest
    // connection is evicted before accept fails for want of a descriptor.
    if (fileLimit_ != SIZE_MAX) {
        const std::size_t reserved = vpos::platform::OpenDescriptorCount() + kSpareDescriptors;
        // A forwarded exchange holds a second socket, upstream.
        const std::size_t each = options.proxy ? 2 : 1;
        capacity_ = std::min(capacity_, fileLimit_ > reserved ? (fileLimit_ - reserved) / each : 1);
        capacity_ = std::max<std::size_t>(capacity_, 1);
    }
}

Server::~Server()
{
    for (auto &c : conns_)
        if (!c->done) net::Close(c->fd);
}

bool Server::OnSignal()
{
    using vpos::platform::AgentSignal;
    const auto event = vpos::platform::ReadAgentSignal(signals_);
    switch (event.what) {
        case AgentSignal::Stop:
            log_.Line(event.said);
            return false;
        case AgentSignal::Reread:
            rules_.Reread("SIGHUP");
            break;
        case AgentSignal::Forget:
            changes_.Submit(RuleChange::Kind::Reset, "SIGUSR1");
            break;
        case AgentSignal::None:
            break;
    }
    return true;
}

int Server::Run()
{
    log_.Line("serving at most " + std::to_string(capacity_) + " connections at once (--max-conn " +
              std::to_string(options_.maxConn) + ", open-file limit " +
              (fileLimit_ == SIZE_MAX ? std::string("none") : std::to_string(fileLimit_)) + ")");
    // What was posted before the loop began (the rules read at start) is in
    // force before the first request.
    inbox_.RunAll(*this);
    using Slot = PollSet::Slot;
    PollSet polled;
    for (;;) {
        const auto now = Clock::now();
        auto wake = std::min(now + milliseconds(1000), rules_.Watch(now));
        polled.Clear();
        polled.Watch(signals_, true, POLLIN);
        const bool listening = !full_ && now >= listenPausedUntil_;
        polled.Watch(listenFd_, listening, POLLIN);
        if (!listening && !full_ && listenPausedUntil_ < wake) wake = listenPausedUntil_;
        polled.Watch(log_.fd(), log_.pending() && log_.fd() >= 0, POLLOUT);
        polled.Watch(journal_ ? journal_->fd() : -1,
                     journal_ && journal_->pending() && journal_->fd() >= 0, POLLOUT);
        polled.Watch(inbox_.fd(), true, POLLIN);
        for (const auto &c : conns_) {
            short events = 0;
            switch (c->phase) {
                case Connection::Phase::Reading:
                case Connection::Phase::Forwarding:
                case Connection::Phase::Delaying:
                case Connection::Phase::Dripping:
                case Connection::Phase::Silent:
                    events = POLLIN;  // the request, or a held client hanging up
                    break;
                case Connection::Phase::Writing:
                    events = POLLOUT;
                    break;
            }
            polled.Watch(c->fd, !c->done, events);
            const Upstream *upstream = c->upstream.get();
            polled.Watch(upstream ? upstream->fd() : net::kNoSocket, !c->done && upstream,
                         upstream ? upstream->events() : 0);
            const bool timed =
                c->phase == Connection::Phase::Delaying || c->phase == Connection::Phase::Dripping;
            const auto due = upstream ? upstream->due() : timed ? c->sendAt : c->deadline;
            if (due < wake) wake = due;
        }
        const auto waitMs = std::chrono::ceil<milliseconds>(wake - now).count();
        const int n = polled.Poll(waitMs < 0 ? 0 : static_cast<int>(std::min<long>(waitMs, 1000)));
        if (n < 0) {
            const int error = net::LastError();
            if (!net::Interrupted(error)) {
                log_.Line("poll failed: " + net::ErrorText(error));
                return 1;
            }
        }
        const bool any = n > 0;
        // A stop is seen on the next round however busy the sockets are.
        if (any && (polled.Revents(Slot::Signals) & POLLIN) && !OnSignal()) break;
        if (any && (polled.Revents(Slot::Log) & (POLLOUT | POLLERR | POLLHUP))) log_.Flush();
        if (any && (polled.Revents(Slot::Journal) & (POLLOUT | POLLERR | POLLHUP)))
            journal_->Flush();
        if (any && (polled.Revents(Slot::Inbox) & POLLIN)) inbox_.RunAll(*this);
        // Accept last so that the poll set stays aligned with conns_ while serving.
        for (std::size_t i = 0; i < conns_.size(); ++i) {
            Connection &c = *conns_[i];
            if (c.done) continue;
            try {
                // The upstream's end changes the phase: the connection is
                // served by its new phase from the next round.
                if (c.phase == Connection::Phase::Forwarding && c.upstream &&
                    c.upstream->Step(any ? polled.UpstreamRevents(i) : 0, Clock::now())) {
                    Forwarded(c);
                    continue;
                }
                Serve(c, any ? polled.ConnectionRevents(i) : 0);
            } catch (const std::exception &e) {
                Drop(c, std::string("failed: ") + e.what());
            }
        }
        std::erase_if(conns_, [](const std::unique_ptr<Connection> &c) { return c->done; });
        closed_ = 0;
        if (full_ && Live() < capacity_) ResumeAccepting();
        if (any && (polled.Revents(Slot::Listener) & POLLIN)) Accept();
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
        if (Live() >= capacity_) {
            // Only the first of a batch is known to be waiting: later ones
            // are left to the next round rather than evicting for nobody.
            if (i > 0) return;
            if (!MakeRoom()) {
                PauseAccepting();
                return;
            }
        }
        sockaddr_storage addr{};
        int error = 0;
        net::Handle fd = net::Accept(listenFd_, &addr, &error);
        // Descriptors taken by something else: make room as at the bound.
        if (fd == net::kNoSocket && net::OutOfResources(error) && MakeRoom())
            fd = net::Accept(listenFd_, &addr, &error);
        if (fd == net::kNoSocket) {
            if (net::OutOfResources(error)) {
                log_.Line("accept paused: " + net::ErrorText(error));
                listenPausedUntil_ = Clock::now() + milliseconds(100);
            }
            return;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->peer = AddressText(reinterpret_cast<sockaddr *>(&addr));
        c->accepted = Clock::now();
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
    Connection *victim = nullptr;
    Connection *held = nullptr;  // kept silent by a scenario: the last to go
    for (const auto &c : conns_) {
        if (c->done) continue;
        if (c->phase == Connection::Phase::Silent && !held) held = c.get();
        if (c->phase != Connection::Phase::Reading) continue;
        if (c->reader.header().size() < vpos::frame::kHeaderSize) {
            victim = c.get();
            break;
        }
        if (!victim) victim = c.get();
    }
    if (!victim) victim = held;
    if (!victim) return false;
    Drop(*victim, "evicted: " + std::to_string(Live()) + " connections open, request incomplete");
    return true;
}

// Every slot is answering: new clients wait in a minimal backlog and the
// rest are not taken, which a client sees as no connection rather than a
// connection that breaks.
void Server::PauseAccepting()
{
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

// Once per exchange: just before the write that completes the answer, so a
// client holding its answer finds the line, or when the exchange ends short
// of that, with the bytes that went before.
void Server::Journal(Connection &c, std::size_t sent)
{
    if (!c.exchange || c.journalled) return;
    c.journalled = true;
    if (journal_)
        journal_->Record(JournalLine(LogStamp(), *c.exchange, std::string_view(c.out()).substr(0, sent)));
}

void Server::Drop(Connection &c, const std::string &why)
{
    log_.Line(c.peer + " dropped: " + why);
    Close(c);
}

void Server::Close(Connection &c)
{
    if (c.done) return;
    if (c.upstream) {
        // The client went, or the agent stops, before the upstream answered.
        c.upstream->Abandon(Clock::now());
        Forwarded(c);
    }
    Journal(c, c.sent);
    // Unread input would turn close into a reset that can eat our response.
    char sink[512];
    for (int i = 0; i < 8 && net::Receive(c.fd, sink, sizeof sink) > 0; ++i) {
    }
    net::Close(c.fd);
    c.done = true;
    ++closed_;
}

bool Server::HungUp(Connection &c, short revents)
{
    if (!revents) return false;
    char sink[512];
    const std::ptrdiff_t got = net::Receive(c.fd, sink, sizeof sink);
    const int error = got < 0 ? net::LastError() : 0;
    if (got > 0 || (got < 0 && (net::WouldBlock(error) || net::Interrupted(error)))) return false;
    // A partial answer says how much of it went.
    log_.Line(c.peer + " " + c.summary() + " closed by the peer" +
              (c.sent > 0 ? " after " + std::to_string(c.sent) + " of " +
                                std::to_string(c.out().size()) + " bytes"
                          : std::string()));
    Close(c);
    return true;
}

void Server::Serve(Connection &c, short revents)
{
    const auto now = Clock::now();
    switch (c.phase) {
        case Connection::Phase::Reading:
            if (revents & (POLLIN | POLLHUP | POLLERR)) Read(c);
            if (!c.done && c.phase == Connection::Phase::Reading && now >= c.deadline)
                Drop(c, !c.reader.started() ? std::string("nothing received in time")
                        : c.reader.header().size() < vpos::frame::kHeaderSize
                            ? std::string("length field incomplete in time")
                            : "request incomplete in time (" +
                                  std::to_string(c.reader.body().size()) + " of " +
                                  std::to_string(c.reader.expected()) + " bytes)");
            break;
        case Connection::Phase::Forwarding:
            HungUp(c, revents);
            break;
        case Connection::Phase::Delaying:
            if (!HungUp(c, revents) && now >= c.sendAt) Deliver(c);
            break;
        case Connection::Phase::Dripping:
            if (!HungUp(c, revents) && now >= c.sendAt) Drip(c);
            break;
        case Connection::Phase::Silent:
            if (!HungUp(c, revents) && now >= c.deadline)
                Drop(c, "silence held as long as it may");
            break;
        case Connection::Phase::Writing:
            if (revents) Write(c);
            if (!c.done && now >= c.deadline) Drop(c, "response not taken in time");
            break;
    }
}

void Server::Read(Connection &c)
{
    char buf[4096];
    const std::ptrdiff_t n = net::Receive(c.fd, buf, sizeof buf);
    const int error = n < 0 ? net::LastError() : 0;
    if (n < 0 && (net::WouldBlock(error) || net::Interrupted(error))) return;
    if (n <= 0) {
        Drop(c, n == 0 ? std::string("closed before a complete request") : net::ErrorText(error));
        return;
    }
    const auto status = c.reader.Feed({buf, static_cast<std::size_t>(n)});
    if (status == vpos::frame::Reader::Status::BadLength) {
        Drop(c, "bad length field " + QuotedField(c.reader.header()));
        return;
    }
    if (status == vpos::frame::Reader::Status::Complete) Plan(c);
}

// The request is complete: its plan is made at once, with copies of all
// the exchange needs, and read by everything after.
void Server::Plan(Connection &c)
{
    auto exchange = std::make_shared<Exchange>();
    exchange->arrived = LogStamp();
    exchange->peer = c.peer;
    exchange->body = std::string(c.reader.body());
    exchange->plan =
        HandleRequest(state_, exchange->body, LocalStamp(), rules_.scenario(), random_(),
                      options_.proxy ? Unmatched::Forward : options_.unmatched);
    const bool forward = exchange->plan.delivery == Delivery::Forward;
    if (forward) {
        exchange->plan.proxied.emplace();
        exchange->plan.proxied->to = options_.proxy->name;
    } else {
        exchange->plan.delayMs += options_.delayMs;
    }
    c.exchange = exchange;
    // The received requests answer waits at arrival, a silent rule
    // included; the journal's line waits for what was actually sent.
    if (received_) received_->Add(std::move(exchange));
    if (forward) {
        c.phase = Connection::Phase::Forwarding;
        c.upstream = std::make_unique<Upstream>(*options_.proxy, c.exchange->body, Clock::now());
        if (c.upstream->done()) Forwarded(c);
        return;
    }
    Schedule(c);
}

// The pending plan is replaced by a copy made from the upstream's end: the
// received request keeps the plan it had at arrival.
void Server::Forwarded(Connection &c)
{
    const auto upstream = std::move(c.upstream);
    auto exchange = std::make_shared<Exchange>(*c.exchange);
    exchange->plan = ForwardedPlan(c.exchange->plan, exchange->body, *upstream,
                                   options_.proxy->name, LocalStamp(), random_());
    const UpstreamEnd end = upstream->end();
    if (end != UpstreamEnd::Abandoned) {
        if (recorder_)
            recorder_->Add({exchange->arrived, exchange->body, exchange->plan.fault,
                            end == UpstreamEnd::Answered ? upstream->got() : std::string(),
                            std::string(UpstreamWord(end)), upstream->ms()});
        exchange->plan.delayMs += options_.delayMs;
    }
    c.exchange = std::move(exchange);
    if (end != UpstreamEnd::Abandoned) Schedule(c);
}

void Server::Schedule(Connection &c)
{
    const int delayMs = c.exchange->plan.delayMs;
    if (delayMs > 0) {
        c.phase = Connection::Phase::Delaying;
        c.sendAt = Clock::now() + milliseconds(delayMs);
        c.deadline = c.sendAt + milliseconds(options_.idleMs);
        return;
    }
    Deliver(c);
}

// The plan carried out: its bytes whole or a byte at a time, or instead
// the connection closed, reset or held.
void Server::Deliver(Connection &c)
{
    const auto now = Clock::now();
    const ReplyPlan &plan = c.exchange->plan;
    switch (plan.delivery) {
        case Delivery::Close:
            log_.Line(c.peer + " " + c.summary());
            Close(c);
            return;
        case Delivery::Reset:
            net::SetAbortiveClose(c.fd);
            log_.Line(c.peer + " " + c.summary());
            Journal(c, c.sent);
            net::Close(c.fd);
            c.done = true;
            ++closed_;
            return;
        case Delivery::Silence:
            // Longer than any client waits; the peer's close ends it sooner.
            c.phase = Connection::Phase::Silent;
            c.deadline = now + std::chrono::hours(1);
            log_.Line(c.peer + " " + c.summary() + " held");
            return;
        case Delivery::Send:
            break;
        case Delivery::Forward:
            // Forwarded() replaces the plan before anything is delivered.
            Drop(c, "a forwarded plan delivered before the upstream ended");
            return;
    }
    c.deadline = now + milliseconds(options_.idleMs);
    if (plan.dripMs > 0) {
        c.phase = Connection::Phase::Dripping;
        c.sendAt = now;
        Drip(c);
        return;
    }
    c.phase = Connection::Phase::Writing;
    Write(c);
}

void Server::Drip(Connection &c)
{
    const std::string &out = c.out();
    if (c.sent + 1 == out.size()) Journal(c, out.size());
    const std::ptrdiff_t n = net::Send(c.fd, out.data() + c.sent, 1);
    const int error = n < 0 ? net::LastError() : 0;
    if (n < 0 && !net::WouldBlock(error) && !net::Interrupted(error)) {
        Drop(c, "send failed: " + net::ErrorText(error));
        return;
    }
    if (n == 1) ++c.sent;
    if (c.sent >= out.size()) {
        Write(c);  // logs and closes
        return;
    }
    c.sendAt = Clock::now() + milliseconds(c.exchange->plan.dripMs);
}

void Server::Write(Connection &c)
{
    const std::string &out = c.out();
    if (c.sent < out.size()) Journal(c, out.size());
    while (c.sent < out.size()) {
        const std::ptrdiff_t n = net::Send(c.fd, out.data() + c.sent, out.size() - c.sent);
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
            continue;
        }
        const int error = n < 0 ? net::LastError() : 0;
        if (n < 0 && net::Interrupted(error)) continue;
        if (n < 0 && net::WouldBlock(error)) return;
        Drop(c, "send failed: " + net::ErrorText(error));
        return;
    }
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - c.accepted).count();
    log_.Line(c.peer + " " + c.summary() + " " + std::to_string(us) + "us");
    Close(c);
}

}  // namespace vagent
