// What the card and cash requests share: the amount block and the approval
// being cancelled.
#pragma once

#include <QList>
#include <QString>

namespace vpos {

inline const QString kDefaultTerminal = QStringLiteral("PCR0000001");

struct AmountBlock {
    QString amount = QStringLiteral("1004");
    QString service = QStringLiteral("101");
    QString tax = QStringLiteral("102");

    QList<QString> Values() const { return {amount, service, tax}; }
};

// The approval number and date of the transaction to cancel. An approval
// sends blanks whatever the boxes hold.
struct ApprovalReference {
    QString authnum;
    QString authdate;

    QList<QString> Values(bool cancel) const
    {
        return cancel ? QList<QString>{authnum, authdate} : QList<QString>{QString(), QString()};
    }
};

}  // namespace vpos
