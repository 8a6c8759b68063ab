/*
 * Reads and writes the lines of a batch file, and records the answers that the lines' values can
 * refer to. SplitWords and QuoteWord turn a line into words and back. ParseBatchWords and
 * FormatBatchLine turn words into a BatchLine and back, so that parsing a formatted line gives the
 * same line. A field value that begins with "@" is one of three things: "@last", a reference
 * "@LINE.ROW", or literal text escaped with one extra "@". LastApproval and LineAnswers track
 * answers during a run so those values can be filled in. SessionWriter turns a console session's
 * transactions into such lines. It counts every line it returns, so each reference names the right
 * line number, and it notes a transaction only after writing its replayable line.
 */
#include "transactions/session_line.h"

#include <algorithm>

#include "transactions/kinds.h"
#include "transactions/text.h"

namespace vpos {
namespace {

// Gives the value 0 to 15 of a hexadecimal digit in either case, or -1; SplitWords checks both
// digits of \xHH against -1 before combining them.
int HexDigit(char32_t c)
{
    if (c >= U'0' && c <= U'9') return int(c - U'0');
    if (c >= U'a' && c <= U'f') return int(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return int(c - U'A' + 10);
    return -1;
}

// An empty word must be quoted, because unquoted it would vanish on reading; blanks, '"', '#' and
// control characters also force quotes. A backslash alone does not, since outside quotes
// SplitWords takes it literally.
bool NeedsQuotes(std::string_view word)
{
    if (word.empty()) return true;
    for (std::size_t at = 0; at < word.size();) {
        const char32_t c = NextCodePoint(word, &at);
        if (IsSpace(c) || c == U'"' || c == U'#' || IsControl(c)) return true;
    }
    return false;
}

// Only ASCII letters, digits and '_', at least one, so "@1.auth-num" is not read as a reference.
bool IsRowId(std::string_view id)
{
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// A row's text as a value: without the blanks and NULs its fill adds.
std::optional<std::string> RowText(const std::vector<ResultRow> &rows, std::string_view id)
{
    std::optional<std::string> text = RowValue(rows, id);
    if (!text) return std::nullopt;
    // The NULs go before trimming because Trimmed stops at a NUL, which is not a blank; "123456
    // \0\0" thus becomes "123456".
    text->erase(std::remove(text->begin(), text->end(), '\0'), text->end());
    return std::string(Trimmed(*text));
}

}  // namespace

// Decodes the whole line to code points first, so that escapes and quotes are matched per
// character, and any ill-formed byte arrives as U+FFFD. *error is written only on failure.
std::vector<std::string> SplitWords(std::string_view line, std::string *error)
{
    std::vector<char32_t> codes;
    for (std::size_t at = 0; at < line.size();) codes.push_back(NextCodePoint(line, &at));

    std::vector<std::string> words;
    std::string word;
    // inWord is kept apart from word.empty() so that a quoted "" still yields an empty word.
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
        // Outside quotes '#' ends the line even inside a word: a#b gives "a".
        if (c == U'#') break;
        // A quote met inside a word continues that word: ab"c d" gives one word, "abc d".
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

// SplitWords' inverse: a word that needs no quotes is returned as it is. Otherwise it is wrapped
// in quotes, with '"', '\\', tab, LF and CR escaped.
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

std::optional<RowReference> ReadReference(std::string_view written)
{
    if (!written.starts_with('@')) return std::nullopt;
    const std::size_t dot = written.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    // At most nine digits and no leading zero, so "@012.x" and "@.x" are refused, and stoi's
    // largest input, 999999999, fits an int.
    const std::string_view number = written.substr(1, dot - 1);
    // Nine digits at most: a line number, never one that overflows.
    if (number.empty() || number.size() > 9 || number.front() == '0' ||
        number.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const std::string_view row = written.substr(dot + 1);
    if (!IsRowId(row)) return std::nullopt;
    return RowReference{std::stoi(std::string(number)), std::string(row)};
}

std::string WriteReference(int line, std::string_view row)
{
    return '@' + std::to_string(line) + '.' + std::string(row);
}

// Text that would read as "@last", as a reference or as an escape gets one more '@'. The "@@" case
// is needed because ReadFieldValue strips one '@' from any "@@" start: the text "@@x" is written
// "@@@x" and read back as "@@x".
std::string WriteFieldValue(std::string_view text)
{
    return text == kLastApproval || text.starts_with("@@") || ReadReference(text)
               ? '@' + std::string(text)
               : std::string(text);
}

// Text such as "@x", which is neither an escape nor a reference, is its own value.
std::optional<std::string> ReadFieldValue(std::string_view written)
{
    if (written == kLastApproval || ReadReference(written)) return std::nullopt;
    return std::string(written.starts_with("@@") ? written.substr(1) : written);
}

std::string_view RowExpectation::FormName(Form form)
{
    switch (form) {
        case Form::Exact:
            return "exact";
        case Form::Prefix:
            return "prefix";
        case Form::Regex:
            return "regex";
    }
    // Reached only for a value outside the three enumerators.
    return {};
}

// Splits at the first '=', so the text may itself hold '=': "authnum^=12" gives row "authnum",
// form Prefix and text "12".
std::optional<RowExpectation> ReadRowExpectation(std::string_view word, std::string *error)
{
    RowExpectation expectation;
    const std::size_t eq = word.find('=');
    std::string_view row = word.substr(0, eq);
    if (row.ends_with('^')) expectation.form = RowExpectation::Form::Prefix;
    if (row.ends_with('~')) expectation.form = RowExpectation::Form::Regex;
    // The suffix comes off before the row id check, so "^=x" leaves an empty row and is refused;
    // "x^~=y" leaves "x^", which is refused too.
    if (expectation.form != RowExpectation::Form::Exact) row.remove_suffix(1);
    if (eq == std::string_view::npos || !IsRowId(row)) {
        *error =
            Format("--expect-row takes ROW=TEXT, ROW^=PREFIX or ROW~=REGEX, not \"%1\"", {word});
        return std::nullopt;
    }
    expectation.row = row;
    expectation.text = word.substr(eq + 1);
    return expectation;
}

std::string WriteRowExpectation(const RowExpectation &expectation)
{
    // Indexed by the enumerators' order Exact, Prefix, Regex. The text is written as stored;
    // FormatBatchLine quotes the whole word.
    const char *operators[] = {"=", "^=", "~="};
    return expectation.row + operators[int(expectation.form)] + expectation.text;
}

bool BatchLine::TakesLastApproval() const
{
    // Only the exact "@last" counts; the escaped "@@last" is literal text.
    for (const auto &field : fields)
        if (field.second == kLastApproval) return true;
    for (const RowExpectation &row : rows)
        if (row.text == kLastApproval) return true;
    return false;
}

bool BatchLine::TakesReferences() const
{
    for (const auto &field : fields)
        if (ReadReference(field.second)) return true;
    for (const RowExpectation &row : rows)
        if (ReadReference(row.text)) return true;
    return false;
}

bool CheckPort(std::string_view text, std::string *error)
{
    // True only when ReadPort reads the text and IsConnectPort accepts the number; otherwise
    // *error quotes the text.
    const std::optional<std::int64_t> port = ReadPort(text);
    if (port && IsConnectPort(*port)) return true;
    *error = Format("--port takes 1 to 65535, not \"%1\"", {text});
    return false;
}

// Each word is read left to right. The first word that is not an option becomes the kind, and
// every later one must be FIELD=VALUE. Values stay as written: "@last" and references are left for
// the caller to resolve. No words at all give an empty line and true.
bool ParseBatchWords(const std::vector<std::string> &words, BatchLine *line, std::string *error)
{
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        // Picks which of the four one-value options the next word fills. Repeating one overwrites
        // its value, while --expect-row below appends. The value word is taken whatever it holds,
        // even one starting with "--".
        std::optional<std::string> *option = word == "--expect"     ? &line->expect
                                             : word == "--server"   ? &line->settings.server
                                             : word == "--port"     ? &line->settings.port
                                             : word == "--terminal" ? &line->settings.terminal
                                                                    : nullptr;
        // A NUL can reach a value only through the \x00 escape.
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
            // The port is checked here, at parse time.
            if (option == &line->settings.port && !CheckPort(**option, error)) return false;
        } else if (word == "--expect-row") {
            if (i + 1 >= words.size()) {
                *error = word + " needs a value";
                return false;
            }
            const auto expectation = ReadRowExpectation(words[++i], error);
            if (!expectation || refuseNul(word, expectation->text)) return false;
            line->rows.push_back(*expectation);
        } else if (word.starts_with("--")) {
            *error = "unknown option " + word;
            return false;
        } else if (line->kind.empty()) {
            line->kind = word;
        } else {
            const std::size_t eq = word.find('=');
            // An empty name ("=5") is refused, but an empty value ("amount=") is kept.
            if (eq == std::string::npos || eq == 0) {
                *error = "expected FIELD=VALUE, got \"" + word + "\"";
                return false;
            }
            if (refuseNul(word.substr(0, eq), word.substr(eq + 1))) return false;
            line->fields.emplace_back(word.substr(0, eq), word.substr(eq + 1));
        }
    }
    // A line is either a transaction or settings alone, since settings hold for the lines after
    // it.
    if (line->IsTransaction() && !line->settings.IsEmpty()) {
        *error = "--server, --port and --terminal go on a line of their own";
        return false;
    }
    if (!line->IsTransaction() && (line->expect || !line->rows.empty())) {
        *error =
            std::string(line->expect ? "--expect" : "--expect-row") + " without a transaction kind";
        return false;
    }
    return true;
}

bool ParseBatchLine(std::string_view text, BatchLine *line, std::string *error)
{
    // A fresh local error string is used because SplitWords writes one only on failure, so an
    // empty string after the call means success.
    std::string splitError;
    const std::vector<std::string> words = SplitWords(text, &splitError);
    if (!splitError.empty()) {
        *error = splitError;
        return false;
    }
    return ParseBatchWords(words, line, error);
}

// Field names are written bare and only values go through QuoteWord. Amount "a b" becomes
// amount="a b", which SplitWords reads as one word because a quote met inside a word continues
// that word. A line with neither a kind nor settings gives an empty string.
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
        for (const RowExpectation &row : line.rows) {
            words.emplace_back("--expect-row");
            // The whole ROW=TEXT is quoted as one word, as ReadRowExpectation takes it.
            words.push_back(QuoteWord(WriteRowExpectation(row)));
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
    // The byte order mark is valid UTF-8, so it must come off before ValidUtf8, or it would stay
    // at the front of the first word.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    // Lines are split on LF and then lose one trailing CR each: "a\r\nb\n" gives "a", "b" and a
    // final empty line.
    std::vector<std::string> lines = Split(ValidUtf8(bytes), '\n');
    for (std::string &line : lines)
        if (!line.empty() && line.back() == '\r') line.pop_back();
    return lines;
}

void LastApproval::Note(std::string_view kind, int16_t returnValue,
                        const std::vector<ResultRow> &rows, int line)
{
    const auto draft = TransactionDraft::ForKind(kind);
    // Only kinds that TransactionDraft knows as approvals change the state.
    if (!draft || !draft->IsApproval()) return;
    // The result code and approval number are read only when the return value is at least 1;
    // otherwise both are empty and the approval counts as unanswered.
    Seen seen{std::string(kind), line, returnValue,
              returnValue >= 1 ? RowValue(rows, "result").value_or(std::string()) : std::string()};
    std::string number =
        returnValue >= 1 ? RowValue(rows, "authnum").value_or(std::string()) : std::string();
    number.erase(std::remove(number.begin(), number.end(), '\0'), number.end());
    number = std::string(Trimmed(number));
    // Three outcomes. A number makes this the last approval and clears both the declined list and
    // the unanswered one. A code without a number adds to the declined list. Neither replaces any
    // earlier unanswered approval. After 111 is approved and a later approval is declined with
    // "05", Take gives 111 with a note. After a further approval with return value 0, Take gives
    // nothing until one is answered with a number.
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
    // The unanswered case is checked first, so a number is never given past an approval that may
    // have been made.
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
    // The note is written only when the caller asks for one and declined approvals lie between.
    if (note && !declined_.empty()) {
        std::vector<std::string> declined;
        for (const Seen &seen : declined_) declined.push_back(Name(seen) + " (" + seen.code + ")");
        *note = Format("@last is %1, from %2; declined since: %3",
                     {number_, Name(numbered_), Join(declined, ", ")});
    }
    return number_;
}

void LineAnswers::Note(int line, std::string_view kind, int16_t returnValue,
                       const std::vector<ResultRow> &rows)
{
    // A second Note for the same line replaces the first.
    answers_[line] = {std::string(kind), returnValue, rows};
}

std::string LineAnswers::Take(const RowReference &reference, int atLine, std::string *why) const
{
    const std::string named = WriteReference(reference.line, reference.row) + ": ";
    const std::string line = std::to_string(reference.line);
    if (reference.line >= atLine) {
        *why = named + "line " + line + " is not above this line; a reference names an earlier one";
        return {};
    }
    const auto found = answers_.find(reference.line);
    if (found == answers_.end()) {
        *why = named + "line " + line + " holds no transaction that was sent";
        return {};
    }
    const Answer &answer = found->second;
    const std::string which = Format("the %1 on line %2", {answer.kind, line});
    if (answer.returnValue < 1) {
        *why = named + Format("%1 got no answer (return value %2)",
                              {which, std::to_string(answer.returnValue)});
        return {};
    }
    const std::optional<std::string> text = RowText(answer.rows, reference.row);
    if (!text) {
        std::vector<std::string> ids;
        // Lists row ids from the second row on; with fewer than two rows, the message says the
        // answer had no known layout.
        for (std::size_t i = 1; i < answer.rows.size(); ++i) ids.emplace_back(answer.rows[i].id);
        *why = named + (ids.empty() ? which + " was answered in no known layout"
                                    : Format("%1 was answered with no row \"%2\" (its rows: %3)",
                                             {which, reference.row, Join(ids, ", ")}));
        return {};
    }
    // A blank row is refused because an empty string is how Take signals failure to Fill.
    if (text->empty()) {
        *why = named + Format("%1 was answered with %2 blank", {which, reference.row});
        return {};
    }
    return *text;
}

// Fields are filled first, then row expectations, and filling stops at the first failure, with
// *why from Take. Values that are not references, "@last" and "@@" escapes among them, are left as
// they are.
bool LineAnswers::Fill(BatchLine *line, int atLine, std::string *why) const
{
    auto fill = [&](std::string *value) {
        const std::optional<RowReference> reference = ReadReference(*value);
        if (!reference) return true;
        const std::string text = Take(*reference, atLine, why);
        if (text.empty()) return false;
        *value = WriteFieldValue(text);
        return true;
    };
    for (auto &field : line->fields)
        if (!fill(&field.second)) return false;
    for (RowExpectation &row : line->rows)
        if (!fill(&row.text)) return false;
    return true;
}

// Every text the writer returns passes through here, so lines_ stays the count of lines in the
// file so far.
std::string SessionWriter::Counted(std::string text)
{
    lines_ += int(std::count(text.begin(), text.end(), '\n'));
    return text;
}

std::string SessionWriter::Header(const LocalTime &start)
{
    return Counted("# vpos-console session of " + FormatDateTime(start) +
                   "; replay: vpos-send --batch FILE\n");
}

int SessionWriter::LineAnswered(std::string_view number, std::string_view approvalKind) const
{
    // The approval the cancel reverses, then any approval, then a cancel's
    // answer, which repeats the number it cancelled.
    int best = 0;
    int bestRank = -1;
    for (const Written &written : written_) {
        // RowText gives nullopt for an answer without the row, which never equals the number.
        if (RowText(written.rows, "authnum") != number) continue;
        const int rank = written.kind == approvalKind ? 2 : written.approval ? 1 : 0;
        if (rank >= bestRank) {
            best = written.line;
            bestRank = rank;
        }
    }
    return best;
}

std::string SessionWriter::ApprovalValue(const TransactionDraft &draft, std::string_view id,
                                         const std::string &value,
                                         const SessionTransaction &transaction) const
{
    // Trailing blanks are what the field's fill adds anyway.
    const std::string typed(Trimmed(value));
    const std::string_view approvalKind = draft.Kind().reverses->name;
    if (id == "authnum") {
        std::string why;
        // "@last" is preferred when the typed number is what it would give at this point of the
        // replay; otherwise a reference to the line that gave the number is used, and failing both
        // the value is written as text.
        const std::string last = last_.Take(&why);
        if (!last.empty() && typed == last) return std::string(kLastApproval);
        if (const int line = LineAnswered(typed, approvalKind))
            return WriteReference(line, "authnum");
    } else if (id == "authdate" && !typed.empty()) {
        // The date of the approval the number names, as its answer gave it
        // (yyMMddHHmm, of which the field takes yyMMdd).
        std::string number;
        for (const auto &[name, text] : transaction.values)
            if (name == "authnum") number = Trimmed(text);
        const int line = number.empty() ? 0 : LineAnswered(number, approvalKind);
        for (const Written &written : written_)
            if (written.line == line &&
                RowText(written.rows, "authdate").value_or(std::string()).starts_with(typed))
                return WriteReference(line, "authdate");
    }
    // The untrimmed value, escaped where it would read as "@last", a reference or an escape.
    return WriteFieldValue(value);
}

std::string SessionWriter::Lines(const SessionTransaction &transaction)
{
    const auto draft = TransactionDraft::ForKind(transaction.kind);
    // An unknown kind writes and counts nothing.
    if (!draft) return {};
    const std::string approval = RowText(transaction.rows, "authnum").value_or(std::string());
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
            // Control characters and U+2028/U+2029 become spaces, keeping the error on the
            // comment's one line.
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
        // For a cancel's today fields, only a date that the clock filled is left out; one that was
        // typed is kept even if it equals the start value. Any other field equal to its start
        // value is left out, so replay uses the same default.
        if (draft->IsCancel() && field->todayInCancel) {
            // Replay fills it from its own clock, as the window did.
            if (std::find(transaction.clockFilled.begin(), transaction.clockFilled.end(), id) !=
                transaction.clockFilled.end())
                continue;
        } else if (value == draft->Value(id)) {
            continue;
        }
        line.fields.emplace_back(id, draft->IsCancel() && (id == "authnum" || id == "authdate")
                                         ? ApprovalValue(*draft, id, value, transaction)
                                         : WriteFieldValue(value));
    }

    const std::optional<std::string> code = RowValue(transaction.rows, "result");
    // Without a code the transaction is only a comment, and neither last_ nor written_ records it,
    // so nothing written later refers to it.
    if (transaction.returnValue < 1 || !code) {
        out += "# no result code, not replayed: " + FormatBatchLine(line) + '\n';
        return Counted(out);
    }
    line.expect = *code;

    BatchLine settings;
    // The port is compared in the form ReadPort reads it, so a typed " 8080" and "8080" count as
    // the same; an unreadable port is compared as typed.
    const std::optional<std::int64_t> port = ReadPort(transaction.port);
    const std::string portText = port ? std::to_string(*port) : transaction.port;
    // A setting is written only when it differs from the one in force, and the member is updated
    // by the same assignment; the members start at the defaults.
    if (transaction.server != server_) settings.settings.server = server_ = transaction.server;
    if (portText != port_) settings.settings.port = port_ = portText;
    if (transaction.terminal != terminal_)
        settings.settings.terminal = terminal_ = transaction.terminal;
    if (!settings.settings.IsEmpty()) out += FormatBatchLine(settings) + '\n';
    out += FormatBatchLine(line) + '\n';

    // Only what replay sends can be what its @last and references refer to.
    last_.Note(transaction.kind, transaction.returnValue, transaction.rows);
    written_.push_back({lines_ + int(std::count(out.begin(), out.end(), '\n')), transaction.kind,
                        draft->IsApproval(), transaction.rows});
    return Counted(out);
}

}  // namespace vpos
