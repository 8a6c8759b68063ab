#include "scenario.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "agent_core.h"
#include "cp949.h"
#include "families.h"
#include "frame.h"

namespace vagent {

namespace {

using nlohmann::json;

constexpr std::pair<Fault, std::string_view> kFaultNames[] = {
    {Fault::Close, "close"},
    {Fault::Reset, "reset"},
    {Fault::Silence, "silence"},
    {Fault::Truncate, "truncate"},
    {Fault::BadLength, "bad_length"},
    {Fault::Garbage, "garbage"},
    {Fault::WrongTxcode, "wrong_txcode"},
};

// Every transaction code the agent answers, for checks that have no
// transaction code to go by.
std::vector<std::string_view> KnownCodes()
{
    std::vector<std::string_view> codes;
    for (const vpos::Family *family : vpos::Families())
        for (const vpos::Kind &kind : family->kinds) codes.push_back(kind.transactionCode);
    return codes;
}

std::string_view TrimRight(std::string_view s)
{
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

std::pair<int, int> LineColumnOf(std::size_t offset, std::string_view text)
{
    int line = 1;
    int column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
            ++column;  // count characters, not UTF-8 continuation bytes
        }
    }
    return {line, column};
}

// "/rules/0/match" + "a/b" → "/rules/0/match/a~1b": keys as JSON pointers spell them.
std::string Child(const std::string &pointer, std::string_view key)
{
    std::string out = pointer + "/";
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

std::string Child(const std::string &pointer, std::size_t index)
{
    return pointer + "/" + std::to_string(index);
}

// A key or value in a message, quoted, with control characters escaped so
// that it cannot start a line of its own in the log.
std::string Quoted(std::string_view text)
{
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Where each value of a JSON text starts, by JSON pointer, and where the
// first object or array deeper than kMaxNesting opens. One pass with a
// stack of its own: no recursion however deep the text.
class Outline {
  public:
    // Keeps the offsets of the pointers in wanted, or of every value.
    explicit Outline(std::string_view text, const std::unordered_set<std::string> *wanted = nullptr)
        : text_(text), wanted_(wanted)
    {
        Scan();
    }

    std::optional<std::size_t> tooDeepAt() const { return tooDeepAt_; }

    // 0 for a pointer the text does not have.
    std::size_t OffsetOf(const std::string &pointer) const
    {
        const auto it = at_.find(pointer);
        return it == at_.end() ? 0 : it->second;
    }

  private:
    struct Level {
        bool object;
        std::size_t base;  // length of the container's own pointer
        std::size_t index;
    };

    void Space()
    {
        while (i_ < text_.size() &&
               (text_[i_] == ' ' || text_[i_] == '\t' || text_[i_] == '\r' || text_[i_] == '\n'))
            ++i_;
    }

    unsigned Hex4()
    {
        unsigned v = 0;
        for (int k = 0; k < 4 && i_ < text_.size(); ++k, ++i_) {
            const char c = text_[i_];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
        }
        return v;
    }

    static void AppendUtf8(std::string &out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }

    // A string at i_, decoded as the parser decodes it.
    std::string String()
    {
        std::string out;
        ++i_;  // opening quote
        while (i_ < text_.size() && text_[i_] != '"') {
            if (text_[i_] != '\\') {
                out += text_[i_++];
                continue;
            }
            if (++i_ >= text_.size()) break;
            const char e = text_[i_++];
            switch (e) {
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned cp = Hex4();
                    if (cp >= 0xd800 && cp < 0xdc00 && i_ + 1 < text_.size() && text_[i_] == '\\' &&
                        text_[i_ + 1] == 'u') {
                        i_ += 2;
                        const unsigned low = Hex4();
                        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                    }
                    AppendUtf8(out, cp);
                    break;
                }
                default:
                    out += e;
                    break;  // \" \\ \/
            }
        }
        ++i_;  // closing quote
        return out;
    }

    // Moves to the next member of the container: its key or index joins
    // the pointer. false when the text is not JSON here.
    bool Member(Level &level, std::string &pointer)
    {
        pointer.resize(level.base);
        if (!level.object) {
            pointer = Child(pointer, level.index);
            return true;
        }
        Space();
        if (i_ >= text_.size() || text_[i_] != '"') return false;
        const std::string key = String();
        Space();
        if (i_ >= text_.size() || text_[i_] != ':') return false;
        ++i_;
        pointer = Child(pointer, key);
        return true;
    }

    void Scan()
    {
        std::string pointer;
        std::vector<Level> stack;
        bool afterValue = false;
        for (;;) {
            Space();
            if (i_ >= text_.size()) return;
            const char c = text_[i_];
            if (!afterValue) {
                // A repeated key: the parser keeps the last one.
                if (!wanted_ || wanted_->contains(pointer)) at_.insert_or_assign(pointer, i_);
                if (c == '{' || c == '[') {
                    if (stack.size() >= static_cast<std::size_t>(kMaxNesting)) {
                        tooDeepAt_ = i_;
                        return;
                    }
                    stack.push_back({c == '{', pointer.size(), 0});
                    ++i_;
                    Space();
                    if (i_ < text_.size() && text_[i_] == (c == '{' ? '}' : ']')) {
                        ++i_;
                        pointer.resize(stack.back().base);
                        stack.pop_back();
                        afterValue = true;
                    } else if (!Member(stack.back(), pointer)) {
                        return;
                    }
                    continue;
                }
                const std::size_t from = i_;
                if (c == '"') {
                    String();
                } else {
                    while (i_ < text_.size() &&
                           std::string_view(",]} \t\r\n:{[\"").find(text_[i_]) ==
                               std::string_view::npos)
                        ++i_;
                }
                if (i_ == from) return;
                afterValue = true;
                continue;
            }
            if (stack.empty()) return;
            if (c == ',') {
                ++i_;
                ++stack.back().index;
                if (!Member(stack.back(), pointer)) return;
                afterValue = false;
            } else if (c == '}' || c == ']') {
                ++i_;
                pointer.resize(stack.back().base);
                stack.pop_back();
            } else {
                return;  // not JSON: the parser says where
            }
        }
    }

    std::string_view text_;
    const std::unordered_set<std::string> *wanted_;
    std::size_t i_ = 0;
    std::unordered_map<std::string, std::size_t> at_;
    std::optional<std::size_t> tooDeepAt_;
};

class Checker {
  public:
    Checker(std::string_view text, std::vector<ScenarioError> *errors)
        : text_(text), errors_(errors)
    {
    }

    // Placed by Place(), all in one pass over the text.
    void Error(const std::string &pointer, std::string message)
    {
        unplaced_.emplace_back(errors_->size(), pointer);
        errors_->push_back({1, 1, std::move(message)});
    }

    // Gives every error its line and column. Only the values in error are
    // kept from the outline, so a big file with errors costs no more memory.
    void Place()
    {
        if (unplaced_.empty()) return;
        std::unordered_set<std::string> wanted;
        for (const auto &[index, pointer] : unplaced_) wanted.insert(pointer);
        const Outline outline(text_, &wanted);
        for (const auto &[index, pointer] : unplaced_) {
            const auto [line, column] = LineColumnOf(outline.OffsetOf(pointer), text_);
            (*errors_)[index].line = line;
            (*errors_)[index].column = column;
        }
        unplaced_.clear();
    }

    // Complains about keys outside the allowed set.
    void Keys(const json &object, const std::string &pointer,
              std::initializer_list<std::string_view> allowed, std::string_view what)
    {
        for (const auto &[key, value] : object.items())
            if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
                Error(Child(pointer, key), "unknown " + std::string(what) + " " + Quoted(key));
    }

    std::optional<std::int64_t> Integer(const json &value, const std::string &pointer,
                                        std::int64_t min, std::int64_t max)
    {
        const std::string range =
            "expected a number from " + std::to_string(min) + " to " + std::to_string(max);
        // Past 2^63 the parser holds an unsigned number that would wrap.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(max)) {
            Error(pointer, range);
            return std::nullopt;
        }
        if (!value.is_number_integer()) {
            Error(pointer, value.is_number_float() && std::abs(value.get<double>()) >= 9.2e18
                               ? range
                               : "expected a whole number");
            return std::nullopt;
        }
        const auto v = value.get<std::int64_t>();
        if (v < min || v > max) {
            Error(pointer, range);
            return std::nullopt;
        }
        return v;
    }

    std::optional<std::string> Text(const json &value, const std::string &pointer)
    {
        if (!value.is_string()) {
            Error(pointer, "expected a string");
            return std::nullopt;
        }
        return value.get<std::string>();
    }

  private:
    std::string_view text_;
    std::vector<ScenarioError> *errors_;
    std::vector<std::pair<std::size_t, std::string>> unplaced_;
};

std::optional<std::int64_t> Number(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Codes a rule can apply to: the one its txcode names exactly, else all.
std::vector<std::string_view> CodesOf(const json &match)
{
    if (match.is_object() && match.contains("txcode") && match["txcode"].is_string()) {
        const std::string code = match["txcode"].get<std::string>();
        for (const auto known : KnownCodes())
            if (known == code) return {known};
    }
    return KnownCodes();
}

// The text an anchored pattern must start with ("^PCR0" → "PCR0"), so that
// most requests are turned away without running the regex.
std::string LiteralPrefix(std::string_view pattern)
{
    // An alternative anywhere may start differently.
    if (!pattern.starts_with('^') || pattern.find('|') != std::string_view::npos) return {};
    std::string prefix;
    for (std::size_t i = 1; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (std::string_view(".[]()*+?{}|\\^$").find(c) != std::string_view::npos) {
            // A quantifier makes the character before it optional.
            if ((c == '*' || c == '?' || c == '{') && !prefix.empty()) prefix.pop_back();
            break;
        }
        prefix += c;
    }
    return prefix;
}

bool HasRequestField(std::string_view code, std::string_view id)
{
    return static_cast<bool>(vpos::FindField(vpos::RequestFieldsFor(code), id));
}

std::size_t Characters(std::string_view utf8)
{
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

bool AllDigits(std::string_view text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The code in front of a list entry: "HOB : 현대오일뱅크" → "HOB", "01 현금" → "01".
std::string_view LeadingCode(std::string_view entry)
{
    return entry.substr(0, entry.find_first_of(" :"));
}

// A list entry as the request carries it: cut to the field's width (in
// characters), trailing blanks dropped as for every request field.
std::string WireOf(std::string_view entry, int width)
{
    std::size_t end = 0;
    for (int n = 0; end < entry.size(); ++end)
        if ((static_cast<unsigned char>(entry[end]) & 0xc0) != 0x80 && n++ == width) break;
    return std::string(TrimRight(entry.substr(0, end)));
}

// What an exact value for a list field sends, taken as vpos-send takes it
// (the entry or its leading code) or as the characters sent themselves.
std::optional<std::string> ListWire(const vpos::RequestField &field, std::string_view value)
{
    for (const auto entry : field.entries)
        if (TrimRight(entry) == value || (!value.empty() && LeadingCode(entry) == value))
            return WireOf(entry, field.width);
    for (const auto entry : field.entries)
        if (WireOf(entry, field.width) == value) return std::string(value);
    return std::nullopt;
}

// Why a field can never carry this exact value or prefix; nullopt when it can.
std::optional<std::string> NeverCarried(const vpos::RequestField &field, const ValueMatch &m,
                                        std::string *wire)
{
    const bool exact = m.kind == ValueMatch::Kind::Exact;
    const std::string id = Quoted(field.id);
    const std::string width = std::to_string(field.width);
    if (field.input == vpos::Input::List && exact) {
        if (auto sent = ListWire(field, m.text)) {
            *wire = std::move(*sent);
            return std::nullopt;
        }
        std::string entries;
        for (const auto entry : field.entries)
            entries += (entries.empty() ? "" : ", ") + std::string(LeadingCode(entry)) + " sends " +
                       WireOf(entry, field.width);
        return Quoted(m.text) + " is no entry of " + id + " (" + entries + ")";
    }
    if (field.fill == vpos::Fill::LeftZero && field.input != vpos::Input::List) {
        if (!AllDigits(m.text))
            return id + " is a zero-filled number: " + Quoted(m.text) + " is not digits (write " +
                   (exact ? "\"777\" or {\"min\": 777, \"max\": 777}" : "digits") + ")";
        const std::size_t lead = exact ? std::min(m.text.find_first_not_of('0'), m.text.size()) : 0;
        if (m.text.size() - lead > static_cast<std::size_t>(field.width))
            return Quoted(m.text) + " has more digits than " + id + " holds (" + width + ")";
        return std::nullopt;
    }
    if (Characters(m.text) > static_cast<std::size_t>(field.width))
        return Quoted(m.text) + " is " + std::to_string(Characters(m.text)) +
               " characters, longer than " + id + " (" + width + ")";
    return std::nullopt;
}

// Refuses an exact value or prefix that no kind the rule can meet carries,
// and notes what a list value sends for each kind.
void CheckCarried(Checker &check, const std::vector<std::string_view> &codes, const std::string &at,
                  ValueMatch *m)
{
    if (m->field == vpos::kTransactionCodeField.id && m->kind == ValueMatch::Kind::Exact) {
        const auto known = KnownCodes();
        if (std::find(known.begin(), known.end(), m->text) != known.end()) return;
        const vpos::Kind *named = vpos::FindKind(m->text);
        check.Error(at, "unknown transaction code " + Quoted(m->text) +
                            (named ? " (" + std::string(named->name) + " is " +
                                         std::string(named->transactionCode) + ")"
                                   : " (vpos-send --list shows each kind's code)"));
        return;
    }
    std::vector<const vpos::RequestField *> seen;
    std::optional<std::string> hint;
    bool carried = false;
    for (const auto code : codes) {
        const vpos::RequestField *field =
            vpos::FindField(vpos::RequestFieldsFor(code), m->field).field;
        if (!field || std::find(seen.begin(), seen.end(), field) != seen.end()) continue;
        seen.push_back(field);
        std::string wire;
        auto why = NeverCarried(*field, *m, &wire);
        if (why) {
            if (!hint) hint = std::move(why);
            continue;
        }
        carried = true;
        if (field->input == vpos::Input::List && m->kind == ValueMatch::Kind::Exact) {
            const auto *entries = field->entries.data();
            if (std::none_of(m->listWire.begin(), m->listWire.end(),
                             [&](const auto &w) { return w.first == entries; }))
                m->listWire.emplace_back(entries, std::move(wire));
        }
    }
    if (!carried && hint)
        check.Error(at + (m->kind == ValueMatch::Kind::Prefix ? "/prefix" : ""),
                    "never matches: " + *hint);
}

// The first descriptor's spelling of a field id; empty for none.
std::string_view CanonicalId(std::string_view id)
{
    for (const vpos::Family *family : vpos::Families())
        for (const vpos::Kind &kind : family->kinds)
            if (const auto field = vpos::FindField(kind.request, id)) return field->id;
    return {};
}

void ParseMatch(Checker &check, const json &match, const std::string &pointer, Rule *rule)
{
    if (!match.is_object()) {
        check.Error(pointer, "\"match\" must be an object of field ids");
        return;
    }
    const auto codes = CodesOf(match);
    for (const auto &item : match.items()) {
        const std::string id = item.key();
        const json &value = item.value();
        const std::string at = Child(pointer, id);
        const bool known = std::any_of(codes.begin(), codes.end(), [&](std::string_view code) {
            return HasRequestField(code, id);
        });
        if (!known) {
            check.Error(at, "unknown request field id " + Quoted(id) +
                                (codes.size() == 1 ? " for " + std::string(codes[0]) : ""));
            continue;
        }
        ValueMatch m;
        m.field = id;
        m.key = CanonicalId(id);
        if (value.is_string()) {
            m.text = TrimRight(value.get<std::string>());
            // Leading zeros say nothing about the number: any count of them matches.
            if (AllDigits(m.text))
                m.number = Number(std::string_view(m.text).substr(
                    std::min(m.text.find_first_not_of('0'), m.text.size() - 1)));
            CheckCarried(check, codes, at, &m);
        } else if (value.is_object() && value.size() == 1 && value.contains("prefix")) {
            m.kind = ValueMatch::Kind::Prefix;
            if (const auto t = check.Text(value["prefix"], at + "/prefix")) {
                m.text = *t;
                CheckCarried(check, codes, at, &m);
            }
        } else if (value.is_object() && value.size() == 1 && value.contains("regex")) {
            m.kind = ValueMatch::Kind::Regex;
            const auto t = check.Text(value["regex"], at + "/regex");
            if (t && t->size() > kMaxRegex) {
                check.Error(at + "/regex",
                            "a regex has at most " + std::to_string(kMaxRegex) + " characters");
            } else if (t) {
                // RE2 matches in time linear in the text: no pattern can stall serving.
                RE2::Options options;
                options.set_log_errors(false);
                options.set_max_mem(1 << 20);
                auto regex = std::make_shared<const RE2>(*t, options);
                if (regex->ok()) {
                    m.regex = std::move(regex);
                    m.regexPrefix = LiteralPrefix(*t);
                } else {
                    check.Error(at + "/regex", "bad regex: " + Quoted(regex->error()));
                }
            }
        } else if (value.is_object() && !value.empty() &&
                   std::all_of(value.items().begin(), value.items().end(), [](const auto &item) {
                       return item.key() == "min" || item.key() == "max";
                   })) {
            m.kind = ValueMatch::Kind::Range;
            constexpr std::int64_t kWide = 999999999999999999;
            if (value.contains("min"))
                m.min = check.Integer(value["min"], at + "/min", -kWide, kWide);
            if (value.contains("max"))
                m.max = check.Integer(value["max"], at + "/max", -kWide, kWide);
        } else {
            check.Error(at,
                        "expected a string, {\"prefix\": ...}, {\"regex\": ...} or "
                        "{\"min\": N, \"max\": N}");
            continue;
        }
        rule->match.push_back(std::move(m));
    }
    // Cheap comparisons first: a regex runs only when they all hold.
    std::stable_partition(rule->match.begin(), rule->match.end(),
                          [](const ValueMatch &m) { return m.kind != ValueMatch::Kind::Regex; });
}

// Why a frame is no answer the kind's requests can get, as the client
// library and the console take one; nullopt when it is. With wrong_txcode
// it must start with another code than the kind's answer.
std::optional<std::string> NotAnAnswer(const vpos::Kind &kind, std::string_view frame,
                                       bool wrongTxcode)
{
    const std::size_t header = vpos::frame::kHeaderSize;
    const int length = vpos::frame::ParseLength(frame.substr(0, header));
    if (frame.size() < header || length < 0)
        return "its length field " + Quoted(frame.substr(0, header)) + " is not four digits";
    const std::size_t body = frame.size() - header;
    if (static_cast<std::size_t>(length) != body)
        return "its length field says " + std::to_string(length) + " bytes and " +
               std::to_string(body) + " follow";
    if (body > vpos::frame::kMaxResponseBody)
        return std::to_string(body) + " bytes, more than the " +
               std::to_string(vpos::frame::kMaxResponseBody) + " an answer may have";
    static constexpr vpos::ResponseLayout kHeaderOnly{};
    const auto least = static_cast<std::size_t>(vpos::CoveredBytes(kHeaderOnly));
    if (body < least)
        return std::to_string(body) + " bytes, shorter than the " + std::to_string(least) +
               " of an answer's header";
    const std::string_view code = frame.substr(header, kind.responseTransactionCode.size());
    const std::string expected(kind.responseTransactionCode);
    if (!wrongTxcode && code != kind.responseTransactionCode)
        return "it starts with " + Quoted(code) + ", not the " + Quoted(expected) + " that answers " +
               std::string(kind.transactionCode) + " (a code nobody expects goes with \"fault\": "
               "\"wrong_txcode\")";
    if (wrongTxcode && code == kind.responseTransactionCode)
        return "it starts with " + Quoted(expected) + ", the code that answers " +
               std::string(kind.transactionCode) + ", yet \"fault\" says \"wrong_txcode\"";
    return std::nullopt;
}

// "frame_hex": a verbatim answer, refused unless it is an answer of the
// kind the rule's exact txcode names; it gives every byte, so nothing else
// may shape them.
void ParseFrameHex(Checker &check, const json &reply, const std::string &pointer,
                   const std::vector<std::string_view> &codes, Reply *r)
{
    const std::string at = pointer + "/frame_hex";
    const auto text = check.Text(reply["frame_hex"], at);
    if (!text) return;
    const auto frame = BytesOfHex(*text);
    if (!frame) {
        check.Error(at, "frame_hex is hex digits, two a byte");
        return;
    }
    const vpos::Kind *kind =
        codes.size() == 1 ? vpos::FindKindByTransactionCode(codes.front()) : nullptr;
    if (!kind) {
        check.Error(at, "frame_hex needs an exact \"txcode\" in \"match\": the kind it answers");
        return;
    }
    if (reply.contains("result") || reply.contains("fields")) {
        check.Error(at, "frame_hex gives every byte: no \"result\" or \"fields\" beside it");
        return;
    }
    if (r->fault != Fault::None && r->fault != Fault::WrongTxcode) {
        check.Error(at, "frame_hex is sent as it is: no \"fault\" beside it but \"wrong_txcode\"");
        return;
    }
    if (const auto why = NotAnAnswer(*kind, *frame, r->fault == Fault::WrongTxcode)) {
        check.Error(at, "frame_hex is no answer to " + std::string(kind->transactionCode) + ": " +
                            *why);
        return;
    }
    r->frame = *frame;
}

void ParseReply(Checker &check, const json &reply, const std::string &pointer,
                const std::vector<std::string_view> &codes, Rule *rule)
{
    if (!reply.is_object()) {
        check.Error(pointer, "\"reply\" must be an object");
        return;
    }
    check.Keys(reply, pointer, {"result", "fields", "delay_ms", "drip_ms", "fault", "frame_hex"},
               "reply key");
    Reply &r = rule->reply;
    if (reply.contains("result")) {
        const auto t = check.Text(reply["result"], pointer + "/result");
        if (t && (t->size() != 4 ||
                  !std::all_of(t->begin(), t->end(), [](char c) { return c >= '0' && c <= '9'; })))
            check.Error(pointer + "/result", "a result code is four digits");
        else if (t)
            r.result = *t;
    }
    if (reply.contains("fields")) {
        const json &fields = reply["fields"];
        if (!fields.is_object())
            check.Error(pointer + "/fields", "\"fields\" maps row ids to text");
        const json noFields = json::object();
        for (const auto &[id, value] : (fields.is_object() ? fields : noFields).items()) {
            const std::string at = Child(pointer + "/fields", id);
            const auto text = check.Text(value, at);
            if (!text) continue;
            // The shortest such row among the codes the rule can meet.
            std::optional<int> room;
            for (const auto code : codes)
                if (const auto *layout = vpos::AnswerLayoutFor(code))
                    if (const auto row = vpos::FindRow(*layout, id))
                        room = std::min(room.value_or(row->length), row->length);
            if (!room) {
                check.Error(at, "unknown response row id " + Quoted(id) +
                                    (codes.size() == 1 ? " for " + std::string(codes[0]) : ""));
                continue;
            }
            const std::string cp949 = vpos::Utf8ToCp949(*text);
            // The encoder sends '?' for what CP949 has no code for.
            if (vpos::Cp949ToUtf8(cp949) != *text) {
                check.Error(at, "text for " + Quoted(id) +
                                    " holds characters CP949 cannot encode: " + Quoted(*text));
                continue;
            }
            const std::size_t bytes = cp949.size();
            if (bytes > static_cast<std::size_t>(*room)) {
                check.Error(at, "text of " + std::to_string(bytes) + " bytes is too long for " +
                                    Quoted(id) + " (" + std::to_string(*room) + " bytes)");
                continue;
            }
            r.fields.emplace_back(id, *text);
        }
    }
    constexpr std::int64_t kHour = 3600000;
    if (reply.contains("delay_ms")) {
        const json &d = reply["delay_ms"];
        const std::string at = pointer + "/delay_ms";
        if (d.is_object()) {
            check.Keys(d, at, {"min", "max"}, "delay key");
            const auto lo = d.contains("min") ? check.Integer(d["min"], at + "/min", 0, kHour) : 0;
            const auto hi = d.contains("max") ? check.Integer(d["max"], at + "/max", 0, kHour) : lo;
            if (lo && hi && *lo > *hi) check.Error(at, "\"min\" is above \"max\"");
            if (lo && hi) {
                r.delayMinMs = static_cast<int>(*lo);
                r.delayMaxMs = static_cast<int>(std::max(*lo, *hi));
            }
        } else if (const auto v = check.Integer(d, at, 0, kHour)) {
            r.delayMinMs = r.delayMaxMs = static_cast<int>(*v);
        }
    }
    if (reply.contains("drip_ms"))
        if (const auto v = check.Integer(reply["drip_ms"], pointer + "/drip_ms", 1, 60000))
            r.dripMs = static_cast<int>(*v);
    if (reply.contains("fault")) {
        const auto name = check.Text(reply["fault"], pointer + "/fault");
        const auto *it = std::find_if(std::begin(kFaultNames), std::end(kFaultNames),
                                      [&](const auto &f) { return name && f.second == *name; });
        if (name && it == std::end(kFaultNames))
            check.Error(pointer + "/fault", "unknown fault " + Quoted(*name) +
                                                " (close, reset, silence, truncate, "
                                                "bad_length, garbage, wrong_txcode)");
        else if (name)
            r.fault = it->first;
    }
    if (reply.contains("frame_hex")) ParseFrameHex(check, reply, pointer, codes, &r);
}

// A request field as the rule sees it: UTF-8, trailing blanks dropped.
std::string FieldText(std::string_view bytes)
{
    bytes = TrimRight(bytes);
    const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return std::string(bytes);
    return vpos::Cp949ToUtf8Strict(bytes).value_or(std::string(bytes));
}

// The request's fields as rules see them, each decoded at most once per
// request and only when a rule asks for it.
class FieldTexts {
  public:
    explicit FieldTexts(std::string_view body)
        : body_(body), fields_(vpos::RequestFieldsFor(body.substr(0, 2)))
    {
    }

    struct Found {
        const std::string *text = nullptr;  // nullptr when the request's kind has no such field
        const vpos::RequestField *field = nullptr;
        std::size_t index = 0;
    };

    // The field's text as a whole number, read once per request.
    std::optional<std::int64_t> NumberAt(const Found &found)
    {
        if (!numbers_[found.index]) numbers_[found.index] = Number(*found.text);
        return *numbers_[found.index];
    }

    // key: a rule's ValueMatch::key, found by address once seen.
    Found Find(std::string_view id, std::string_view key = {})
    {
        const std::size_t count = std::min(fields_.size(), kMaxFields);
        std::size_t i = 0;
        while (i < count &&
               (key.empty() || keys_[i] != key.data() || fields_[i].id.size() != key.size()))
            ++i;
        if (i == count)
            for (i = 0; i < count && fields_[i].id != id; ++i) {
            }
        if (i < count) {
            if (!key.empty()) keys_[i] = key.data();
            if (!cache_[i])
                cache_[i] = FieldText(vpos::FindField(fields_, fields_[i].id).In(body_));
            return {&*cache_[i], &fields_[i], i};
        }
        if (!fields_.empty()) return {};
        // A code the agent does not know still has its header.
        const std::size_t header = id == vpos::kTransactionCodeField.id ? 0
                                   : id == vpos::kTerminalField.id      ? 1
                                                                        : kMaxFields;
        if (header == kMaxFields) return {};
        if (!cache_[header]) cache_[header] = FieldText(RequestFieldOf(body_, id).value_or(""));
        return {&*cache_[header],
                header == 0 ? &vpos::kTransactionCodeField : &vpos::kTerminalField, header};
    }

  private:
    static constexpr std::size_t kMaxFields = 16;

    std::string_view body_;
    std::span<const vpos::RequestField> fields_;
    std::array<std::optional<std::string>, kMaxFields> cache_;
    std::array<std::optional<std::optional<std::int64_t>>, kMaxFields> numbers_;
    std::array<const char *, kMaxFields> keys_{};
};

bool Matches(const ValueMatch &m, FieldTexts &texts)
{
    const auto found = texts.Find(m.field, m.key);
    if (!found.text) return false;
    const std::string &text = *found.text;
    const vpos::RequestField &field = *found.field;
    switch (m.kind) {
        case ValueMatch::Kind::Exact:
            if (field.input == vpos::Input::List) {
                for (const auto &[entries, wire] : m.listWire)
                    if (entries == field.entries.data()) return text == wire;
            } else if (m.number && field.fill == vpos::Fill::LeftZero) {
                return texts.NumberAt(found) == m.number;  // "777" is 000000777
            }
            return text == m.text;
        case ValueMatch::Kind::Prefix:
            return text.starts_with(m.text);
        case ValueMatch::Kind::Regex:
            return m.regex && text.starts_with(m.regexPrefix) && RE2::PartialMatch(text, *m.regex);
        case ValueMatch::Kind::Range: {
            const auto v = texts.NumberAt(found);
            return v && (!m.min || *v >= *m.min) && (!m.max || *v <= *m.max);
        }
    }
    return false;
}

// An exact value a request's field is compared with as text, or nullptr.
const std::string *ExactText(const Rule &rule, const vpos::RequestField &field)
{
    for (const ValueMatch &m : rule.match)
        if (m.kind == ValueMatch::Kind::Exact && m.field == field.id &&
            field.input != vpos::Input::List &&
            !(m.number && field.fill == vpos::Fill::LeftZero))
            return &m.text;
    return nullptr;
}

std::uint32_t IdOf(std::unordered_map<std::string, std::uint32_t> &ids, const std::string *key)
{
    if (!key) return 0;
    return ids.try_emplace(*key, static_cast<std::uint32_t>(ids.size() + 1)).first->second;
}

void IndexRule(const Rule &rule, std::uint32_t at, RuleIndex *index)
{
    const std::string *code = ExactText(rule, vpos::kTransactionCodeField);
    const std::string *terminal = ExactText(rule, vpos::kTerminalField);
    index->txcodeOf.push_back(IdOf(index->txcodeIds, code));
    index->terminalOf.push_back(IdOf(index->terminalIds, terminal));
    if (code && terminal)
        index->byBoth[*code + '\x1f' + *terminal].push_back(at);
    else if (code)
        index->byTxcode[*code].push_back(at);
    else if (terminal)
        index->byTerminal[*terminal].push_back(at);
    else
        index->rest.push_back(at);
}

// The rules a request could match, in file order: the index's lists for
// its transaction code and terminal merged.
class Candidates {
  public:
    static constexpr std::uint32_t kEnd = UINT32_MAX;

    Candidates(const RuleIndex &index, FieldTexts &texts)
    {
        const std::string *code = texts.Find(vpos::kTransactionCodeField.id).text;
        const std::string *terminal = texts.Find(vpos::kTerminalField.id).text;
        auto add = [&](const auto &map, const std::string &key) {
            if (const auto it = map.find(key); it != map.end()) lists_[count_++] = {it->second, 0};
        };
        if (code) add(index.byTxcode, *code);
        if (terminal) add(index.byTerminal, *terminal);
        if (code && terminal) add(index.byBoth, *code + '\x1f' + *terminal);
        if (!index.rest.empty()) lists_[count_++] = {index.rest, 0};
    }

    std::uint32_t Next()
    {
        std::uint32_t next = kEnd;
        Cursor *from = nullptr;
        for (std::size_t k = 0; k < count_; ++k) {
            Cursor &c = lists_[k];
            if (c.at < c.list.size() && c.list[c.at] < next) {
                next = c.list[c.at];
                from = &c;
            }
        }
        if (from) ++from->at;
        return next;
    }

  private:
    struct Cursor {
        std::span<const std::uint32_t> list;
        std::size_t at = 0;
    };
    std::array<Cursor, 4> lists_{};
    std::size_t count_ = 0;
};

}  // namespace

std::string_view FaultName(Fault fault)
{
    for (const auto &[f, name] : kFaultNames)
        if (f == fault) return name;
    return {};
}

std::optional<Scenario> Scenario::Parse(std::string_view text, std::vector<ScenarioError> *errors)
{
    json doc;
    struct TooDeep {};
    try {
        // Refused while parsing: a deep document is never built, copied or freed.
        doc = json::parse(text, [](int depth, json::parse_event_t event, json &) {
            if ((event == json::parse_event_t::object_start ||
                 event == json::parse_event_t::array_start) &&
                depth >= kMaxNesting)
                throw TooDeep{};
            return true;
        });
    } catch (const TooDeep &) {
        static const std::unordered_set<std::string> kNoPointers;
        const auto [line, column] =
            LineColumnOf(Outline(text, &kNoPointers).tooDeepAt().value_or(0), text);
        errors->push_back({line, column,
                           "nested too deep (at most " + std::to_string(kMaxNesting) +
                               " objects and arrays inside each other)"});
        return std::nullopt;
    } catch (const json::parse_error &e) {
        const auto [line, column] = LineColumnOf(e.byte > 0 ? e.byte - 1 : 0, text);
        std::string what = e.what();
        if (const auto colon = what.find("syntax error"); colon != std::string::npos)
            what = what.substr(colon);
        errors->push_back({line, column, "JSON " + what});
        return std::nullopt;
    } catch (const json::exception &e) {
        // A number past what a double holds: the parser names it, not where.
        std::string what = e.what();
        std::size_t offset = 0;
        if (const auto open = what.find('\''), close = what.rfind('\'');
            open != std::string::npos && close > open + 1)
            offset = std::min(text.find(what.substr(open + 1, close - open - 1)), text.size());
        if (const auto bracket = what.find("] "); bracket != std::string::npos)
            what = what.substr(bracket + 2);
        const auto [line, column] = LineColumnOf(offset, text);
        errors->push_back({line, column, "JSON " + what});
        return std::nullopt;
    }
    Checker check(text, errors);
    const std::size_t before = errors->size();
    auto book = std::make_shared<Book>();
    std::vector<Rule> &rules = book->rules;
    if (!doc.is_object() || !doc.contains("rules") || !doc["rules"].is_array()) {
        check.Error("", "a scenario is an object with a \"rules\" array");
        check.Place();
        return std::nullopt;
    }
    if (doc["rules"].size() > kMaxRules) {
        check.Error("/rules", "a scenario has at most " + std::to_string(kMaxRules) + " rules");
        check.Place();
        return std::nullopt;
    }
    check.Keys(doc, "", {"rules"}, "key");
    std::set<std::string> names;
    for (std::size_t i = 0; i < doc["rules"].size(); ++i) {
        const json &item = doc["rules"][i];
        const std::string at = "/rules/" + std::to_string(i);
        if (!item.is_object()) {
            check.Error(at, "a rule is an object");
            continue;
        }
        check.Keys(item, at, {"name", "match", "reply", "times", "scenario", "state", "next_state"},
                   "rule key");
        Rule rule;
        if (!item.contains("name"))
            check.Error(at, "a rule needs a \"name\"");
        else if (auto name = check.Text(item["name"], at + "/name"))
            rule.name = std::make_shared<const std::string>(std::move(*name));
        if (item.contains("match")) ParseMatch(check, item["match"], at + "/match", &rule);
        if (!item.contains("reply"))
            check.Error(at, "a rule needs a \"reply\"");
        else
            ParseReply(check, item["reply"], at + "/reply",
                       CodesOf(item.value("match", json::object())), &rule);
        if (item.contains("times"))
            rule.times = check.Integer(item["times"], at + "/times", 1, 1000000000);
        if (item.contains("scenario")) {
            if (const auto s = check.Text(item["scenario"], at + "/scenario")) rule.scenario = *s;
            rule.state = "start";
            if (item.contains("state"))
                if (const auto s = check.Text(item["state"], at + "/state")) rule.state = *s;
            if (item.contains("next_state"))
                if (const auto s = check.Text(item["next_state"], at + "/next_state"))
                    rule.nextState = *s;
        } else if (item.contains("state") || item.contains("next_state")) {
            check.Error(at, "\"state\" and \"next_state\" need a \"scenario\"");
        }
        rules.push_back(std::move(rule));
    }
    check.Place();
    if (errors->size() > before) {
        std::stable_sort(errors->begin() + static_cast<std::ptrdiff_t>(before), errors->end(),
                         [](const ScenarioError &a, const ScenarioError &b) {
                             return std::pair(a.line, a.column) < std::pair(b.line, b.column);
                         });
        return std::nullopt;
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        book->entries.push_back(static_cast<std::uint32_t>(rules[i].match.size()));
        IndexRule(rules[i], static_cast<std::uint32_t>(i), &book->index);
    }
    Scenario scenario;
    scenario.used_.assign(rules.size(), 0);
    scenario.firstMiss_.assign(rules.size(), 0);
    scenario.tried_.assign(rules.size(), 0);
    scenario.book_ = std::move(book);
    return scenario;
}

const Rule *Scenario::Match(std::string_view body, std::optional<NearMiss> *nearMiss)
{
    const std::vector<Rule> &rules = book_->rules;
    if (rules.empty()) return nullptr;
    FieldTexts texts(body);
    const auto inForce = [&](std::size_t i) {
        const Rule &rule = rules[i];
        if (rule.times && used_[i] >= *rule.times) return false;
        if (rule.scenario.empty()) return true;
        const auto it = states_.find(rule.scenario);
        return (it == states_.end() ? std::string_view("start") : it->second) == rule.state;
    };
    // A new round marks which rules this request tried; at the wrap every
    // mark is cleared so an old one cannot pass for this round's.
    if (++round_ == 0) {
        std::fill(tried_.begin(), tried_.end(), 0);
        round_ = 1;
    }
    Candidates candidates(book_->index, texts);
    for (std::uint32_t i = candidates.Next(); i != Candidates::kEnd; i = candidates.Next()) {
        const Rule &rule = rules[i];
        if (!inForce(i)) continue;
        // Where the rule first failed: the closest rule is looked for from there.
        const auto miss = std::find_if(rule.match.begin(), rule.match.end(),
                                       [&](const ValueMatch &m) { return !Matches(m, texts); });
        firstMiss_[i] = static_cast<std::uint32_t>(miss - rule.match.begin());
        tried_[i] = round_;
        if (miss != rule.match.end()) continue;
        ++used_[i];
        if (!rule.scenario.empty() && !rule.nextState.empty())
            states_[rule.scenario] = rule.nextState;
        return &rule;
    }
    if (!nearMiss) return nullptr;
    // Only now, with no rule matched: the common path pays nothing for it.
    // For a rule tried above, the entries before its first miss held; a rule
    // is dropped as soon as it cannot hold more than the best so far.
    // The most a rule can hold is known from compact arrays alone: its
    // entries less those its indexed values already miss (a tried rule
    // missed one where it stopped), so most rules are passed over unread.
    const RuleIndex &index = book_->index;
    const auto idOf = [&](const std::unordered_map<std::string, std::uint32_t> &ids,
                          std::string_view id) -> std::uint32_t {
        const std::string *text = texts.Find(id).text;
        if (!text) return UINT32_MAX;
        const auto it = ids.find(*text);
        return it == ids.end() ? UINT32_MAX : it->second;
    };
    const std::uint32_t code = idOf(index.txcodeIds, vpos::kTransactionCodeField.id);
    const std::uint32_t terminal = idOf(index.terminalIds, vpos::kTerminalField.id);
    std::size_t best = rules.size();
    std::size_t bestHeld = 0;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const bool tried = tried_[i] == round_;
        const std::size_t known =
            tried ? 1
                  : std::size_t(index.txcodeOf[i] != 0 && index.txcodeOf[i] != code) +
                        std::size_t(index.terminalOf[i] != 0 && index.terminalOf[i] != terminal);
        if (book_->entries[i] <= bestHeld + std::max<std::size_t>(known, 1) || !inForce(i))
            continue;
        const auto &match = rules[i].match;
        std::size_t held = tried ? firstMiss_[i] : 0;
        std::size_t missed = tried ? 1 : 0;
        for (std::size_t k = tried ? held + 1 : 0;
             k < match.size() && match.size() - missed > bestHeld; ++k)
            Matches(match[k], texts) ? ++held : ++missed;
        if (held > bestHeld) {
            best = i;
            bestHeld = held;
        }
    }
    if (best == rules.size()) return nullptr;
    NearMiss near{rules[best].name, {}};
    for (const ValueMatch &m : rules[best].match) {
        if (Matches(m, texts)) continue;
        const auto found = texts.Find(m.field).text;
        near.differs.emplace_back(m.field,
                                  found ? std::optional<std::string>(*found) : std::nullopt);
    }
    *nearMiss = std::move(near);
    return nullptr;
}

void Scenario::Reset()
{
    std::fill(used_.begin(), used_.end(), 0);
    states_.clear();
}

std::string FormatErrors(std::string_view file, const std::vector<ScenarioError> &errors)
{
    std::string out;
    for (const auto &e : errors)
        out += std::string(file) + ":" + std::to_string(e.line) + ":" + std::to_string(e.column) +
               ": " + e.message + "\n";
    return out;
}

std::optional<Scenario> LoadScenarioFile(const std::string &path,
                                         std::vector<ScenarioError> *errors)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        errors->push_back({0, 0, "cannot read the file"});
        return std::nullopt;
    }
    // Read one byte past the limit: a FIFO or a growing file has no size to ask.
    std::string text(kMaxFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) {
        errors->push_back(
            {0, 0, "a scenario file has at most " + std::to_string(kMaxFileBytes >> 20) + " MiB"});
        return std::nullopt;
    }
    return Scenario::Parse(text, errors);
}

}  // namespace vagent
