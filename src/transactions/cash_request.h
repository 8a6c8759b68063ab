// Cash receipt approval (C0) and cancel (C1) requests.
#pragma once

#include <QString>

#include "transactions/approval.h"
#include "transactions/cash_layout.h"

namespace vpos::cash {

// Defaults are the page's start values; the lists hold their entry texts.
struct Values {
    bool cancel = false;
    QString terminal = kDefaultTerminal;
    QString type = QString::fromUtf8(kTypeEntries[0]);
    AmountBlock amounts;
    ApprovalReference approval;
    QString cancelReason = QString::fromUtf8(kCancelEntries[0]);
    QString reserved;
    bool keyin = false;
};

QString ComposeRequest(const Values &values);

}  // namespace vpos::cash
