// Point requests Y0..Y7.
#pragma once

#include <QString>
#include <optional>

#include "transactions/approval.h"
#include "transactions/point_layout.h"

namespace vpos::point {

// Defaults are the page's start values; the lists hold their entry texts.
struct Values {
    std::optional<int> kind = 0;  // index into kKinds; none when no option is selected
    QString terminal = kDefaultTerminal;
    QString sale = QString::fromUtf8(kSaleEntries[0]);
    QString type = QString::fromUtf8(kTypeEntries[0]);
    QString amount = QStringLiteral("1004");
    QString prdcode = QStringLiteral("101");
    ApprovalReference approval;
    QString reserved;
    QString campaign;
    QString add;
    bool keyin = false;
    bool passwd = false;
};

// Empty when no kind is selected.
QString ComposeRequest(const Values &values);

}  // namespace vpos::point
