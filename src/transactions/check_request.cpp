/*
 * Passes the DK code, the terminal and the seven values, in kRequest's order, to the shared
 * composer.
 */
#include "transactions/check_request.h"

#include "message/request.h"

namespace vpos::check {

QString ComposeRequest(const Values &v)
{
    return vpos::ComposeRequest(kRequest, {QString::fromLatin1(kCode), v.terminal, v.num, v.bank,
                                           v.code, v.type, v.amount, v.date, v.serial});
}

}  // namespace vpos::check
