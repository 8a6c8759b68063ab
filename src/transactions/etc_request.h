// Opening download and IC reader requests.
#pragma once

#include <QString>

#include "transactions/approval.h"
#include "transactions/etc_layout.h"

namespace vpos::etc {

// Start values for the download page's box. The page builds a request with the console's terminal
// number, not this default.
struct DownloadValues {
    QString terminal = kDefaultTerminal;
    QString biznum = QStringLiteral("2118700455");
};

QString ComposeDownloadRequest(const DownloadValues &values);
QString ComposeIcRequest(std::string_view code, const QString &terminal);

}  // namespace vpos::etc
