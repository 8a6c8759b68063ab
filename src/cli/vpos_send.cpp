/*
 * Carries out one vpos-send transaction from its parsed parts. These are an Expectation read from
 * --expect, a Target resolved from command line, file and defaults, and a TransactionDraft
 * prepared from a BatchLine. Run sends the draft's composed request through the loaded library and
 * times the exchange. It then fills a Result whose verdict CheckRows may tighten with per-row
 * expectations. Field and row values that ReadFieldValue does not read as literals are replaced by
 * the lastApproval argument when a line is prepared or checked. The remaining functions turn
 * inputs and results into text: usage, fit warnings, escaped lines, row listings, JSON objects and
 * the --list tables.
 */
#include "cli/vpos_send.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>

#include "cp949.h"
#include "endpoint.h"
#include "link/failure_explanation.h"
#include "link/send_request.h"
#include "transactions/text.h"

namespace vpos::cli {

namespace {

// The failure words --expect takes, two a line under the option's text.
std::string FailureWordList()
{
    // Each failure word is listed with the library return value it stands for. A newline, padded
    // to the usage's description column, goes before every even-indexed item after the first. So
    // a, b, c, d, e print on three lines: "a, b,", "c, d," and "e".
    std::vector<std::string> words;
    for (const FailureWord &word : FailureWords())
        words.push_back(std::string(word.word) + " (" + std::to_string(word.returnValue) + ")");
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += i % 2 == 0 ? ",\n                           " : ", ";
        out += words[i];
    }
    return out;
}

}  // namespace

std::string UsageText()
{
    // Placeholders %1 to %5 come from the agent defaults, the failure word list and TimeBudget's
    // range, so the help text follows those constants.
    return Format(
        "usage: vpos-send [options] KIND [FIELD=VALUE ...]\n"
        "       vpos-send [options] --batch FILE     (FILE - reads standard input)\n"
        "       vpos-send --list [KIND]\n"
        "       vpos-send --help | --version\n"
        "Options:\n"
        "  --server IP              agent address (%1)\n"
        "  --port N                 agent port (%2)\n"
        "  --terminal T             terminal number (PCR0000001); \"\" sends blanks\n"
        "  --expect CODE            result code that passes (0000), or a failure word that\n"
        "                           passes when the library returns that failure:\n"
        "                           %3\n"
        "  --expect-row ROW=TEXT    the answer's row holds TEXT (trailing blanks ignored);\n"
        "                           ROW^=TEXT begins with it, ROW~=RE has a match of the\n"
        "                           RE2 pattern; may be given more than once\n"
        "  --timeout-ms N           connect and response time-outs, in milliseconds\n"
        "                           (%4 to %5)\n"
        "  --connect-timeout-ms N   connect time-out (3000)\n"
        "  --response-timeout-ms N  response time-out (60000)\n"
        "  --json                   JSON Lines: one object per transaction, then a summary\n"
        "  --junit FILE             also write a JUnit XML report\n"
        "  --strict                 refuse a value that does not fit its field\n"
        "  --library PATH           the DorvVirtualDll library to load\n"
        "  --list [KIND]            the kinds, or the fields of one kind\n"
        "Exit status: 0 all passed, 1 a transaction failed, 2 a usage error (nothing sent).\n",
        {kDefaultAgentHost, kDefaultAgentPort, FailureWordList(),
         std::to_string(TimeBudget::kLeastMs), std::to_string(TimeBudget::kMostMs)});
}

bool Expectation::Met(int16_t returnValue, const std::optional<std::string> &code) const
{
    // A failure-word expectation passes only on that exact return value, whatever the response
    // holds. A code expectation also needs a positive return value and a result row equal to the
    // text, so an absent row never passes.
    if (failure) return returnValue == *failure;
    return returnValue >= 1 && code == text;
}

std::optional<Expectation> ReadExpectation(std::string_view text, std::string *error)
{
    Expectation expectation;
    expectation.text = text;
    // Exactly four ASCII digits, such as 0000, make a result code; anything else must be a failure
    // word. The text is kept as written in either case, for messages.
    if (text.size() == 4 && text.find_first_not_of("0123456789") == std::string_view::npos)
        return expectation;
    // The assignment stores the failure's return value, which Met compares against.
    if ((expectation.failure = FailureNamed(text))) return expectation;
    std::vector<std::string> words;
    for (const FailureWord &word : FailureWords()) words.emplace_back(word.word);
    *error = Format("--expect takes a four-digit result code or a failure word (%1), not \"%2\"",
                    {Join(words, ", "), EscapeControls(text)});
    return std::nullopt;
}

