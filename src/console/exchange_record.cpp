#include "console/exchange_record.h"

#include "console/text_edge.h"
#include "transactions/response_rows.h"

namespace vpos {

QString ExchangeRecord::KindName() const
{
    return context.kind ? FromView(context.kind->name) : QString();
}

QString ExchangeRecord::ResultCode() const
{
    if (transaction.returnValue < 1) return {};
    return FromView(RowValue(transaction.rows, "result").value_or(std::string())).trimmed();
}

QString ExchangeRecord::Approval() const
{
    if (transaction.returnValue < 1) return {};
    QString number = FromView(RowValue(transaction.rows, "authnum").value_or(std::string()));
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
