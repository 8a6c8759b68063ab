#include "transactions/session_line.h"

#include <algorithm>

#include "transactions/kinds.h"
#include "transactions/text.h"

namespace vpos {
namespace {

int HexDigit(char32_t c)
{
    if (c >= U'0' && c <= U'9') return int(c - U'0');
    if (c >= U'a' && c <= U'f') return int(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return int(c - U'A' + 10);
    return -1;
}

bool NeedsQuotes(std::string_view word)
{
    if (word.empty()) return true;
    for (std::size_t at = 0; at < word.size();) {
        const char32_t c = NextCodePoint(word, &at);
        if (IsSpace(c) || c == U'"' || c == U'#' || IsControl(c)) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> SplitWords(std::string_view line, std::string *error)
{
    std::vector<char32_t> codes;
    for (std::size_t at = 0; at < line.size();) codes.push_back(NextCodePoint(line, &at));

    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const char32_t c = codes[i];
        if (quoted) {
            if (c == U'"') {
                quoted = false;
            } else if (c == U'\\' && i + 1 < codes.size()) {
                const char32_t e = codes[++i];
                if (e == U't') {
                    word += '\t';
                } else if (e == U'n') {
                    word += '\n';
                } else if (e == U'r') {
                    word += '\r';
                } else if (e == U'x' && i + 2 < codes.size() && HexDigit(codes[i + 1]) >= 0 &&
                           HexDigit(codes[i + 2]) >= 0) {
                    AppendUtf8(char32_t(HexDigit(codes[i + 1]) * 16 + HexDigit(codes[i + 2])),
                               &word);
                    i += 2;
                } else {
                    AppendUtf8(e, &word);  // \" and \\, and any other character as itself
                }
            } else {
                AppendUtf8(c, &word);
            }
            continue;
        }
        if (c == U'#') break;
        if (c == U'"') {
            quoted = true;
            inWord = true;
        } else if (IsSpace(c)) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            AppendUtf8(c, &word);
            inWord = true;
        }
    }
    if (quoted) {
        *error = "unterminated quote";
        return {};
    }
    if (inWord) words.push_back(word);
    return words;
}

std::string QuoteWord(std::string_view word)
{
    if (!NeedsQuotes(word)) return std::string(word);
    std::string out = "\"";
    for (std::size_t at = 0; at < word.size();) {
        const char32_t c = NextCodePoint(word, &at);
        if (c == U'"' || c == U'\\') {
            out += '\\';
            out += char(c);
        } else if (c == U'\t') {
            out += "\\t";
        } else if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\r') {
            out += "\\r";
        } else if (IsControl(c) && c < 0x100) {
            out += "\\x" + Hex(std::string(1, char(c)));
        } else {
            AppendUtf8(c, &out);
        }
    }
    return out + '"';
}

std::string WriteFieldValue(std::string_view text)
{
    return text == kLastApproval || text.starts_with("@@") ? '@' + std::string(text)
                                                           : std::string(text);
}

std::optional<std::string> ReadFieldValue(std::string_view written)
{
    if (written == kLastApproval) return std::nullopt;
    return std::string(written.starts_with("@@") ? written.substr(1) : written);
}

bool BatchLine::TakesLastApproval() const
{
    for (const auto &field : fields)
        if (!ReadFieldValue(field.second)) return true;
    return false;
}

bool CheckPort(std::string_view text, std::string *error)
{
    const std::optional<std::int64_t> port = ReadPort(text);
    if (port && IsConnectPort(*port)) return true;
    *error = Format("--port takes 1 to 65535, not \"%1\"", {text});
    return false;
}

bool ParseBatchWords(const std::vector<std::string> &words, BatchLine *line, std::string *error)
{
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        std::optional<std::string> *option = word == "--expect"     ? &line->expect
                                             : word == "--server"   ? &line->settings.server
                                             : word == "--port"     ? &line->settings.port
                                             : word == "--terminal" ? &line->settings.terminal
                                                                    : nullptr;
        auto refuseNul = [&](std::string_view name, std::string_view value) {
            if (value.find('\0') == std::string_view::npos) return false;
            *error = Format("%1 holds a NUL character, where the library would end the request",
                          {name});
            return true;
        };
        if (option) {
            if (i + 1 >= words.size()) {
                *error = word + " needs a value";
                return false;
            }
            *option = words[++i];
            if (refuseNul(word, **option)) return false;
            if (option == &line->settings.port && !CheckPort(**option, error)) return false;
        } else if (word.starts_with("--")) {
            *error = "unknown option " + word;
            return false;
        } else if (line->kind.empty()) {
            line->kind = word;
        } else {
            const std::size_t eq = word.find('=');
            if (eq == std::string::npos || eq == 0) {
                *error = "expected FIELD=VALUE, got \"" + word + "\"";
                return false;
            }
            if (refuseNul(word.substr(0, eq), word.substr(eq + 1))) return false;
            line->fields.emplace_back(word.substr(0, eq), word.substr(eq + 1));
        }
    }
    if (line->IsTransaction() && !line->settings.IsEmpty()) {
        *error = "--server, --port and --terminal go on a line of their own";
        return false;
    }
    if (!line->IsTransaction() && line->expect) {
        *error = "--expect without a transaction kind";
        return false;
    }
    return true;
}

bool ParseBatchLine(std::string_view text, BatchLine *line, std::string *error)
{
    std::string splitError;
    const std::vector<std::string> words = SplitWords(text, &splitError);
    if (!splitError.empty()) {
        *error = splitError;
        return false;
    }
    return ParseBatchWords(words, line, error);
}

std::string FormatBatchLine(const BatchLine &line)
{
    std::vector<std::string> words;
    if (line.IsTransaction()) {
        words.push_back(line.kind);
        for (const auto &[field, value] : line.fields) words.push_back(field + '=' + QuoteWord(value));
        if (line.expect) {
            words.emplace_back("--expect");
            words.push_back(QuoteWord(*line.expect));
        }
        return Join(words, " ");
    }
    const std::pair<const char *, const std::optional<std::string> *> settings[] = {
        {"--server", &line.settings.server},
        {"--port", &line.settings.port},
        {"--terminal", &line.settings.terminal},
    };
    for (const auto &[name, value] : settings)
        if (*value) {
            words.emplace_back(name);
            words.push_back(QuoteWord(**value));
        }
    return Join(words, " ");
}

std::vector<std::string> BatchFileLines(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::vector<std::string> lines = Split(ValidUtf8(bytes), '\n');
    for (std::string &line : lines)
        if (!line.empty() && line.back() == '\r') line.pop_back();
    return lines;
}

void LastApproval::Note(std::string_view kind, int16_t returnValue,
                        const std::vector<ResultRow> &rows, int line)
{
    const auto draft = TransactionDraft::ForKind(kind);
    if (!draft || !draft->IsApproval()) return;
    Seen seen{std::string(kind), line, returnValue,
              returnValue >= 1 ? RowValue(rows, "result").value_or(std::string()) : std::string()};
    std::string number =
        returnValue >= 1 ? RowValue(rows, "authnum").value_or(std::string()) : std::string();
    number.erase(std::remove(number.begin(), number.end(), '\0'), number.end());
    number = std::string(Trimmed(number));
    if (!number.empty()) {
        number_ = number;
        numbered_ = seen;
        declined_.clear();
        unknown_.reset();
    } else if (!seen.code.empty()) {
        declined_.push_back(seen);
    } else {
        unknown_ = seen;
    }
}

std::string LastApproval::Name(const Seen &seen)
{
    return seen.line > 0 ? Format("the %1 on line %2", {seen.kind, std::to_string(seen.line)})
                         : "the " + seen.kind;
}

std::string LastApproval::Take(std::string *why, std::string *note) const
{
    if (unknown_) {
        *why = Format(
            "@last: %1 got no answer (return value %2), so whether it was approved is "
            "unknown; an older approval is not taken",
            {Name(*unknown_), std::to_string(unknown_->returnValue)});
        return {};
    }
    if (number_.empty()) {
        *why = declined_.empty() ? "@last: no approval before it"
                                 : "@last: no approval before it was answered with a number";
        return {};
    }
    if (note && !declined_.empty()) {
        std::vector<std::string> declined;
        for (const Seen &seen : declined_) declined.push_back(Name(seen) + " (" + seen.code + ")");
        *note = Format("@last is %1, from %2; declined since: %3",
                     {number_, Name(numbered_), Join(declined, ", ")});
    }
    return number_;
}

std::string SessionWriter::Header(const LocalTime &start)
{
    return "# vpos-console session of " + FormatDateTime(start) +
           "; replay: vpos-send --batch FILE\n";
}

std::string SessionWriter::Lines(const SessionTransaction &transaction)
{
    const auto draft = TransactionDraft::ForKind(transaction.kind);
    if (!draft) return {};
    std::string approval = RowValue(transaction.rows, "authnum").value_or(std::string());
    approval.erase(std::remove(approval.begin(), approval.end(), '\0'), approval.end());
    approval = std::string(Trimmed(approval));
    std::string out = Format("# %1 return %2 approval %3",
                           {FormatDateTime(transaction.when),
                            std::to_string(transaction.returnValue),
                            approval.empty() ? std::string("-") : approval});
    if (transaction.returnValue < 0 && !transaction.libraryError.empty()) {
        // Why it failed, kept on the comment's one line whatever it holds.
        std::string said;
        const std::string &error = transaction.libraryError;
        for (std::size_t at = 0; at < error.size();) {
            const char32_t c = NextCodePoint(error, &at);
            AppendUtf8(IsControl(c) || c == 0x2028 || c == 0x2029 ? U' ' : c, &said);
        }
        out += " (" + said + ')';
    }
    out += '\n';

    BatchLine line;
    line.kind = transaction.kind;
    for (const RequestField *field : draft->Fields()) {
        if (!draft->Sends(*field)) continue;
        const std::string id(field->id);
        std::optional<std::string> given;
        for (const auto &[name, text] : transaction.values)
            if (name == id) given = text;
        if (!given) continue;
        const std::string &value = *given;
        if (draft->IsCancel() && field->todayInCancel) {
            // Replay fills it from its own clock, as the window did.
            if (std::find(transaction.clockFilled.begin(), transaction.clockFilled.end(), id) !=
                transaction.clockFilled.end())
                continue;
        } else if (value == draft->Value(id)) {
            continue;
        }
        // Trailing blanks are what the field's fill adds anyway.
        std::string trimmed = value;
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        std::string why;
        const std::string last = last_.Take(&why);
        line.fields.emplace_back(
            id, id == "authnum" && draft->IsCancel() && !last.empty() && trimmed == last
                    ? std::string(kLastApproval)
                    : WriteFieldValue(value));
    }

    const std::optional<std::string> code = RowValue(transaction.rows, "result");
    if (transaction.returnValue < 1 || !code) {
        out += "# no result code, not replayed: " + FormatBatchLine(line) + '\n';
        return out;
    }
    line.expect = *code;

    BatchLine settings;
    const std::optional<std::int64_t> port = ReadPort(transaction.port);
    const std::string portText = port ? std::to_string(*port) : transaction.port;
    if (transaction.server != server_) settings.settings.server = server_ = transaction.server;
    if (portText != port_) settings.settings.port = port_ = portText;
    if (transaction.terminal != terminal_)
        settings.settings.terminal = terminal_ = transaction.terminal;
    if (!settings.settings.IsEmpty()) out += FormatBatchLine(settings) + '\n';
    out += FormatBatchLine(line) + '\n';

    // Only what replay sends can be what its @last refers to.
    last_.Note(transaction.kind, transaction.returnValue, transaction.rows);
    return out;
}

}  // namespace vpos
