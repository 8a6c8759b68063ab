// Scenario files: rules that match requests by field id and shape the
// agent's reply (another result, other row texts, a delay, a dripped
// answer, a connection fault), with named states for stories that span
// several requests. Rules are tried in file order; the first match wins.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "layout.h"

namespace re2 {
class RE2;
}

namespace vagent {

// Limits a scenario file is held to, so that no file can exhaust the stack,
// the memory or the serving thread.
inline constexpr int kMaxNesting = 64;                   // objects and arrays inside each other
inline constexpr std::size_t kMaxFileBytes = 32u << 20;  // 32 MiB
inline constexpr std::size_t kMaxRules = 200000;
inline constexpr std::size_t kMaxRegex = 256;  // characters in one pattern

enum class Fault { None, Close, Reset, Silence, Truncate, BadLength, Garbage, WrongTxcode };

// "close", "reset", ...; "" for None.
std::string_view FaultName(Fault fault);

struct ValueMatch {
    enum class Kind { Exact, Prefix, Regex, Range };
    std::string field;  // request field id: txcode, terminal, amount, ...
    // The id as the descriptors spell it, one address per id, so that a
    // request's field is found again by address rather than by text.
    std::string_view key;
    Kind kind = Kind::Exact;
    std::string text;                       // UTF-8, trailing blanks ignored on both sides
    std::shared_ptr<const re2::RE2> regex;  // RE2 syntax: linear time, no backtracking
    std::string regexPrefix;                // literal text a "^..." pattern must start with
    std::optional<std::int64_t> min;
    std::optional<std::int64_t> max;
    // An exact value of digits: a zero-filled field compares by number.
    std::optional<std::int64_t> number;
    // An exact value for a list field, per entry list (the kinds' lists may
    // differ): the characters the entry it names puts on the wire.
    std::vector<std::pair<const std::string_view *, std::string>> listWire;
};

struct Reply {
    std::optional<std::string> result;                        // four digits
    std::vector<std::pair<std::string, std::string>> fields;  // row id, UTF-8 text
    int delayMinMs = 0;
    int delayMaxMs = 0;
    int dripMs = 0;
    Fault fault = Fault::None;
    // frame_hex: a verbatim answer, length field included, sent as it is
    // (a recorded real agent's); empty for none.
    std::string frame;
};

// A rule's name, stored once and shared by everything that names it after
// the rule itself is gone (plans, the journal, the received requests).
using RuleName = std::shared_ptr<const std::string>;

struct Rule {
    RuleName name;
    std::vector<ValueMatch> match;
    std::optional<std::int64_t> times;
    std::string scenario;  // empty: no state
    std::string state;
    std::string nextState;
    Reply reply;
};

// An error refuses the file; a warning names a rule that can match, but
// only requests unlike the ones it seems written for, and refuses nothing.
struct ScenarioError {
    int line = 0;
    int column = 0;
    std::string message;
    bool warning = false;
};

// The rule that came closest to a request no rule matched: the entries of
// its match that did not hold, each with the request's value (nullopt when
// the request's kind has no such field).
struct NearMiss {
    RuleName rule;
    std::vector<std::pair<std::string, std::optional<std::string>>> differs;
};

class Scenario {
  public:
    // Rules from JSON text, or every error found in it; warnings are added
    // either way. A UTF-8 byte order mark is skipped, and positions count
    // from after it.
    static std::optional<Scenario> Parse(std::string_view text, std::vector<ScenarioError> *errors);

    // The first rule that matches the request body, counted as used and
    // moving its scenario on; nullptr when none does. Then, when nearMiss is
    // given, it gets the rule in force that held the most entries (at least
    // one), if any.
    const Rule *Match(std::string_view body, std::optional<NearMiss> *nearMiss = nullptr);

    // Back to the start: every scenario in "start", every count at zero.
    void Reset();

    std::size_t size() const;
    const std::vector<Rule> &rules() const;

    // The rules as parsed, which never change: a reader holds them after
    // they were swapped out, and whoever lets go last frees them.
    struct Book;
    std::shared_ptr<const Book> book() const { return book_; }

  private:
    std::shared_ptr<const Book> book_;
    // What matching has done with them.
    std::vector<std::int64_t> used_;
    std::vector<std::uint32_t> firstMiss_;  // per rule, by the last Match
    std::vector<std::uint32_t> tried_;      // per rule, the Match that last tried it
    std::uint32_t round_ = 0;
    std::map<std::string, std::string, std::less<>> states_;
};

// Rules by what they match exactly, so a request tries only the rules that
// could match it; each list keeps file order.
struct RuleIndex {
    std::unordered_map<std::string, std::vector<std::uint32_t>> byTxcode;    // txcode only
    std::unordered_map<std::string, std::vector<std::uint32_t>> byTerminal;  // terminal only
    std::unordered_map<std::string, std::vector<std::uint32_t>> byBoth;      // txcode, terminal
    std::vector<std::uint32_t> rest;                                        // neither
    // Per rule, the exact txcode and terminal it is indexed by, as small
    // numbers (0: none), so that a search over every rule reads only these.
    std::unordered_map<std::string, std::uint32_t> txcodeIds, terminalIds;
    std::vector<std::uint32_t> txcodeOf, terminalOf;
};

struct Scenario::Book {
    std::vector<Rule> rules;
    std::vector<std::uint32_t> entries;  // per rule, the entries of its match
    RuleIndex index;
};

inline std::size_t Scenario::size() const
{
    return book_->rules.size();
}

inline const std::vector<Rule> &Scenario::rules() const
{
    return book_->rules;
}

// "FILE:LINE:COLUMN: message" lines for --check and the log; a warning's
// message starts with "warning: ".
std::string FormatErrors(std::string_view file, const std::vector<ScenarioError> &errors);

// True when any of them is an error rather than a warning.
bool HasErrors(const std::vector<ScenarioError> &errors);

// A reply's row text (CP949) laid out as the row is: a zero-filled row's
// digits filled with zeros on the left, any other text cut at a whole
// character and filled with blanks, to exactly the row's length.
std::string LayOutRow(const vpos::RowSpan &row, std::string_view cp949);

// Reads and parses a file; errors include one for a file that cannot be read.
std::optional<Scenario> LoadScenarioFile(const std::string &path,
                                         std::vector<ScenarioError> *errors);

}  // namespace vagent
