// vpos-send's side of the agent's control interface, for CI scripts
// without curl: reset the agent before a batch, check what it received after.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace vpos::cli {

struct ControlJob {
    QUrl url;  // http://127.0.0.1:PORT
    bool reset = false;
    std::optional<QByteArray> expectMatch;  // a scenario rule's "match" object
    qint64 expectCount = 0;
    int timeoutMs = 10000;

    bool wanted() const { return !url.isEmpty(); }
};

// Takes --control URL, --reset and --expect-received MATCH N out of words,
// leaving the rest for the transaction options.
bool TakeControlOptions(QStringList *words, ControlJob *job, QString *error);

QString ControlUsage();

// POST /reset; false with the reason.
bool ControlReset(const ControlJob &job, QString *error);

// POST /requests/count; true when the agent received exactly N matching
// requests. *message says what was found either way.
bool ControlExpectReceived(const ControlJob &job, QString *message);

}  // namespace vpos::cli
