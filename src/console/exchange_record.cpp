#include "console/exchange_record.h"

#include "transactions/compose.h"
#include "transactions/response_rows.h"

namespace vpos {

QString ExchangeRecord::KindName() const
{
    return context.kind ? FromView(context.kind->name) : QString();
}

QString ExchangeRecord::ResultCode() const
{
    if (transaction.returnValue < 1) return {};
    return RowValue(transaction.rows, "result").value_or(QString()).trimmed();
}

QString ExchangeRecord::Approval() const
{
    if (transaction.returnValue < 1) return {};
    QString number = RowValue(transaction.rows, "authnum").value_or(QString());
    return number.remove(QChar(u'\0')).trimmed();
}

Outcome ExchangeRecord::Result() const
{
    if (abandoned) return Outcome::Abandoned;
    const QString code = ResultCode();
    if (code.isEmpty()) return Outcome::Failed;
    return code == kApprovedCode ? Outcome::Approved : Outcome::Declined;
}

QColor OutcomeGround(Outcome outcome)
{
    switch (outcome) {
        case Outcome::Approved:
            return QColor(0xc6, 0xef, 0xce);
        case Outcome::Declined:
            return QColor(0xff, 0xe0, 0x99);
        case Outcome::Failed:
        case Outcome::Abandoned:
            break;
    }
    return QColor(0xf4, 0xc7, 0xc3);
}

void ExchangeHistory::Add(ExchangeRecord record)
{
    records_.push_back(std::move(record));
    emit Added(int(records_.size()) - 1);
}

}  // namespace vpos
