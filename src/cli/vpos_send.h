// The scripted runner: transactions from words or a batch file, through the
// same composers, library binding and display rules as the window.
#pragma once

#include <QJsonObject>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QXmlStreamWriter>
#include <memory>
#include <optional>
#include <vector>

#include "link/vpos_library.h"
#include "transactions/kinds.h"
#include "transactions/response_rows.h"
#include "transactions/session_line.h"

namespace vpos::cli {

struct Options {
    Settings settings;  // the command line's; they win over a batch file's
    QString library;    // next to the executable when empty
    QString expect = QStringLiteral("0000");
    QString batchFile;
    QString junitFile;
    std::optional<QString> list;  // --list: empty for the kinds, else a kind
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
    QString server;
    QString port;
    QString terminal;
};
Target Resolve(const Settings &commandLine, const Settings &file);

struct Result {
    QString kind;
    bool sent = true;  // false when the line failed before anything was sent
    QString request;
    QByteArray requestBytes;  // CP949, before the space fill to 1024
    int16_t returnValue = 0;
    QByteArray responseBytes;  // the bytes the library answered with
    std::vector<ResultRow> rows;
    QString expect;
    bool passed = false;
    QString failure;       // why it did not pass, in words
    QString libraryError;  // the library's line on the call: its stage, and the system's reason
    double seconds = 0;
};

QString UsageText();

// False with a message naming the bad argument.
bool ParseCommandLine(const QStringList &words, Options *options, BatchLine *job, QString *error);

// Builds the draft, refusing unknown kinds and fields before anything is
// sent. `lastApproval` replaces the value "@last".
std::unique_ptr<TransactionDraft> Prepare(const BatchLine &line, const QString &lastApproval,
                                          QString *error);

// One line per value given that does not fit its field as typed, or holds
// characters CP949 cannot.
QStringList FitWarnings(const TransactionDraft &draft, const BatchLine &line,
                        const QString &terminal);

// A line that fails before it is sent, for `why`.
Result NotSent(const QString &kind, const QString &expect, const QString &why);

// True when both paths name one existing file, however spelt or linked.
bool SameFile(const QString &first, const QString &second);

Result Run(LoadedVposLibrary &library, const Target &target, const QString &expect,
           const TransactionDraft &draft);

// \t \n \r \\ and \xHH for other control characters: one value, one line.
QString EscapeControls(const QString &text);

// "label<TAB>value" lines.
QString FormatRows(const Result &result);
// One JSON Lines object; `file` and `line` only in a batch.
QJsonObject ToJson(const Result &result, const QString &file = {}, int line = 0);

QString ListKinds();
QString ListFields(const TransactionDraft &draft);

// A JUnit XML report: one test case per transaction. The file is opened
// before anything is sent, so a report that cannot be written stops the run.
class JunitReport {
  public:
    bool Open(const QString &path, QString *error);
    void Add(const QString &file, int line, const Result &result);
    bool Commit(QString *error);

  private:
    struct Case {
        QString file;
        int line;
        Result result;
    };
    QSaveFile out_;
    QList<Case> cases_;
};

}  // namespace vpos::cli
