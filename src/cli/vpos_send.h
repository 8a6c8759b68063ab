// The scripted runner: transactions from words or a batch file, through the
// same composers, library binding and display rules as the window.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/vpos_library.h"
#include "transactions/kinds.h"
#include "transactions/response_rows.h"
#include "transactions/session_line.h"

namespace vpos::cli {

struct Options {
    Settings settings;    // the command line's; they win over a batch file's
    std::string library;  // next to the executable when empty
    std::string expect = "0000";
    std::string batchFile;
    std::string junitFile;
    std::optional<std::string> list;  // --list: empty for the kinds, else a kind
    std::optional<int32_t> connectMs;
    std::optional<int32_t> responseMs;
    bool json = false;
    bool strict = false;
    bool help = false;
    bool version = false;
};

// The settings one transaction goes out with: the command line's, else the
// batch file's last settings line, else the window's defaults.
struct Target {
    std::string server;
    std::string port;
    std::string terminal;
};
Target Resolve(const Settings &commandLine, const Settings &file);

// What passes a transaction: a four-digit result code, or a failure named
// by its word ("no-answer"), which passes when the library returns it.
struct Expectation {
    std::string text = "0000";      // as written
    std::optional<int32_t> failure;  // the return value a failure word names

    bool Met(int16_t returnValue, const std::optional<std::string> &code) const;
};
// Nullopt with a message for anything else, before anything is sent.
std::optional<Expectation> ReadExpectation(std::string_view text, std::string *error);

// One --expect-row of a line, as its answer met it.
struct RowCheck {
    RowExpectation expected;         // its text as it stood for this run
    std::optional<std::string> got;  // the row's text; nullopt when the answer had none
    bool passed = false;
};

struct Result {
    std::string kind;
    bool sent = true;  // false when the line failed before anything was sent
    std::string request;
    std::string requestBytes;  // CP949, before the space fill to 1024
    int16_t returnValue = 0;
    std::string responseBytes;  // the bytes the library answered with
    std::vector<ResultRow> rows;
    std::string expect;
    std::vector<RowCheck> checks;
    bool passed = false;
    std::string failure;       // why it did not pass, in words, on one line
    std::string libraryError;  // the library's line on the call: its stage, and the system's reason
    double seconds = 0;
};

std::string UsageText();

// Builds the draft, refusing unknown kinds and fields before anything is
// sent. `lastApproval` replaces the value "@last".
std::unique_ptr<TransactionDraft> Prepare(const BatchLine &line, std::string_view lastApproval,
                                          std::string *error);

// One line per value given that does not fit its field as typed, or holds
// characters CP949 cannot.
std::vector<std::string> FitWarnings(const TransactionDraft &draft, const BatchLine &line,
                                     std::string_view terminal);

// A line that fails before it is sent, for `why`.
Result NotSent(std::string_view kind, std::string_view expect, std::string_view why);

Result Run(LoadedVposLibrary &library, const Target &target, const Expectation &expect,
           const TransactionDraft &draft);

// Refuses, before anything is sent, a row the kind is not answered with
// and a regex RE2 cannot read or longer than kMostRegexCharacters.
bool CheckRowExpectations(const TransactionDraft &draft, const BatchLine &line, std::string *error);
// Each of the line's row expectations against the answer; one that does
// not hold fails the result, naming the row, what was expected and what
// came. `lastApproval` stands for "@last".
void CheckRows(const std::vector<RowExpectation> &rows, std::string_view lastApproval,
               Result *result);

// \t \n \r \\ and \xHH for other control characters: one value, one line.
std::string EscapeControls(std::string_view text);

// "label<TAB>value" lines.
std::string FormatRows(const Result &result);
// One JSON Lines object; `file` and `line` only in a batch.
nlohmann::json ToJson(const Result &result, const std::string &file = {}, int line = 0);

std::string ListKinds();
std::string ListFields(const TransactionDraft &draft);

}  // namespace vpos::cli
