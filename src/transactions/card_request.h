// Credit card approval (S0) and cancel (S1) requests.
#pragma once

#include <QString>

#include "transactions/approval.h"
#include "transactions/card_layout.h"

namespace vpos::card {

// Defaults are the page's start values.
struct Values {
    bool cancel = false;
    QString terminal = kDefaultTerminal;
    QString month;
    AmountBlock amounts;
    ApprovalReference approval;
    QString reserved;
    bool china = false;
};

QString ComposeRequest(const Values &values);

}  // namespace vpos::card
