/*
 * Derives an exchange's shown facts from the context captured at the press and the rows of the
 * answer: the kind's names, the result code, the approval number, the outcome and its colour.
 * Cancel builds on Approval and Result to rebuild a cancel draft from the approval's own values.
 * ExchangeHistory appends records in arrival order and signals each new index.
 */
#include "console/exchange_record.h"

#include <QDate>

#include "console/pages/kind_controls.h"
#include "console/text_edge.h"
#include "families.h"
#include "transactions/response_rows.h"

namespace vpos {

QString ExchangeRecord::KindName() const
{
    return context.kind ? FromView(context.kind->name) : QString();
}

QString ExchangeRecord::KindCaption() const
{
    return context.kind ? FromView(vpos::KindCaption(*context.kind)) : QString();
}

QString ExchangeRecord::ResultCode() const
{
    // Return values below 1, kAbandonedByOperator among them, give no code even when rows are
    // present, so Result reads such an exchange as Failed.
    if (transaction.returnValue < 1) return {};
    return FromView(RowValue(transaction.rows, "result").value_or(std::string())).trimmed();
}

QString ExchangeRecord::Approval() const
{
    if (transaction.returnValue < 1) return {};
    QString number = FromView(RowValue(transaction.rows, "authnum").value_or(std::string()));
    // NUL padding and spaces are stripped, so a number made only of padding counts as empty and
    // Cancel refuses it.
    return number.remove(QChar(u'\0')).trimmed();
}

Outcome ExchangeRecord::Result() const
{
    if (abandoned) return Outcome::Abandoned;
    const QString code = ResultCode();
    // No code at all is Failed; any code other than 0000 is Declined.
    if (code.isEmpty()) return Outcome::Failed;
    return code == kApprovedCode ? Outcome::Approved : Outcome::Declined;
}

std::optional<CancelDraft> ExchangeRecord::Cancel() const
{
    const QString number = Approval();
    if (!context.kind || Result() != Outcome::Approved || number.isEmpty()) return std::nullopt;
    CancelDraft draft;
    // Looks through the kind's family for the kind whose reverses points here; if several do, the
    // last one found wins.
    for (const Kind &kind : FamilyOf(*context.kind)->kinds)
        if (kind.reverses == context.kind) draft.kind = &kind;
    if (!draft.kind) return std::nullopt;
    // The approval's own fields; those only a cancel sends (its reason) stay
    // as the operator has them.
    for (const auto &[id, value] : context.values) {
        const FieldSpan field = FindField(draft.kind->request, ToUtf8(id));
        // Fields that the cancel kind's request lacks or marks cancelOnly are left out.
        if (field && !field->cancelOnly) draft.values.append({id, value});
    }
    // The date the agent gave the approval (yyMMddhhmm), else the day it came.
    const QString format = QStringLiteral("yyMMdd");
    QString date = FromView(RowValue(transaction.rows, "authdate").value_or(std::string())).left(6);
    // A row of yyMMddhhmm digits is cut to its yyMMdd part; a missing or malformed row falls back
    // to the day of `when`.
    if (!QDate::fromString(date, format).isValid()) date = when.toString(format);
    draft.values.append({QStringLiteral("authnum"), number});
    draft.values.append({QStringLiteral("authdate"), date});
    draft.server = context.server;
    draft.port = context.port;
    draft.terminal = context.terminal;
    return draft;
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
    // Failed and Abandoned fall through to the red returned here.
    return QColor(0xf4, 0xc7, 0xc3);
}

void ExchangeHistory::Add(ExchangeRecord record)
{
    records_.push_back(std::move(record));
    // The index is the new record's position, so a listener can read Records()[index] at once.
    emit Added(int(records_.size()) - 1);
}

}  // namespace vpos
