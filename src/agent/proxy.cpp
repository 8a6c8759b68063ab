/*
 * Forwards a request to an upstream agent without blocking the serving loop. ProxyTargetOf parses
 * HOST:PORT and resolves it once; an Upstream frames the body, starts connecting in its
 * constructor, and moves through connecting, sending and receiving each time the loop calls Step,
 * after a poll on fd() for events() or once due() passes, until Step returns true or Abandon ends
 * it. Finish records the end, the elapsed milliseconds and a reason, and ForwardedPlan turns that
 * into a reply plan, with kEnds giving each end its log word and client fault. Each Upstream keeps
 * a reference to its ProxyTarget, so the target must outlive it.
 */
#include "proxy.h"

#include <algorithm>
#include <cstdlib>

#include "endpoint.h"
#include "net_address.h"

namespace vagent {

namespace net = vpos::net;
using std::chrono::milliseconds;

namespace {

struct EndEntry {
    UpstreamEnd end;
    std::string_view word;
    Fault fault;
};

// A connected client cannot be told "no connection": a failure to reach
// the upstream is a reset at once. Otherwise the client sees what it would
// from that upstream itself: silence for silence, a close, a half frame,
// a bad length field.
constexpr EndEntry kEnds[] = {
    {UpstreamEnd::Answered, "answered", Fault::None},
    {UpstreamEnd::NoConnection, "no connection", Fault::Reset},
    {UpstreamEnd::ConnectTimedOut, "no connection in time", Fault::Reset},
    {UpstreamEnd::NotSent, "request not sent", Fault::Reset},
    {UpstreamEnd::NoAnswer, "no answer in time", Fault::Silence},
    {UpstreamEnd::Incomplete, "incomplete in time", Fault::Silence},
    {UpstreamEnd::Closed, "closed before answering", Fault::Close},
    {UpstreamEnd::ClosedMidAnswer, "closed mid-answer", Fault::Truncate},
    {UpstreamEnd::Reset, "reset", Fault::Reset},
    {UpstreamEnd::BadLength, "bad length field", Fault::BadLength},
    {UpstreamEnd::Abandoned, "abandoned", Fault::None},
};

// A linear search of kEnds; an end with no row aborts the process rather than returning a wrong
// word or fault.
const EndEntry &EntryOf(UpstreamEnd end)
{
    for (const EndEntry &entry : kEnds)
        if (entry.end == end) return entry;
    std::abort();  // a value the table lacks
}

}  // namespace

std::string_view UpstreamWord(UpstreamEnd end)
{
    return EntryOf(end).word;
}

Fault UpstreamFault(UpstreamEnd end)
{
    return EntryOf(end).fault;
}

std::optional<ProxyTarget> ProxyTargetOf(std::string_view text, vpos::TimeBudget budget,
                                         std::string *error)
{
    // The last colon splits, so "[::1]:19011" gives host "[::1]"; a colon at index 0 would leave
    // an empty host.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        *error = "--proxy takes HOST:PORT, not \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    std::string_view host = text.substr(0, colon);
    // Brackets are dropped only in a matching pair: "[::1]" becomes "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const auto port = vpos::ReadPort(text.substr(colon + 1));
    if (!port || !vpos::IsConnectPort(*port)) {
        *error = "--proxy: the port of \"" + std::string(text) + "\" is not 1..65535";
        return std::nullopt;
    }
    // Startup runs before AddressesOf, which resolves through the socket library.
    if (int code = 0; !net::Startup(&code)) {
        *error = "Winsock: " + net::ErrorText(code);
        return std::nullopt;
    }
    ProxyTarget target{std::string(text), {}, budget};
    std::string why;
    // Every resolved address gets the given port; why is only reported when none resulted.
    for (const auto &address : AddressesOf(std::string(host), &why))
        target.addresses.push_back(WithPort(address, static_cast<int>(*port)));
    if (target.addresses.empty()) {
        *error = "--proxy: " + why;
        return std::nullopt;
    }
    return target;
}

bool PointsAt(const ProxyTarget &target, const sockaddr_storage &listening)
{
    for (const sockaddr_storage &address : target.addresses)
        if (Reaches(address, listening)) return true;
    return false;
}

Upstream::Upstream(const ProxyTarget &target, std::string_view body, Clock::time_point now)
    : target_(target),
      start_(now),
      connectBy_(now + milliseconds(target.budget.connectMs))
{
    // The library's framing; a request body is at most 2048 bytes, so its
    // length always fits.
    out_.assign(vpos::frame::kHeaderSize, '0');
    // The header is filled with '0' first, then the length is encoded into it; out_ holds header
    // and body, and sent_ tracks how much has gone.
    vpos::frame::EncodeLength(body.size(), out_.data());
    out_.append(body);
    // Connecting may end the exchange already: every address failing at once, or connecting and
    // sending at once.
    Connect(now);
}

Upstream::~Upstream()
{
    net::Close(fd_);
}

short Upstream::events() const
{
    if (done()) return 0;
    // A connect in progress and a send both wait for writability; only receiving waits to read.
    return stage_ == Stage::Receiving ? POLLIN : POLLOUT;
}

Upstream::Clock::time_point Upstream::due() const
{
    if (done()) return Clock::time_point::max();
    if (stage_ != Stage::Connecting) return answerBy_;
    // While connecting, Step must also run at the next look time when looks are on, to ask about
    // the connect directly.
    return net::ConnectLookMs() > 0 ? std::min(connectBy_, look_) : connectBy_;
}

// The addresses in turn, each connect begun without waiting, all within
// the connect budget; the last failure speaks for them all.
void Upstream::Connect(Clock::time_point now)
{
    // The connect deadline is fixed at construction and covers every address in turn, not each
    // one.
    while (next_ < target_.addresses.size() && now < connectBy_) {
        const sockaddr_storage &address = target_.addresses[next_++];
        int error = 0;
        fd_ = net::OpenStream(address.ss_family, &error);
        // No socket for this family: keep the error and go to the next address.
        if (fd_ == net::kNoSocket) {
            lastError_ = error;
            continue;
        }
        if (::connect(fd_, reinterpret_cast<const sockaddr *>(&address), AddressLength(address)) ==
            0) {
            Connected(now);
            return;
        }
        error = net::LastError();
        // In progress: the socket stays open and Step learns the outcome; the next address is
        // tried only if this one then fails.
        if (net::ConnectPending(error)) {
            stage_ = Stage::Connecting;
            look_ = now + milliseconds(net::ConnectLookMs());
            return;
        }
        lastError_ = error;
        net::Close(fd_);
        fd_ = net::kNoSocket;
    }
    // Out of addresses or time: a passed deadline wins over the last address's error.
    if (now >= connectBy_)
        Finish(UpstreamEnd::ConnectTimedOut, now,
               "no connection within " + std::to_string(target_.budget.connectMs) + " ms");
    else
        Finish(UpstreamEnd::NoConnection, now, net::ErrorText(lastError_));
}

void Upstream::Connected(Clock::time_point now)
{
    stage_ = Stage::Sending;
    // The response budget starts at connection and covers sending and receiving together.
    answerBy_ = now + milliseconds(target_.budget.responseMs);
    Send(now);
}

void Upstream::Send(Clock::time_point now)
{
    while (sent_ < out_.size()) {
        const std::ptrdiff_t n = net::Send(fd_, out_.data() + sent_, out_.size() - sent_);
        if (n > 0) {
            sent_ += static_cast<std::size_t>(n);
            continue;
        }
        const int error = n < 0 ? net::LastError() : 0;
        if (n < 0 && net::Interrupted(error)) continue;
        // Would block: stay in Sending so the poll waits for writability again; a send of zero
        // bytes counts as a failure.
        if (n < 0 && net::WouldBlock(error)) return;
        Finish(UpstreamEnd::NotSent, now, n < 0 ? net::ErrorText(error) : "nothing sent");
        return;
    }
    stage_ = Stage::Receiving;
}

void Upstream::Receive(Clock::time_point now)
{
    // The reader stops at the frame's end or its bad length field, so what
    // is kept is bounded as the library bounds it, whatever is sent.
    char chunk[2048];
    for (;;) {
        const std::ptrdiff_t n = net::Receive(fd_, chunk, sizeof chunk);
        if (n == 0) {
            // Only bytes the reader used are kept, so this tells a close before any frame byte
            // from one inside it.
            Finish(got_.empty() ? UpstreamEnd::Closed : UpstreamEnd::ClosedMidAnswer, now);
            return;
        }
        if (n < 0) {
            const int error = net::LastError();
            if (net::Interrupted(error)) continue;
            // Would block means nothing more for now; Step comes back on the next readable poll or
            // at answerBy_.
            if (!net::WouldBlock(error)) Finish(UpstreamEnd::Reset, now, net::ErrorText(error));
            return;
        }
        std::size_t used = 0;
        const auto status = reader_.Feed({chunk, static_cast<std::size_t>(n)}, &used);
        // Bytes past the frame's end are not appended.
        got_.append(chunk, used);
        if (status == vpos::frame::Reader::Status::BadLength) {
            Finish(UpstreamEnd::BadLength, now);
            return;
        }
        if (status == vpos::frame::Reader::Status::Complete) {
            Finish(UpstreamEnd::Answered, now);
            return;
        }
    }
}

bool Upstream::Step(short revents, Clock::time_point now)
{
    if (done()) return true;
    switch (stage_) {
        case Stage::Connecting: {
            int state = 0;
            int error = 0;
            if (revents & (POLLOUT | POLLERR | POLLHUP)) {
                error = net::PendingError(fd_);
                // A pending error of zero means the connect succeeded.
                state = error == 0 ? 1 : -1;
            } else if (net::ConnectLookMs() > 0 && now >= look_) {
                state = net::ConnectState(fd_, &error);
                look_ = now + milliseconds(net::ConnectLookMs());
            }
            if (state > 0) {
                Connected(now);
            } else if (state < 0) {
                // A failed connect resumes Connect with the next address, under the same connect
                // deadline.
                lastError_ = error;
                net::Close(fd_);
                fd_ = net::kNoSocket;
                Connect(now);
            } else if (now >= connectBy_) {
                Finish(UpstreamEnd::ConnectTimedOut, now,
                       "no connection within " + std::to_string(target_.budget.connectMs) + " ms");
            }
            break;
        }
        case Stage::Sending:
            if (revents & (POLLOUT | POLLERR | POLLHUP)) Send(now);
            // Send may have moved on to Receiving, so the sending timeout is checked only if still
            // sending.
            if (!done() && stage_ == Stage::Sending && now >= answerBy_)
                Finish(UpstreamEnd::NotSent, now,
                       "not sent in full within " + std::to_string(target_.budget.responseMs) +
                           " ms");
            break;
        case Stage::Receiving:
            if (revents & (POLLIN | POLLERR | POLLHUP)) Receive(now);
            // Runs even after Receive, so a reply still short of a whole frame at answerBy_ ends
            // as Incomplete.
            if (!done() && now >= answerBy_)
                Finish(got_.empty() ? UpstreamEnd::NoAnswer : UpstreamEnd::Incomplete, now,
                       "no complete answer within " + std::to_string(target_.budget.responseMs) +
                           " ms");
            break;
    }
    return done();
}

void Upstream::Abandon(Clock::time_point now)
{
    if (!done()) Finish(UpstreamEnd::Abandoned, now);
}

void Upstream::Finish(UpstreamEnd end, Clock::time_point now, std::string why)
{
    end_ = end;
    // Counted from construction, so connecting time is included.
    ms_ = static_cast<int>(std::chrono::duration_cast<milliseconds>(now - start_).count());
    why_ = std::move(why);
    // Anything the upstream sends after its frame is not read.
    net::Close(fd_);
    fd_ = net::kNoSocket;
}

ReplyPlan ForwardedPlan(const ReplyPlan &pending, std::string_view body, const Upstream &upstream,
                        const std::string &to, const Stamp &now, std::uint64_t random)
{
    const UpstreamEnd end = upstream.end();
    // Answered sends the upstream frame verbatim; Abandoned keeps the pending plan; every other
    // end gets its fault from kEnds. end() dereferences the optional, so the upstream must be
    // done.
    ReplyPlan plan = end == UpstreamEnd::Answered ? VerbatimPlan(body, upstream.got())
                     : end == UpstreamEnd::Abandoned
                         ? pending
                         : FaultPlan(body, UpstreamFault(end), now, random);
    plan.nearMiss = pending.nearMiss;
    Proxied proxied{to, upstream.ms(), std::string(UpstreamWord(end)), upstream.why(), {}};
    // An answered frame is already the reply, so got is recorded only for failures.
    if (end != UpstreamEnd::Answered) proxied.got = upstream.got();
    plan.proxied = std::move(proxied);
    return plan;
}

}  // namespace vagent
