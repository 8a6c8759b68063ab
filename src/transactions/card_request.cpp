/*
 * Builds the S0/S1 request by listing values in kRequest's order and letting the shared composer
 * fit each one to its width.
 */
#include "transactions/card_request.h"

#include "message/request.h"

namespace vpos::card {

QString ComposeRequest(const Values &v)
{
    QList<QString> fields{QString::fromLatin1(v.cancel ? kCancelCode : kApprovalCode), v.terminal,
                          v.month};
    fields << v.amounts.Values() << v.approval.Values(v.cancel);
    // The literal space fills the one-byte blank field.
    fields << v.reserved << QStringLiteral(" ") << Flag(v.china);
    return vpos::ComposeRequest(kRequest, fields);
}

}  // namespace vpos::card
