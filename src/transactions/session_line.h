// One line of a batch file: the format vpos-send reads and the console
// writes its session files in, defined here once for both.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "endpoint.h"
#include "transactions/compose.h"
#include "transactions/fields.h"
#include "transactions/response_rows.h"

namespace vpos {

class TransactionDraft;

// A field value that stands for the approval number of the last approval.
inline constexpr std::string_view kLastApproval = "@last";

// A value that stands for a row of an earlier line's answer in this run:
// "@12.authnum" is the approval number line 12 was answered with.
struct RowReference {
    int line = 0;
    std::string row;
};
// "@" LINE "." ROW, LINE a number from 1 and ROW a row id; nullopt for any
// other text.
std::optional<RowReference> ReadReference(std::string_view written);
std::string WriteReference(int line, std::string_view row);

// How a field's text is written in a batch line: a text that begins with
// "@" and would read as something else gets one "@" more, so "@@last" is
// the text "@last", "@@1.authnum" the text "@1.authnum" and "@@@x" the
// text "@@x".
std::string WriteFieldValue(std::string_view text);
// The text a written value stands for; nullopt for "@last" and a reference.
std::optional<std::string> ReadFieldValue(std::string_view written);

// What an answer's row must hold for its line to pass, written
// `--expect-row ROW=TEXT` (the row's text, trailing blanks ignored),
// `ROW^=TEXT` (it begins with TEXT) or `ROW~=PATTERN` (RE2, searched in
// the text). TEXT is read as a field's value is, references included.
struct RowExpectation {
    enum class Form { Exact, Prefix, Regex };
    std::string row;
    Form form = Form::Exact;
    std::string text;  // as written

    static std::string_view FormName(Form form);
};
// Nullopt with a message for a word of another shape.
std::optional<RowExpectation> ReadRowExpectation(std::string_view word, std::string *error);
std::string WriteRowExpectation(const RowExpectation &expectation);
// At most this many characters in a regex, as in a scenario file.
inline constexpr std::size_t kMostRegexCharacters = 256;

// Where the transactions go and as which terminal; unset means the
// command line's, else the defaults.
struct Settings {
    std::optional<std::string> server;
    std::optional<std::string> port;
    std::optional<std::string> terminal;

    bool IsEmpty() const { return !server && !port && !terminal; }
};

// A transaction (kind, FIELD=VALUE words, --expect CODE), or a line of
// settings alone, which holds for the lines after it.
struct BatchLine {
    std::string kind;
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<std::string> expect;
    std::vector<RowExpectation> rows;
    Settings settings;

    bool IsTransaction() const { return !kind.empty(); }
    bool TakesLastApproval() const;
    bool TakesReferences() const;
};

// Splits a line into words. Outside double quotes a blank ends a word and
// `#` the line; inside them \" \\ \t \n \r and \xHH stand for one character.
std::vector<std::string> SplitWords(std::string_view line, std::string *error);

// The word as SplitWords reads it back: quoted and escaped when it must be.
std::string QuoteWord(std::string_view word);

// False with a message naming the bad word. Blank and comment lines give an
// empty line. A value holding NUL is refused: the library would end the
// request there.
bool ParseBatchWords(const std::vector<std::string> &words, BatchLine *line, std::string *error);
bool ParseBatchLine(std::string_view text, BatchLine *line, std::string *error);

// The line as ParseBatchLine reads it back.
std::string FormatBatchLine(const BatchLine &line);

// A batch or session file's text as lines: UTF-8 with or without a byte
// order mark, lines ended by LF or CR LF, each ill-formed byte one U+FFFD.
std::vector<std::string> BatchFileLines(std::string_view bytes);

// A port for the library: 1 to 65535.
bool CheckPort(std::string_view text, std::string *error);

// What "@last" stands for after the transactions so far: the number of the
// latest approval answered with one. A declined approval made no sale, so
// the one before it is still the last, and Take says it reaches past it.
// An approval that got no answer may or may not have been made: after it
// there is nothing to take until an approval is answered with a number,
// since cancelling an older one would reverse the wrong sale. Cancels, and
// kinds no cancel refers to, leave it as it is.
class LastApproval {
  public:
    // `line` is where the transaction was, for the messages; 0 for none.
    void Note(std::string_view kind, int16_t returnValue, const std::vector<ResultRow> &rows,
              int line = 0);
    // The number, with *note saying which approval it is when it reaches
    // past declined ones; empty with *why when there is none to take.
    std::string Take(std::string *why, std::string *note = nullptr) const;