Target Resolve(const Settings &commandLine, const Settings &file)
{
    // Each setting falls back on its own. A --port from the command line can combine with a server
    // from the file and the default terminal.
    return {commandLine.server.value_or(file.server.value_or(std::string(kDefaultAgentHost))),
            commandLine.port.value_or(file.port.value_or(std::string(kDefaultAgentPort))),
            commandLine.terminal.value_or(file.terminal.value_or(std::string(kDefaultTerminal)))};
}

std::unique_ptr<TransactionDraft> Prepare(const BatchLine &line, std::string_view lastApproval,
                                          std::string *error)
{
    auto draft = TransactionDraft::ForKind(line.kind);
    if (!draft) {
        *error = Format("unknown kind \"%1\" (one of: %2)",
                      {line.kind, Join(TransactionDraft::KindNames(), ", ")});
        return nullptr;
    }
    // A value that ReadFieldValue yields nothing for is replaced by lastApproval. The first field
    // that Set refuses ends preparation with its error.
    for (const auto &[field, written] : line.fields)
        if (!draft->Set(field, ReadFieldValue(written).value_or(std::string(lastApproval)), error))
            return nullptr;
    return draft;
}

std::vector<std::string> FitWarnings(const TransactionDraft &draft, const BatchLine &line,
                                     std::string_view terminal)
{
    std::vector<std::string> warnings;
    // Builds one warning per value that FitInField finds cut, shifted or not encodable. For
    // example, width 10 with 3 cut and 2 unencodable gives: does not fit its 10 characters: 3 cut;
    // 2 characters have no CP949 form and go out as ?. Encoding trouble alone gives the name and
    // quoted value, a colon, then the count.
    auto check = [&](std::string_view name, std::string_view value, int width) {
        const FieldFit fit = FitInField(value, width);
        if (fit.Fits()) return;
        std::string warning = Format("%1 \"%2\"", {name, EscapeControls(value)});
        if (fit.cut > 0 || fit.shift != 0) {
            warning += Format(" does not fit its %1 characters", {std::to_string(width)});
            if (fit.cut > 0) warning += ": " + std::to_string(fit.cut) + " cut";
            if (fit.shift != 0) warning += "; " + fit.ShiftText();
            // The semicolon separates the width part from the encoding sentence appended below.
            if (fit.unencodable > 0) warning += ';';
        } else {
            warning += ':';
        }
        if (fit.unencodable > 0)
            warning += Format(" %1 characters have no CP949 form and go out as ?",
                            {std::to_string(fit.unencodable)});
        warnings.push_back(warning);
    };
    // The terminal is checked first because it arrives as an argument, not as one of the line's
    // FIELD=VALUE pairs.
    check(kTerminalField.id, terminal, kTerminalField.width);
    for (const auto &[name, written] : line.fields) {
        const std::optional<std::string> value = ReadFieldValue(written);
        for (const RequestField *field : draft.Fields()) {
            // A list or a check box is sent as its code; @last is a number.
            if (field->id != name || !draft.Sends(*field) || field->input != Input::Text || !value)
                continue;
            check(name, *value, field->width);
        }
    }
    return warnings;
}

Result NotSent(std::string_view kind, std::string_view expect, std::string_view why)
{
    Result result;
    result.kind = kind;
    // Marks a line that failed before any exchange, so reports can tell it apart from a failed
    // transaction.
    result.sent = false;
    result.expect = expect;
    result.failure = std::string(why) + "; nothing sent";
    return result;
}

