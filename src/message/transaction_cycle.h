// The one cycle every transaction button runs.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

namespace vpos {

struct Exchange {
    int16_t returnValue = 0;
    QString response;
};

// What the cycle needs from the window; tests provide their own.
class TransactionHost {
  public:
    virtual ~TransactionHost() = default;
    virtual void ClearLog() = 0;
    virtual void WriteLog(int16_t code, const QString &message) = 0;
    virtual Exchange SendRequest(const QString &request) = 0;
    virtual void ShowResponse(int16_t returnValue, const QString &response) = 0;
};

// Empty the log, compose, log, exchange, log, display. No step is skipped,
// whatever the return value.
void RunTransactionCycle(TransactionHost &host, const std::function<QString()> &compose);

}  // namespace vpos
