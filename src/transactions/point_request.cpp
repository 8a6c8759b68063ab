/*
 * Turns a point page's Values into the request text, one value per kRequest field in order.
 */
#include "transactions/point_request.h"

#include "message/request.h"

namespace vpos::point {

QString ComposeRequest(const Values &v)
{
    // An unset or out-of-range kind gives an empty request. v.sale.left(2) keeps the code of an
    // entry such as "01 현금".
    if (!v.kind || *v.kind < 0 || *v.kind >= int(kKinds.size())) return {};
    const Kind &kind = kKinds[size_t(*v.kind)];
    // The scheme's code is three letters; the two-wide field keeps two.
    QList<QString> fields{QString::fromLatin1(kind.code),
                          v.terminal,
                          v.sale.left(2),
                          v.type.left(3),
                          v.amount,
                          v.prdcode};
    fields << v.approval.Values(kind.cancel);
    fields << v.reserved << v.campaign << v.add << Flag(v.keyin) << Flag(v.passwd);
    return vpos::ComposeRequest(kRequest, fields);
}

}  // namespace vpos::point
