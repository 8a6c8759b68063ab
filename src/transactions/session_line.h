// One line of a batch file: the format vpos-send reads and the console
// writes its session files in, defined here once for both.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "endpoint.h"
#include "transactions/compose.h"
#include "transactions/response_rows.h"

namespace vpos {

// A field value that stands for the approval number of the last approval.
inline const QString kLastApproval = QStringLiteral("@last");

// How a field's text is written in a batch line: a text that begins with
// "@" and would read as something else gets one "@" more, so "@@last" is
// the text "@last" and "@@@x" the text "@@x".
QString WriteFieldValue(const QString &text);
// The text a written value stands for; nullopt for "@last".
std::optional<QString> ReadFieldValue(const QString &written);

// Where the transactions go and as which terminal; unset means the
// command line's, else the defaults.
struct Settings {
    std::optional<QString> server;
    std::optional<QString> port;
    std::optional<QString> terminal;

    bool IsEmpty() const { return !server && !port && !terminal; }
};

// A transaction (kind, FIELD=VALUE words, --expect CODE), or a line of
// settings alone, which holds for the lines after it.
struct BatchLine {
    QString kind;
    QList<std::pair<QString, QString>> fields;
    std::optional<QString> expect;
    Settings settings;

    bool IsTransaction() const { return !kind.isEmpty(); }
    bool TakesLastApproval() const;
};

// Splits a line into words. Outside double quotes a blank ends a word and
// `#` the line; inside them \" \\ \t \n \r and \xHH stand for one character.
QStringList SplitWords(const QString &line, QString *error);

// The word as SplitWords reads it back: quoted and escaped when it must be.
QString QuoteWord(const QString &word);

// False with a message naming the bad word. Blank and comment lines give an
// empty line. A value holding NUL is refused: the library would end the
// request there.
bool ParseBatchWords(const QStringList &words, BatchLine *line, QString *error);
bool ParseBatchLine(const QString &text, BatchLine *line, QString *error);

// The line as ParseBatchLine reads it back.
QString FormatBatchLine(const BatchLine &line);

// A port for the library: 1 to 65535.
bool CheckPort(const QString &text, QString *error);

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
    void Note(const QString &kind, int16_t returnValue, const std::vector<ResultRow> &rows,
              int line = 0);
    // The number, with *note saying which approval it is when it reaches
    // past declined ones; empty with *why when there is none to take.
    QString Take(QString *why, QString *note = nullptr) const;

  private:
    // An approval, as the messages name it.
    struct Seen {
        QString kind;
        int line = 0;
        int16_t returnValue = 0;
        QString code;
    };
    static QString Name(const Seen &seen);

    QString number_;
    Seen numbered_;
    QList<Seen> declined_;         // since the one with the number
    std::optional<Seen> unknown_;  // answered by nothing, since the one with the number
};

// What the window knows of one transaction when it ends.
struct SessionTransaction {
    QDateTime when;
    QString kind;
    // The fields as their boxes hold them; one not given is at its start value.
    QList<std::pair<QString, QString>> values;
    QStringList clockFilled;  // fields whose box holds the date the clock put there
    QString server;           // the three settings boxes, as typed
    QString port;
    QString terminal;
    int16_t returnValue = 0;
    std::vector<ResultRow> rows;
    QString libraryError;  // the library's line on the call, when it says
};

// Turns a session's transactions into batch lines that replay it: it keeps
// what the file says so far, the settings in force and the last approval.
class SessionWriter {
  public:
    static QString Header(const QDateTime &start);
    // A comment with the time, return value and approval number; a settings
    // line when they changed; the transaction with --expect and the response
    // code it got. Without a result code the transaction is written as a
    // comment, as nothing could pass it.
    QString Lines(const SessionTransaction &transaction);

  private:
    QString server_ = FromView(kDefaultAgentHost);
    QString port_ = FromView(kDefaultAgentPort);
    QString terminal_ = FromView(kDefaultTerminal);
    LastApproval last_;
};

}  // namespace vpos
