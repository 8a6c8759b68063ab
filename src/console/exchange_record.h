// One exchange of the window: what was pressed, where it went and what came
// back. The history window and the session file both read these records.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "layout.h"
#include "link/send_request.h"

namespace vpos {

// Taken when the button is pressed, so nothing later reads the window or
// works the kind out from the request again.
struct ExchangeContext {
    const Kind *kind = nullptr;
    QList<std::pair<QString, QString>> values;  // the page's fields, as their controls held them
    QStringList clockFilled;                    // fields holding the date a cancel option put there
    QString server;                             // the settings boxes, as typed
    QString port;
    QString terminal;
    QString library;  // the library file the call goes through
    TimeBudget budget;
};

// What cancelling an approval puts in the window: the cancel's kind, the
// approval's own field values with its number and date, and where it went.
struct CancelDraft {
    const Kind *kind = nullptr;
    QList<std::pair<QString, QString>> values;
    QString server;
    QString port;
    QString terminal;
};

// How an exchange ended, for its colour.
enum class Outcome { Approved, Declined, Failed, Abandoned };

struct ExchangeRecord {
    QDateTime when;  // when the answer came, or the wait was given up
    ExchangeContext context;
    Transaction transaction;
    QString log;  // the log's own text for this exchange, CR LF and all
    // Given up by the operator before the library came back: the agent may
    // still carry it out.
    bool abandoned = false;

    QString KindName() const;     // vpos-send's word: card-cancel
    QString KindCaption() const;  // the window's: 신용 취소
    QString ResultCode() const;  // the response's result code; empty without one
    QString Approval() const;    // the approval number; empty without one
    Outcome Result() const;
    // The cancel of this approval; nullopt unless it is an approval of a
    // kind that has a cancel, approved with a number.
    std::optional<CancelDraft> Cancel() const;
};

// The return value an exchange given up by the operator is recorded with:
// the library never returned one.
inline constexpr int16_t kAbandonedByOperator = -100;

// The result code that means approved.
inline const QString kApprovedCode = QStringLiteral("0000");

// The ground an exchange's result is marked with: green approved, amber
// declined, red failed or given up.
QColor OutcomeGround(Outcome outcome);

// Every exchange of this run, oldest first.
class ExchangeHistory : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    void Add(ExchangeRecord record);
    const std::vector<ExchangeRecord> &Records() const { return records_; }

  signals:
    void Added(int index);

  private:
    std::vector<ExchangeRecord> records_;
};

}  // namespace vpos
