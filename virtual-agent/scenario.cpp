/*
 * Parses a JSON scenario into rules and, at run time, picks the rule that answers each request.
 * Parse runs nlohmann's parser first. It then builds a Positions map from JSON pointer to byte
 * offset, so that Checker can give every problem a line and a column. ParseMatch and ParseReply
 * check each rule against the request fields and answer rows of the transaction codes the rule can
 * meet. Errors pile up instead of stopping the parse, are sorted by position, and any one of them
 * makes Parse return nothing. Match walks the rules in file order, decoding through FieldTexts
 * only the request fields a rule asks for, and updates per-rule use counts and per-scenario states
 * that Reset clears.
 */
#include "scenario.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "agent_core.h"
#include "cp949.h"
#include "families.h"

namespace vagent {

namespace {

using nlohmann::json;

// Long patterns only cost compile time and stack; fields are short.
constexpr std::size_t kMaxRegex = 256;

// FaultName and the "fault" lookup in ParseReply both scan this table. A new fault needs an entry
// here, and also in the list of names that ParseReply's error message spells out.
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
    // A new vector is built on each call, in the order of Families() and of each family's kinds.
    std::vector<std::string_view> codes;
    for (const vpos::Family *family : vpos::Families())
        for (const vpos::Kind &kind : family->kinds) codes.push_back(kind.transactionCode);
    return codes;
}

// Only ' ' is dropped, so a trailing tab stays: "AB \t" comes back unchanged.
std::string_view TrimRight(std::string_view s)
{
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Byte offsets of every value in a JSON text, by JSON pointer. The text
// has already parsed, so the scan can be simple.
class Positions {
  public:
    // One scan at construction records every offset; the root value gets the empty pointer "".
    explicit Positions(std::string_view text) : text_(text) { Value("", 0); }

    std::pair<int, int> LineColumn(const std::string &pointer) const
    {
        const auto it = at_.find(pointer);
        return LineColumnOf(it == at_.end() ? 0 : it->second, text_);
    }

    // Columns count characters. For the text "aé", the offset just past "é" gives column 3,
    // because only the lead byte of "é" adds a column. An offset past the end stops at the end of
    // the text.
    static std::pair<int, int> LineColumnOf(std::size_t offset, std::string_view text)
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

  private:
    // Skips exactly the four JSON whitespace characters.
    void Space()
    {
        while (i_ < text_.size() &&
               std::string_view(" \t\r\n").find(text_[i_]) != std::string_view::npos)
            ++i_;
    }

    // A backslash and the character after it are stepped over together, so an escaped quote does
    // not end the string. The character after the backslash is kept as is. On return, i_ is one
    // past the closing quote.
    std::string String()
    {
        std::string out;
        ++i_;  // opening quote
        while (i_ < text_.size() && text_[i_] != '"') {
            if (text_[i_] == '\\' && i_ + 1 < text_.size()) {
                out += text_[i_ + 1];
                i_ += 2;
                continue;
            }
            out += text_[i_++];
        }
        ++i_;
        return out;
    }

    // Applies JSON pointer escaping, so the key "a/b" becomes "a~1b" and "a~b" becomes "a~0b".
    static std::string Escape(const std::string &key)
    {
        std::string out;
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

    // Records where each value starts, then steps over it. Objects and arrays recurse member by
    // member; strings and bare scalars are skipped. The loop shared by objects and arrays returns
    // from inside itself, so for them the scalar code below is never reached.
    void Value(const std::string &pointer, int depth)
    {
        Space();
        // Far deeper than any scenario; the scan stops rather than the stack.
        if (i_ >= text_.size() || depth > kMaxDepth) {
            // Jumping i_ to the end stops the whole scan. Values deeper than the limit, and every
            // value after them, then have no offset and report at 1:1.
            i_ = text_.size();
            return;
        }
        // The offset is that of the value's first character, not of its key.
        at_[pointer] = i_;
        const char c = text_[i_];
        if (c == '{' || c == '[') {
            ++i_;
            for (int index = 0;; ++index) {
                Space();
                if (i_ >= text_.size()) return;
                if (text_[i_] == '}' || text_[i_] == ']') {
                    ++i_;
                    return;
                }
                // A comma is only skipped; the text is known to be valid, so its position needs no
                // check.
                if (text_[i_] == ',') {
                    ++i_;
                    Space();
                }
                if (c == '{') {
                    const std::string key = String();
                    Space();
                    // Valid JSON guarantees the next character is the colon.
                    ++i_;  // colon
                    Value(pointer + "/" + Escape(key), depth + 1);
                } else {
                    Value(pointer + "/" + std::to_string(index), depth + 1);
                }
            }
        }
        if (c == '"') {
            String();
            return;
        }
        // Numbers, true, false and null run up to the next delimiter or blank.
        while (i_ < text_.size() &&
               std::string_view(",]} \t\r\n").find(text_[i_]) == std::string_view::npos)
            ++i_;
    }

    static constexpr int kMaxDepth = 64;

    std::string_view text_;
    std::size_t i_ = 0;
    // Maps each JSON pointer to the byte offset of its value in text_.
    std::map<std::string, std::size_t> at_;
};

// Turns a JSON pointer and a message into a positioned ScenarioError. Integer and Text record an
// error and return nothing on bad input, so callers only skip on an empty result. Both positions_
// and the errors vector must outlive the Checker; in Parse all three are locals.
class Checker {
  public:
    Checker(const Positions &positions, std::vector<ScenarioError> *errors)
        : positions_(positions), errors_(errors)
    {
    }

    void Error(const std::string &pointer, std::string message)
    {
        const auto [line, column] = positions_.LineColumn(pointer);
        errors_->push_back({line, column, std::move(message)});
    }

    // Complains about keys outside the allowed set.
    void Keys(const json &object, const std::string &pointer,
              std::initializer_list<std::string_view> allowed, std::string_view what)
    {
        // Gives one error per unexpected key. Since Positions records values, the error points at
        // the key's value rather than at the key itself.
        for (const auto &[key, value] : object.items())
            if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
                Error(pointer + "/" + key, "unknown " + std::string(what) + " \"" + key + "\"");
    }

    // Both bounds are inclusive. A float such as 1.0 fails is_number_integer and is rejected.
    std::optional<std::int64_t> Integer(const json &value, const std::string &pointer,
                                        std::int64_t min, std::int64_t max)
    {
        if (!value.is_number_integer()) {
            Error(pointer, "expected a whole number");
            return std::nullopt;
        }
        const auto v = value.get<std::int64_t>();
        if (v < min || v > max) {
            Error(pointer,
                  "expected a number from " + std::to_string(min) + " to " + std::to_string(max));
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
    const Positions &positions_;
    std::vector<ScenarioError> *errors_;
};

// Codes a rule can apply to: the one its txcode names exactly, else all.
std::vector<std::string_view> CodesOf(const json &match)
{
    // A txcode that is not a string, or that no known code equals, gives the full list. Later
    // checks then accept a field that any code has.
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
    // For example, "^PCR0.*" gives "PCR0" and "^AB?C" gives "A", because '?' removes the 'B'. '+'
    // keeps its character, since at least one copy must be present. A pattern without '^' gives
    // "", which every text starts with.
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

// Linear scan of the code's request layout.
bool HasRequestField(std::string_view code, std::string_view id)
{
    for (const auto &f : vpos::RequestFieldsFor(code))
        if (f.id == id) return true;
    return false;
}

// Each key of "match" is a request field id, and the shape of its value picks the comparison.
// Entries with an unknown id or a bad shape are reported and left out of the rule.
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
        const std::string at = pointer + "/" + id;
        // The id needs to exist for only one of the codes the rule can meet.
        const bool known = std::any_of(codes.begin(), codes.end(), [&](std::string_view code) {
            return HasRequestField(code, id);
        });
        if (!known) {
            check.Error(at, "unknown request field id \"" + id + "\"" +
                                (codes.size() == 1 ? " for " + std::string(codes[0]) : ""));
            continue;
        }
        ValueMatch m;
        m.field = id;
        if (value.is_string()) {
            // Trailing spaces are trimmed here, as FieldText trims them from request fields, so
            // "AB  " matches a field holding "AB".
            m.text = TrimRight(value.get<std::string>());
        } else if (value.is_object() && value.size() == 1 && value.contains("prefix")) {
            m.kind = ValueMatch::Kind::Prefix;
            if (const auto t = check.Text(value["prefix"], at + "/prefix")) m.text = *t;
        } else if (value.is_object() && value.size() == 1 && value.contains("regex")) {
            m.kind = ValueMatch::Kind::Regex;
            const auto t = check.Text(value["regex"], at + "/regex");
            // The length is checked before compiling, so an overlong pattern is never handed to
            // std::regex.
            if (t && t->size() > kMaxRegex) {
                check.Error(at + "/regex",
                            "a regex has at most " + std::to_string(kMaxRegex) + " characters");
            } else if (t) {
                try {
                    // ECMAScript grammar. A std::regex_error from compiling becomes a positioned
                    // error.
                    m.regex = std::make_shared<const std::regex>(*t, std::regex::ECMAScript);
                    m.regexPrefix = LiteralPrefix(*t);
                } catch (const std::regex_error &e) {
                    check.Error(at + "/regex", std::string("bad regex: ") + e.what());
                }
            }
        } else if (value.is_object() && !value.empty() &&
                   std::all_of(value.items().begin(), value.items().end(), [](const auto &item) {
                       return item.key() == "min" || item.key() == "max";
                   })) {
            m.kind = ValueMatch::Kind::Range;
            // This is eighteen nines, the largest value Number can return, because Number accepts
            // at most 18 digits.
            constexpr std::int64_t kWide = 999999999999999999;
            // A missing "min" or "max" leaves that side of the range open.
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
        // The entry is appended even if a sub-check failed; in that case Parse returns nothing
        // anyway.
        rule->match.push_back(std::move(m));
    }
    // Cheap comparisons first: a regex runs only when they all hold.
    std::stable_partition(rule->match.begin(), rule->match.end(),
                          [](const ValueMatch &m) { return m.kind != ValueMatch::Kind::Regex; });
}

// codes come from the rule's match, so row ids and their widths are checked against the answer
// layouts of only those codes.
void ParseReply(Checker &check, const json &reply, const std::string &pointer,
                const std::vector<std::string_view> &codes, Rule *rule)
{
    if (!reply.is_object()) {
        check.Error(pointer, "\"reply\" must be an object");
        return;
    }
    check.Keys(reply, pointer, {"result", "fields", "delay_ms", "drip_ms", "fault"}, "reply key");
    Reply &r = rule->reply;
    if (reply.contains("result")) {
        const auto t = check.Text(reply["result"], pointer + "/result");
        // Exactly four ASCII digits; "12a4" or "123" is an error.
        if (t && (t->size() != 4 ||
                  !std::all_of(t->begin(), t->end(), [](char c) { return c >= '0' && c <= '9'; })))
            check.Error(pointer + "/result", "a result code is four digits");
        else if (t)
            r.result = *t;
    }
    if (reply.contains("fields")) {
        const json &fields = reply["fields"];
        // After this error the loop walks an empty object, so no row error is added.
        if (!fields.is_object())
            check.Error(pointer + "/fields", "\"fields\" maps row ids to text");
        const json noFields = json::object();
        for (const auto &[id, value] : (fields.is_object() ? fields : noFields).items()) {
            const std::string at = pointer + "/fields/" + id;
            const auto text = check.Text(value, at);
            if (!text) continue;
            // The shortest such row among the codes the rule can meet.
            std::optional<int> room;
            // If a row is 10 bytes in one code's layout and 6 bytes in another's, room is 6. The
            // text must fit every layout the rule can answer.
            for (const auto code : codes)
                if (const auto *layout = vpos::AnswerLayoutFor(code))
                    if (const auto row = vpos::FindRow(*layout, id))
                        room = std::min(room.value_or(row->length), row->length);
            if (!room) {
                check.Error(at, "unknown response row id \"" + id + "\"" +
                                    (codes.size() == 1 ? " for " + std::string(codes[0]) : ""));
                continue;
            }
            // Width is counted in CP949 bytes. Two Hangul syllables count as 4 bytes here, while
            // they take 6 in UTF-8.
            const std::size_t bytes = vpos::Utf8ToCp949(*text).size();
            if (bytes > static_cast<std::size_t>(*room)) {
                check.Error(at, "text of " + std::to_string(bytes) + " bytes is too long for \"" +
                                    id + "\" (" + std::to_string(*room) + " bytes)");
                continue;
            }
            r.fields.emplace_back(id, *text);
        }
    }
    // One hour in milliseconds, the upper bound for both delay ends.
    constexpr std::int64_t kHour = 3600000;
    if (reply.contains("delay_ms")) {
        const json &d = reply["delay_ms"];
        const std::string at = pointer + "/delay_ms";
        if (d.is_object()) {
            check.Keys(d, at, {"min", "max"}, "delay key");
            // "min" defaults to 0 and "max" defaults to min, so {"min": 200} gives a fixed 200 ms.
            // A failed bound is empty, and then no delay is stored.
            const auto lo = d.contains("min") ? check.Integer(d["min"], at + "/min", 0, kHour) : 0;
            const auto hi = d.contains("max") ? check.Integer(d["max"], at + "/max", 0, kHour) : lo;
            if (lo && hi && *lo > *hi) check.Error(at, "\"min\" is above \"max\"");
            if (lo && hi) {
                r.delayMinMs = static_cast<int>(*lo);
                r.delayMaxMs = static_cast<int>(std::max(*lo, *hi));
            }
        } else if (const auto v = check.Integer(d, at, 0, kHour)) {
            // A plain number fixes both ends of the delay.
            r.delayMinMs = r.delayMaxMs = static_cast<int>(*v);
        }
    }
    if (reply.contains("drip_ms"))
        if (const auto v = check.Integer(reply["drip_ms"], pointer + "/drip_ms", 1, 60000))
            r.dripMs = static_cast<int>(*v);
    if (reply.contains("fault")) {
        const auto name = check.Text(reply["fault"], pointer + "/fault");
        // When name is empty, nothing matches and neither branch below runs; Text has already
        // recorded the error.
        const auto *it = std::find_if(std::begin(kFaultNames), std::end(kFaultNames),
                                      [&](const auto &f) { return name && f.second == *name; });
        if (name && it == std::end(kFaultNames))
            check.Error(pointer + "/fault", "unknown fault \"" + *name +
                                                "\" (close, reset, silence, truncate, "
                                                "bad_length, garbage, wrong_txcode)");
        else if (name)
            r.fault = it->first;
    }
}

// A request field as the rule sees it: UTF-8, trailing blanks dropped.
std::string FieldText(std::string_view bytes)
{
    // Pure ASCII is returned as is. Otherwise the text is decoded as CP949, and the raw bytes are
    // kept if strict decoding fails.
    bytes = TrimRight(bytes);
    const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return std::string(bytes);
    return vpos::Cp949ToUtf8Strict(bytes).value_or(std::string(bytes));
}

// Leading spaces are allowed, so "   42" gives 42. Signs and embedded blanks give nothing, as does
// empty text, so a blank field never falls in a range. Eighteen digits cannot overflow int64_t.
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

// The request's fields as rules see them, each decoded at most once per
// request and only when a rule asks for it.
class FieldTexts {
  public:
    // The request's kind is chosen by the first two bytes of the body. body_ is only a view, so
    // the body must outlive this object.
    explicit FieldTexts(std::string_view body)
        : body_(body), fields_(vpos::RequestFieldsFor(body.substr(0, 2)))
    {
    }

    // nullptr when the request's kind has no such field.
    const std::string *Find(std::string_view id)
    {
        // A field's offset is the sum of the widths of the fields before it in layout order. Only
        // the first 16 fields can be reached. A field that starts past the end of the body reads
        // as empty, and substr shortens one cut off by the end.
        std::size_t offset = 0;
        for (std::size_t i = 0; i < fields_.size() && i < kMaxFields; ++i) {
            const auto width = static_cast<std::size_t>(fields_[i].width);
            if (fields_[i].id == id) {
                if (!cache_[i])
                    cache_[i] = FieldText(offset >= body_.size() ? std::string_view{}
                                                                 : body_.substr(offset, width));
                return &*cache_[i];
            }
            offset += width;
        }
        if (!fields_.empty()) return nullptr;
        // A code the agent does not know still has its header.
        const std::size_t header = id == vpos::kTransactionCodeField.id ? 0
                                   : id == vpos::kTerminalField.id      ? 1
                                                                        : kMaxFields;
        if (header == kMaxFields) return nullptr;
        if (!cache_[header]) cache_[header] = FieldText(RequestFieldOf(body_, id).value_or(""));
        return &*cache_[header];
    }

  private:
    static constexpr std::size_t kMaxFields = 16;

    std::string_view body_;
    std::span<const vpos::RequestField> fields_;
    // One slot per field index, filled on first use.
    std::array<std::optional<std::string>, kMaxFields> cache_;
};

// A field the request lacks fails every kind of comparison.
bool Matches(const ValueMatch &m, FieldTexts &texts)
{
    const std::string *found = texts.Find(m.field);
    if (!found) return false;
    const std::string &text = *found;
    switch (m.kind) {
        case ValueMatch::Kind::Exact:
            return text == m.text;
        case ValueMatch::Kind::Prefix:
            return text.starts_with(m.text);
        case ValueMatch::Kind::Regex:
            // Both the null check and the cheap prefix test run before regex_search.
            return m.regex && text.starts_with(m.regexPrefix) && std::regex_search(text, *m.regex);
        case ValueMatch::Kind::Range: {
            // Text that is not a plain number never matches a range, however wide.
            const auto v = Number(text);
            return v && (!m.min || *v >= *m.min) && (!m.max || *v <= *m.max);
        }
    }
    return false;
}

}  // namespace

// An empty view for a fault that is not in the table.
std::string_view FaultName(Fault fault)
{
    for (const auto &[f, name] : kFaultNames)
        if (f == fault) return name;
    return {};
}

std::optional<Scenario> Scenario::Parse(std::string_view text, std::vector<ScenarioError> *errors)
{
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error &e) {
        // e.byte is made a zero-based offset by subtracting one, and held at zero.
        const auto [line, column] = Positions::LineColumnOf(e.byte > 0 ? e.byte - 1 : 0, text);
        std::string what = e.what();
        // Keeps the message from "syntax error" on and drops the text before it.
        if (const auto colon = what.find("syntax error"); colon != std::string::npos)
            what = what.substr(colon);
        errors->push_back({line, column, "JSON " + what});
        return std::nullopt;
    } catch (const json::exception &e) {
        // A number out of range and the like: no position to go by.
        errors->push_back({1, 1, std::string("JSON ") + e.what()});
        return std::nullopt;
    }
    // Built only after parsing succeeds, since the Positions scan relies on valid JSON.
    const Positions positions(text);
    Checker check(positions, errors);
    // errors may already hold entries from the caller; only the new ones decide failure and get
    // sorted.
    const std::size_t before = errors->size();
    Scenario scenario;
    if (!doc.is_object() || !doc.contains("rules") || !doc["rules"].is_array()) {
        check.Error("", "a scenario is an object with a \"rules\" array");
        return std::nullopt;
    }
    check.Keys(doc, "", {"rules"}, "key");
    std::set<std::string> names;
    // Every rule is checked even after an error, so one run reports all the problems.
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
        else if (const auto name = check.Text(item["name"], at + "/name"))
            rule.name = *name;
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
            // Defaults to "start", the state Match assumes for a scenario it has no entry for.
            rule.state = "start";
            if (item.contains("state"))
                if (const auto s = check.Text(item["state"], at + "/state")) rule.state = *s;
            if (item.contains("next_state"))
                if (const auto s = check.Text(item["next_state"], at + "/next_state"))
                    rule.nextState = *s;
        } else if (item.contains("state") || item.contains("next_state")) {
            check.Error(at, "\"state\" and \"next_state\" need a \"scenario\"");
        }
        scenario.rules_.push_back(std::move(rule));
    }
    if (errors->size() > before) {
        // A stable sort keeps errors at the same position in the order they were found.
        std::stable_sort(errors->begin() + static_cast<std::ptrdiff_t>(before), errors->end(),
                         [](const ScenarioError &a, const ScenarioError &b) {
                             return std::pair(a.line, a.column) < std::pair(b.line, b.column);
                         });
        return std::nullopt;
    }
    // One use count per rule, indexed like rules_ in Match.
    scenario.used_.assign(scenario.rules_.size(), 0);
    return scenario;
}

// The first rule in file order whose limits, state and field matches all hold wins, and only that
// rule's use count and scenario state change. For example, a rule with "times": 2 answers the
// first two requests that match it, and the third falls through to later rules. The returned
// pointer points into rules_.
const Rule *Scenario::Match(std::string_view body)
{
    if (rules_.empty()) return nullptr;
    FieldTexts texts(body);
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const Rule &rule = rules_[i];
        if (rule.times && used_[i] >= *rule.times) continue;
        if (!rule.scenario.empty()) {
            const auto it = states_.find(rule.scenario);
            std::string_view state = "start";
            if (it != states_.end()) state = it->second;
            if (state != rule.state) continue;
        }
        if (!std::all_of(rule.match.begin(), rule.match.end(),
                         [&](const ValueMatch &m) { return Matches(m, texts); }))
            continue;
        ++used_[i];
        // A rule with a scenario but no next_state leaves the state as it is.
        if (!rule.scenario.empty() && !rule.nextState.empty())
            states_[rule.scenario] = rule.nextState;
        return &rule;
    }
    return nullptr;
}

// Returns every rule to unused and every scenario to "start".
void Scenario::Reset()
{
    std::fill(used_.begin(), used_.end(), 0);
    states_.clear();
}

// One line per error in the form file:line:column: message.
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
    // Binary mode keeps the bytes as they are, so offsets match the file's content.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Line and column 0 mark an error that has no place in the text.
        errors->push_back({0, 0, "cannot read the file"});
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return Scenario::Parse(text.str(), errors);
}

}  // namespace vagent
