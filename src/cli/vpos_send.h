// The scripted runner: one transaction from words, through the same
// composers, library binding and display rules as the window.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "agent/vpos_library.h"
#include "message/response_display.h"
#include "transactions/kinds.h"

namespace vpos::cli {

struct Options {
    QString server = QStringLiteral("127.0.0.1");
    QString port = QStringLiteral("19011");
    QString terminal;  // the window's default when empty
    QString library;   // next to the executable when empty
    QString expect = QStringLiteral("0000");
    QString batchFile;
    bool json = false;
};

// One transaction: its kind and FIELD=VALUE overrides, as given.
struct Job {
    QString kind;
    QList<std::pair<QString, QString>> fields;
    std::optional<QString> expect;  // per batch line
};

struct Result {
    QString kind;
    QString request;
    int16_t returnValue = 0;
    QString response;
    std::vector<ResultRow> rows;
    bool passed = false;
};

// Splits a line into words; double quotes group blanks, `#` starts a comment.
QStringList SplitWords(const QString &line, QString *error);

// Reads options and one job from the words; false with a message naming the
// bad argument.
bool ParseCommandLine(const QStringList &words, Options *options, Job *job, QString *error);
bool ParseJob(const QStringList &words, Job *job, QString *error);

// Builds the draft, refusing unknown kinds and fields before anything is sent.
// `lastApproval` replaces the value "@last".
std::unique_ptr<TransactionDraft> Prepare(const Job &job, const QString &lastApproval,
                                          QString *error);

Result Run(VposLibrary &library, const Options &options, const Job &job,
           const TransactionDraft &draft);

// "label<TAB>value" lines, or one JSON object.
QString FormatRows(const Result &result);
QString FormatJson(const Result &result);

// The approval number of an approval that succeeded, for a later "@last".
QString ApprovalNumber(const Result &result);

}  // namespace vpos::cli
