// Cheque inquiry (DK) request.
#pragma once

#include <QString>

#include "transactions/approval.h"
#include "transactions/check_layout.h"

namespace vpos::check {

// Defaults are the page's start values.
struct Values {
    QString terminal = kDefaultTerminal;
    QString num = QStringLiteral("87083700");
    QString bank = QStringLiteral("20");
    QString code = QStringLiteral("0949");
    QString type = QStringLiteral("13");
    QString amount = QStringLiteral("100000");
    QString date = QStringLiteral("160301");
    QString serial = QStringLiteral("000006");
};

QString ComposeRequest(const Values &values);

}  // namespace vpos::check
