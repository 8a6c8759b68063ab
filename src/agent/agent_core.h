// What the agent answers, without any I/O: request body in, response bytes out.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "layout.h"
#include "scenario.h"

namespace vagent {

// Local wall-clock time of the exchange; passed in so answers are repeatable.
struct Stamp {
    int year = 2000;  // four digits
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    std::string Yymmdd() const;
    std::string Yymmddhhmm() const;
};

Stamp LocalStamp();

// Result codes besides "0000".
inline constexpr std::string_view kCodeNoOriginal = "8001";
inline constexpr std::string_view kCodeAlreadyCancelled = "8002";
inline constexpr std::string_view kCodeShortBalance = "8003";
inline constexpr std::string_view kCodeBadAmount = "8004";
// An earn or cancel that would take a balance past the nine digits of its row.
inline constexpr std::string_view kCodePointsOverflow = "8005";
// The agent never declines with these by itself: scenario rules do.
inline constexpr std::string_view kCodeForeignCard = "8006";
inline constexpr std::string_view kCodeTaxOfficeSilent = "8007";
inline constexpr std::string_view kCodePointServerDown = "8008";
inline constexpr std::string_view kCodeOverLimit = "8009";
inline constexpr std::string_view kCodeUnknown = "9999";

struct ResultMessage {
    std::string_view code;
    std::string_view message1;  // UTF-8, as a decline shows it in "메시지1"
    std::string_view meaning;   // English, for the docs
};

// One meaning per code: the agent's own declines and a rule's decline
// that sets no "message1" read from here.
inline constexpr ResultMessage kResultMessages[] = {
    {kCodeNoOriginal, "원거래 없음", "no such approval"},
    {kCodeAlreadyCancelled, "이미 취소된 거래", "already cancelled"},
    {kCodeShortBalance, "잔액 부족", "not enough points"},
    {kCodeBadAmount, "금액 오류", "amount zero, empty or not digits"},
    {kCodePointsOverflow, "포인트 한도 초과", "a point balance would pass 999999999"},
    {kCodeForeignCard, "해외카드 거절", "foreign card refused (scenario rules only)"},
    {kCodeTaxOfficeSilent, "국세청 응답 없음",
     "no answer from the tax office (scenario rules only)"},
    {kCodePointServerDown, "포인트 서버 점검", "point server down (scenario rules only)"},
    {kCodeOverLimit, "한도 초과", "over the limit (scenario rules only)"},
    {kCodeUnknown, "", "unknown transaction code (header only)"},
};

// The "메시지1" of a decline with this code; empty for a code not in the table.
constexpr std::string_view DeclineMessage(std::string_view code)
{
    for (const auto &entry : kResultMessages)
        if (entry.code == code) return entry.message1;
    return {};
}

// Approvals granted and point balances, all in memory.
class AgentState {
  public:
    struct Approval {
        std::string date;        // yyMMdd
        std::string pointType;   // point scheme, empty elsewhere
        std::int64_t value = 0;  // points moved by a point approval
        bool cancelled = false;
    };
    struct Points {
        std::int64_t balance = 0;
        std::int64_t accumulated = 0;
    };

    // Oldest approvals are forgotten beyond this many, so memory stays bounded.
    explicit AgentState(std::size_t maxApprovals = 200000) : maxApprovals_(maxApprovals) {}

    // Records an approval and returns its number (eight digits).
    std::string Grant(std::string_view terminal, std::string_view family, Approval approval);
    // nullptr when unknown.
    Approval *Find(std::string_view terminal, std::string_view family, std::string_view number);
    // Zero for a scheme never earned on; looking stores nothing, so inquiries
    // and declines cannot grow the state. A stored balance counts as used.
    Points PointsOf(std::string_view terminal, std::string_view type);
    // Bounded like the approvals: beyond the limit the least recently used
    // balance is dropped.
    void SetPoints(std::string_view terminal, std::string_view type, Points points);

    std::size_t approvalCount() const { return approvals_.size(); }
    std::size_t balanceCount() const { return points_.size(); }

  private:
    static std::string Key(std::string_view terminal, std::string_view family,
                           std::string_view number);