Result Run(LoadedVposLibrary &library, const Target &target, const Expectation &expect,
           const TransactionDraft &draft)
{
    Result result;
    result.kind = draft.KindName();
    result.expect = expect.text;
    result.request = draft.Compose(target.terminal);
    // The CP949 form is kept for the hex dump in reports.
    result.requestBytes = Utf8ToCp949(result.request);

    // Only the SendRequest call is timed, with the monotonic clock; composing and encoding fall
    // outside result.seconds.
    const auto started = std::chrono::steady_clock::now();
    const Transaction transaction =
        SendRequest(library, target.server, target.port, result.request);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.returnValue = transaction.returnValue;
    // A positive return value is read as the response length. With 120 and a 4096-byte buffer,
    // only the first 120 bytes are kept. The min stops a larger value from reading past the
    // buffer.
    if (transaction.returnValue >= 1)
        result.responseBytes = transaction.response.substr(
            0, std::min<std::size_t>(std::size_t(transaction.returnValue),
                                     transaction.response.size()));
    result.rows = transaction.rows;
    result.libraryError = transaction.libraryError;

    // The result row is read even after a failed exchange; Met uses it only when the return value
    // is positive.
    const std::optional<std::string> code = RowValue(result.rows, "result");
    result.passed = expect.Met(result.returnValue, code);
    if (result.passed) return result;
    // Every part from outside (a typed address, the system's words, the
    // agent's bytes) is escaped here, once: the reason is one line wherever
    // it goes.
    if (result.returnValue < 0) {
        // A negative return value is explained from the endpoint, the library's budget, location
        // and load reason, and the library's own error text.
        const ExchangeTarget explained{target.server,        target.port,
                                       library.Budget(),     library.Location(),
                                       library.LoadReason(), result.libraryError};
        result.failure =
            Format("return value %1: %2",
                   {std::to_string(result.returnValue),
                    EscapeControls(ExplainFailure(result.returnValue, explained, Language::English))});
        if (expect.failure)
            result.failure += "; expected " + expect.text + " (" + std::to_string(*expect.failure) + ")";
    } else if (result.returnValue == 0) {
        result.failure = "return value 0: the library answered with no response";
        if (expect.failure) result.failure += "; expected " + expect.text;
    } else if (!code) {
        // The two bytes where a transaction code would be, each as its own character.
        std::string head;
        // Each byte becomes the code point with the same number, so arbitrary bytes still form
        // valid UTF-8 for EscapeControls.
        for (const char c : std::string_view(result.responseBytes).substr(0, 2))
            AppendUtf8(char32_t(static_cast<unsigned char>(c)), &head);
        // A failure-word expectation is quoted bare; a code expectation reads as "result code
        // 0000".
        result.failure = Format("the response \"%1\" has no known layout; expected %2",
                                {EscapeControls(head), (expect.failure ? "" : "result code ") +
                                                           EscapeControls(expect.text)});
    } else {
        result.failure = Format("result code %1, expected %2",
                                {EscapeControls(*code), EscapeControls(expect.text)});
        // message1 is appended only when the response has that row, with its blanks trimmed.
        if (const auto message = RowValue(result.rows, "message1"))
            result.failure += Format(" (message1 \"%1\")", {EscapeControls(Trimmed(*message))});
    }
    return result;
}