  private:
    // An approval, as the messages name it.
    struct Seen {
        std::string kind;
        int line = 0;
        int16_t returnValue = 0;
        std::string code;
    };
    static std::string Name(const Seen &seen);

    std::string number_;
    Seen numbered_;
    std::vector<Seen> declined_;   // since the one with the number
    std::optional<Seen> unknown_;  // answered by nothing, since the one with the number
};

// The answers of a batch's lines so far, by line number, for the values
// that refer to them.
class LineAnswers {
  public:
    // Only a line that was sent; `kind` and the return value for the messages.
    void Note(int line, std::string_view kind, int16_t returnValue,
              const std::vector<ResultRow> &rows);
    // The row's text, trailing blanks cut, for a line at `atLine`; empty
    // with *why when that line is not an earlier one that was sent and
    // answered with the row, or the row is blank.
    std::string Take(const RowReference &reference, int atLine, std::string *why) const;
    // Every reference of the line, in its fields and its row expectations,
    // replaced by the text it stands for; false with *why for the first
    // that has none.
    bool Fill(BatchLine *line, int atLine, std::string *why) const;

  private:
    struct Answer {
        std::string kind;
        int16_t returnValue = 0;
        std::vector<ResultRow> rows;
    };
    std::map<int, Answer> answers_;
};

// What the window knows of one transaction when it ends.
struct SessionTransaction {
    LocalTime when;
    std::string kind;
    // The fields as their boxes hold them; one not given is at its start value.
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> clockFilled;  // fields whose box holds the date the clock put there
    std::string server;                    // the three settings boxes, as typed
    std::string port;
    std::string terminal;
    int16_t returnValue = 0;
    std::vector<ResultRow> rows;
    std::string libraryError;  // the library's line on the call, when it says
};

// Turns a session's transactions into batch lines that replay it: it keeps
// what the file says so far, the settings in force and the last approval.
class SessionWriter {
  public:
    // The file's first line.
    std::string Header(const LocalTime &start);
    // A comment with the time, return value and approval number; a settings
    // line when they changed; the transaction with --expect and the response
    // code it got. Without a result code the transaction is written as a
    // comment, as nothing could pass it. A cancel's approval number and
    // date that an earlier answer of this session gave are written as
    // references to that line, so that replay sends what it was given.
    std::string Lines(const SessionTransaction &transaction);

  private:
    // The value a cancel's approval field is written with.
    std::string ApprovalValue(const TransactionDraft &draft, std::string_view id,
                              const std::string &value,
                              const SessionTransaction &transaction) const;
    // The latest replayed line whose answer's authnum is `number`: an
    // answer of `approvalKind` before another approval's, before any
    // other's; 0 for none.
    int LineAnswered(std::string_view number, std::string_view approvalKind) const;
    std::string Counted(std::string text);

    // Replayed lines, for the references to them.
    struct Written {
        int line = 0;
        std::string kind;
        bool approval = false;
        std::vector<ResultRow> rows;
    };
    std::vector<Written> written_;
    int lines_ = 0;  // written so far

    std::string server_{kDefaultAgentHost};
    std::string port_{kDefaultAgentPort};
    std::string terminal_{kDefaultTerminal};
    LastApproval last_;
};

}  // namespace vpos
