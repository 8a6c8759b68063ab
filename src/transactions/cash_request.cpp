/*
 * Lists the C0/C1 values in kRequest's order for the shared composer, cutting list entries down to
 * their code prefix.
 */
#include "transactions/cash_request.h"

#include "message/request.h"

namespace vpos::cash {

QString ComposeRequest(const Values &v)
{
    QList<QString> fields{QString::fromLatin1(v.cancel ? kCancelCode : kApprovalCode), v.terminal,
                          v.type.left(2)};
    fields << v.amounts.Values() << v.approval.Values(v.cancel);
    // An approval sends a space; a cancel sends the reason's first character, "2" for "2 오류발급".
    fields << (v.cancel ? v.cancelReason.left(1) : QStringLiteral(" "));
    fields << v.reserved << Flag(v.keyin);
    return vpos::ComposeRequest(kRequest, fields);
}

}  // namespace vpos::cash
