/*
 * Runs one request/response exchange through the host: the log is cleared, the request is logged
 * with code 0 before sending, and the reply is logged with its return value.
 */
#include "message/transaction_cycle.h"

namespace vpos {

void RunTransactionCycle(TransactionHost &host, const std::function<QString()> &compose)
{
    host.ClearLog();
    const QString request = compose();
    host.WriteLog(0, request);
    const Exchange exchange = host.SendRequest(request);
    host.WriteLog(exchange.returnValue, exchange.response);
    host.ShowResponse(exchange.returnValue, exchange.response);
}

}  // namespace vpos