    std::size_t maxApprovals_;
    std::uint32_t nextNumber_ = 10000001;
    std::unordered_map<std::string, Approval> approvals_;
    std::deque<std::string> order_;
    // Most recently used first; the map points into the list.
    using Balances = std::list<std::pair<std::string, Points>>;
    Balances balances_;
    std::unordered_map<std::string, Balances::iterator> points_;
};

// A request field's bytes by id, header fields included; nullopt when the
// code has no such field. Shorter or empty when the body ends early.
std::optional<std::string_view> RequestFieldOf(std::string_view body, std::string_view id);

// Response bytes (CP949) for one request body.
std::string Answer(AgentState &state, std::string_view request, const Stamp &now);
// The same for a request of a kind already known: what the answer does
// follows from the kind's operation and what it reverses alone.
std::string AnswerKind(AgentState &state, const vpos::Kind &kind, std::string_view request,
                       const Stamp &now);

// Result code, bytes 13-16 of a response; empty when it is shorter.
inline std::string_view ResultCodeOf(std::string_view response)
{
    return response.size() >= 16 ? response.substr(12, 4) : std::string_view{};
}

// Bytes from a peer as one log field: always in double quotes, with `"`,
// `\` and every byte outside printable ASCII escaped, so a field can
// neither split nor join the fields of its line.
std::string QuotedField(std::string_view bytes);

// Bytes as lowercase hex digits, two a byte, and back; nullopt for text
// that is not an even number of hex digits.
std::string HexOf(std::string_view bytes);
std::optional<std::string> BytesOfHex(std::string_view hex);

// How a plan's bytes go out: after its delay, whole or a byte per drip;
// or instead of any bytes, the connection closed, reset or held silent.
// Forward: the request goes to the upstream agent, whose answer makes the
// plan (see proxy.h) before anything is sent.
enum class Delivery { Send, Close, Reset, Silence, Forward };

// What answers a request that no rule matched.
enum class Unmatched {
    Agent,    // the agent's own answer
    Fault,    // no answer: the connection is closed, so a miss shows
    Forward,  // the upstream agent's answer (--proxy)
};

// A plan made by the upstream agent: where the request went, and once it
// is over how long it took, how it ended, and what came back when the
// client was answered otherwise (a fault).
struct Proxied {
    std::string to;      // HOST:PORT as given
    int ms = -1;         // -1 while under way
    std::string result;  // "answered", "no connection", ...; empty while under way
    std::string why;     // the system's reason, when there is one
    std::string got;     // the bytes that came back, when they are not what was sent
};

// What the agent does with one complete request, holding copies of all the
// exchange needs until it ends: the server carries it out, the journal and
// the received requests read it, and none of them looks at the rules again.
// A plan whose bytes come from elsewhere fits the same shape: the bytes are
// filled in before the delivery starts.
struct ReplyPlan {
    std::string frame;     // length field and bytes as sent; empty when none is sent
    // Where the answer's result code sits in `frame`; npos when the frame
    // carries none (nothing is sent, or bytes that are no answer), so that
    // no record names a result that was never sent.
    std::size_t resultAt = std::string::npos;
    std::string response;  // the answer's bytes without the length field
    Delivery delivery = Delivery::Send;
    int delayMs = 0;  // before the first byte
    int dripMs = 0;   // between bytes; 0 sends them at once
    Fault fault = Fault::None;  // the rule's fault, as the log and journal name it
    RuleName rule;              // the rule that matched; null for none
    std::optional<NearMiss> nearMiss;  // with a scenario and no rule matched
    std::optional<Proxied> proxied;    // when the upstream agent was asked
    // Log fields: transaction code and terminal. The result and the rule's
    // part are added by Summary() when a line is written, so no plan holds
    // a copy of a rule's name.
    std::string summary;
};

// The result code among the first `sent` bytes of the plan's frame;
// nullopt when they do not hold all of it.
std::optional<std::string_view> ResultSent(const ReplyPlan &plan, std::size_t sent);

// The plan's log fields once `sent` bytes of its frame went out: the
// result code (`none` when it did not), then the rule that matched or the
// near miss.
std::string Summary(const ReplyPlan &plan, std::size_t sent);

// A request of any length or content gets an answer or a reason in the
// summary; a table that does not hold what the answers need aborts. A
// scenario's first matching rule shapes the reply; one that declines or sends
// no answer leaves approvals and balances as they were. random picks a delay
// within the rule's range and fills a garbage reply.
// A rule's verbatim answer (frame_hex) is sent as it is and leaves the books
// alone too. A request no rule matched is answered as `unmatched` says; to
// be forwarded, its plan has Delivery::Forward and no bytes yet.
ReplyPlan HandleRequest(AgentState &state, std::string_view body, const Stamp &now,
                        Scenario *scenario = nullptr, std::uint64_t random = 0,
                        Unmatched unmatched = Unmatched::Agent);

// The plan of a fault no rule asked for (an upstream that failed): the
// bytes a fault sends are cut from the agent's own answer from a blank
// slate, so the books stay as they were.
ReplyPlan FaultPlan(std::string_view body, Fault fault, const Stamp &now, std::uint64_t random);

// The plan of an answer that came whole from elsewhere (the upstream
// agent), length field included: sent as it is.
ReplyPlan VerbatimPlan(std::string_view body, std::string frame);

}  // namespace vagent
