// Proxy mode: a request no rule answers goes to the upstream agent over
// the wire protocol, framed and bounded as the client library frames and
// bounds its own exchange, on the serving loop without blocking it. Its
// answer goes back unchanged; a failure upstream is answered with the
// fault that shows a client the same failure.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_core.h"
#include "frame.h"
#include "socket.h"
#include "time_budget.h"

namespace vagent {

// Where requests are forwarded: HOST:PORT as given, HOST's addresses
// (looked up once, at start) with PORT, and the library's two budgets.
struct ProxyTarget {
    std::string name;
    std::vector<sockaddr_storage> addresses;
    vpos::TimeBudget budget;
};

// HOST:PORT, HOST a number or a name the system knows (localhost from the
// hosts file), [::1] for IPv6; nullopt with *error.
std::optional<ProxyTarget> ProxyTargetOf(std::string_view text, vpos::TimeBudget budget,
                                         std::string *error);

// Whether forwarding would reach the agent itself, listening there: every
// request would go round until no descriptor is left.
bool PointsAt(const ProxyTarget &target, const sockaddr_storage &listening);

// How an upstream exchange ended.
enum class UpstreamEnd {
    Answered,         // a whole frame came back
    NoConnection,     // refused, unreachable, no socket to be had
    ConnectTimedOut,  // no connection within the connect budget
    NotSent,          // the request not sent in full: an error, or the budget
    NoAnswer,         // nothing back within the response budget
    Incomplete,       // part of a frame within it: a slow drip
    Closed,           // closed before a byte came back
    ClosedMidAnswer,  // closed within the frame
    Reset,            // reset, or another receive error
    BadLength,        // a length field that is not 1..1024 in four digits
    Abandoned,        // the client hung up, or the agent stopped, first
};

// Its word for the journal and the log: "answered", "no connection", ...
std::string_view UpstreamWord(UpstreamEnd end);
// The fault a client is answered with instead (None when answered).
Fault UpstreamFault(UpstreamEnd end);

// One request's exchange with the upstream agent, moved on by the serving
// loop as its socket becomes ready or a budget runs out. One budget covers
// connecting, as in the library; another sending and receiving together.
class Upstream {
  public:
    using Clock = std::chrono::steady_clock;

    Upstream(const ProxyTarget &target, std::string_view body, Clock::time_point now);
    ~Upstream();
    Upstream(const Upstream &) = delete;
    Upstream &operator=(const Upstream &) = delete;

    // What to poll for, on which socket (kNoSocket once over).
    vpos::net::Handle fd() const { return fd_; }
    short events() const;
    // When Step must run even if the poll saw nothing.
    Clock::time_point due() const;
    // Moves on with what the poll saw on fd() (0 for nothing); true once over.
    bool Step(short revents, Clock::time_point now);
    // Ends it now, if it is not over: the client went or the agent stops.
    void Abandon(Clock::time_point now);

    bool done() const { return end_.has_value(); }
    UpstreamEnd end() const { return *end_; }
    int ms() const { return ms_; }
    const std::string &why() const { return why_; }
    // What came back: the whole frame when answered, else what came before the end.
    const std::string &got() const { return got_; }

  private:
    enum class Stage { Connecting, Sending, Receiving };

    void Connect(Clock::time_point now);
    void Connected(Clock::time_point now);
    void Send(Clock::time_point now);
    void Receive(Clock::time_point now);
    void Finish(UpstreamEnd end, Clock::time_point now, std::string why = {});

    const ProxyTarget &target_;
    std::string out_;
    std::size_t sent_ = 0;
    vpos::frame::Reader reader_{vpos::frame::kMaxResponseBody};
    std::string got_;
    vpos::net::Handle fd_ = vpos::net::kNoSocket;
    Stage stage_ = Stage::Connecting;
    std::size_t next_ = 0;  // the next address to try
    int lastError_ = 0;
    Clock::time_point start_;
    Clock::time_point connectBy_;
    Clock::time_point answerBy_;
    Clock::time_point look_;
    std::optional<UpstreamEnd> end_;
    int ms_ = 0;
    std::string why_;
};

// The plan for a forwarded request once its exchange upstream is over: the
// answer as it came, or the fault its end calls for; `pending` is the
// plan that sent it there (its near miss is kept).
ReplyPlan ForwardedPlan(const ReplyPlan &pending, std::string_view body, const Upstream &upstream,
                        const std::string &to, const Stamp &now, std::uint64_t random);

}  // namespace vagent