namespace {

// A row's text as expectations read it: without the trailing blanks (and
// NULs) its fill adds.
std::string RowTextForCheck(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

std::optional<std::string> CheckRegex(std::string_view pattern)
{
    std::size_t characters = 0;
    // Counts code points, not bytes, so a multibyte character counts once against
    // kMostRegexCharacters. The length check comes before any compile.
    for (std::size_t at = 0; at < pattern.size(); ++characters) NextCodePoint(pattern, &at);
    if (characters > kMostRegexCharacters)
        return Format("its regex is longer than %1 characters",
                      {std::to_string(kMostRegexCharacters)});
    RE2::Options options;
    // Compile errors come back through re.error() instead of RE2's log, so the message can name
    // the option.
    options.set_log_errors(false);
    const RE2 re(pattern, options);
    if (!re.ok()) return "its regex is not RE2 syntax: " + re.error();
    return std::nullopt;
}

}  // namespace

bool CheckRowExpectations(const TransactionDraft &draft, const BatchLine &line, std::string *error)
{
    for (const RowExpectation &row : line.rows) {
        const std::string word = "--expect-row " + EscapeControls(WriteRowExpectation(row));
        // A kind with no response layout has no rows, so any row expectation on it fails here.
        const ResponseLayout *layout = draft.Kind().response;
        if (!layout || !FindRow(*layout, row.row)) {
            std::vector<std::string> ids;
            // The message lists the common header's ids, then the layout's own rows.
            for (const auto &rows : {std::span<const ResponseField>(kCommonResponseHeader),
                                     layout ? layout->rows : std::span<const ResponseField>()})
                for (const ResponseField &each : rows) ids.emplace_back(each.id);
            *error = Format("%1: %2 is answered with no row \"%3\" (its rows: %4)",
                            {word, draft.KindName(), row.row, Join(ids, ", ")});
            return false;
        }
        // Exact and prefix texts need no check before sending; only literal regex patterns are
        // compiled here.
        if (row.form != RowExpectation::Form::Regex) continue;
        const std::optional<std::string> literal = ReadFieldValue(row.text);
        if (!literal) continue;  // a reference: read when the line runs
        if (const auto why = CheckRegex(*literal)) {
            *error = word + ": " + *why;
            return false;
        }
    }
    return true;
}

void CheckRows(const std::vector<RowExpectation> &rows, std::string_view lastApproval,
               Result *result)
{
    std::vector<std::string> failures;
    for (RowExpectation expected : rows) {
        // References are resolved here, as in Prepare, before any comparison.
        expected.text = ReadFieldValue(expected.text).value_or(std::string(lastApproval));
        RowCheck check{expected, std::nullopt, false};
        const std::optional<std::string> got =
            result->returnValue >= 1 ? RowValue(result->rows, expected.row) : std::nullopt;
        std::string why;
        if (got) {
            const std::string text = RowTextForCheck(*got);
            check.got = text;
            switch (expected.form) {
                case RowExpectation::Form::Exact:
                    // Trailing blanks and NULs are trimmed on both sides, so a row of "00  "
                    // equals an expected "00".
                    check.passed = text == RowTextForCheck(expected.text);
                    break;
                case RowExpectation::Form::Prefix:
                    // Only the answer is trimmed here; the expected text is compared as given.
                    check.passed = text.starts_with(expected.text);
                    break;
                case RowExpectation::Form::Regex:
                    // Checked again because a resolved reference never went through
                    // CheckRowExpectations. A bad pattern fails the row and gives the reason.
                    if (const auto bad = CheckRegex(expected.text)) {
                        why = *bad;
                    } else {
                        RE2::Options options;
                        options.set_log_errors(false);
                        // PartialMatch finds a match anywhere in the row; a whole-row match needs
                        // anchors in the pattern.
                        check.passed = RE2::PartialMatch(text, RE2(expected.text, options));
                    }
                    break;
            }
        }
        // Every expectation is recorded, passed or not, so reports can show each one.
        result->checks.push_back(check);
        if (check.passed) continue;
        std::string failure = Format(
            "row %1: expected %2 \"%3\", got ",
            {expected.row, RowExpectation::FormName(expected.form), EscapeControls(expected.text)});
        // The quoted answer, or why there was none: no response at all, or a response lacking that
        // row.
        failure += check.got                 ? '"' + EscapeControls(*check.got) + '"'
                   : result->returnValue < 1 ? std::string("no answer")
                                             : std::string("an answer without that row");
        if (!why.empty()) failure += " (" + why + ")";
        failures.push_back(failure);
    }
    if (failures.empty()) return;
    const std::string rowFailures = Join(failures, "; ");
    // If the transaction itself passed, the row failures become the whole reason. Otherwise they
    // follow its existing reason after a semicolon. Either way the result ends failed.
    result->failure = result->passed ? rowFailures : result->failure + "; " + rowFailures;
    result->passed = false;
}

std::string EscapeControls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = NextCodePoint(text, &at);
        switch (c) {
            case U'\t':
                out += "\\t";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\\':
                out += "\\\\";
                break;
            default:
                if (IsControl(c) || c == 0x2028 || c == 0x2029) {
                    // The code point's high and low byte; below 0x100 only the low byte is
                    // written, as \x.
                    const std::string code{char(c >> 8), char(c & 0xFF)};
                    out += c < 0x100 ? "\\x" + Hex(code.substr(1)) : "\\u" + Hex(code);
                } else {
                    AppendUtf8(c, &out);
                }
        }
    }
    return out;
}

std::string FormatRows(const Result &result)
{
    std::string out;
    // Only the values are escaped, so each row stays a single tab-separated line.
    for (const ResultRow &row : result.rows)
        out += row.label + '\t' + EscapeControls(row.value) + '\n';
    return out;
}

nlohmann::json ToJson(const Result &result, const std::string &file, int line)
{
    nlohmann::json rows = nlohmann::json::object();
    // Starts at index 1, so the first row is left out of this object. Rows are keyed by id, and
    // the JSON library escapes their values.
    for (std::size_t i = 1; i < result.rows.size(); ++i)
        rows[std::string(result.rows[i].id)] = result.rows[i].value;
    // The request appears as composed and as CP949 hex. The response appears decoded from CP949
    // and as hex. A missing result row reads as an empty string.
    nlohmann::json object{
        {"kind", result.kind},
        {"sent", result.sent},
        {"returnValue", result.returnValue},
        {"result", RowValue(result.rows, "result").value_or(std::string())},
        {"expect", result.expect},
        {"passed", result.passed},
        {"rows", rows},
        {"request", result.request},
        {"requestBytes", Hex(result.requestBytes)},
        {"response", Cp949ToUtf8(result.responseBytes)},
        {"responseBytes", Hex(result.responseBytes)},
    };
    // checks, failure, stage and file appear only when there is something to report, so a plain
    // pass stays short.
    if (!result.checks.empty()) {
        nlohmann::json checks = nlohmann::json::array();
        for (const RowCheck &check : result.checks)
            checks.push_back({{"row", check.expected.row},
                              {"form", RowExpectation::FormName(check.expected.form)},
                              {"expected", check.expected.text},
                              {"got", check.got ? nlohmann::json(*check.got) : nlohmann::json()},
                              {"passed", check.passed}});
        object["checks"] = checks;
    }
    if (!result.failure.empty()) object["failure"] = result.failure;
    // A library that cannot say leaves both out rather than guessing.
    if (const std::string stage = LibraryStage(result.libraryError); !stage.empty()) {
        object["stage"] = stage;
        object["libraryError"] = result.libraryError;
    }
    // file and line are written only when a file name is passed in.
    if (!file.empty()) {
        object["file"] = file;
        object["line"] = line;
    }
    return object;
}

std::string ListKinds()
{
    // The codes too: scenario rules match on "txcode", not on the kind's name.
    std::string out = "# kind\ttxcode\tanswered with\n";
    // ForKind is called for every listed name and its result used directly, so each name from
    // KindNames must have a draft.
    for (const std::string &name : TransactionDraft::KindNames()) {
        const auto draft = TransactionDraft::ForKind(name);
        out += name + '\t' + std::string(draft->Kind().transactionCode) + '\t' +
               std::string(draft->Kind().responseTransactionCode) + '\n';
    }
    return out;
}

std::string ListFields(const TransactionDraft &draft)
{
    std::string out = "# id\twidth\tfill\tstart\tentries\tnote\n";
    // Every field of the request in order, the ones no FIELD=VALUE sets too,
    // since a scenario can match on them.
    for (const RequestField &each : draft.Kind().request) {
        const RequestField *field = &each;
        // The start column is the draft's current value. For the transaction-code field it is
        // replaced by the kind's code, and for the terminal field by the field's own start.
        std::string start = draft.Value(field->id);
        std::vector<std::string> notes;
        if (field->input == Input::TransactionCode) {
            start = draft.Kind().transactionCode;
            notes.emplace_back("the kind's transaction code; not settable");
        } else if (field->input == Input::Terminal) {
            start = field->start;
            notes.emplace_back("set by --terminal");
        } else if (field->input == Input::None) {
            notes.emplace_back("always blank; not settable");
        }
        std::vector<std::string> entries;
        // Flag fields list Y and N ahead of any entries of their own.
        if (field->input == Input::Flag) entries = {"Y", "N"};
        for (std::string_view entry : field->entries) entries.emplace_back(entry);
        // todayInCancel is noted only when the draft is a cancel kind.
        if (draft.IsCancel() && field->todayInCancel) notes.emplace_back("today's date");
        if (!draft.Sends(*field)) notes.emplace_back("sent blank by this kind");
        const std::vector<std::string> columns{std::string(field->id),
                                               std::to_string(field->width),
                                               field->fill == Fill::LeftZero ? "zero" : "space",
                                               EscapeControls(start),
                                               EscapeControls(Join(entries, " | ")),
                                               Join(notes, "; ")};
        out += Join(columns, "\t") + '\n';
    }
    return out;
}

}  // namespace vpos::cli
