// The log pane's line format.
#pragma once

#include <QString>
#include <cstdint>

namespace vpos {

// CR LF, "[stamp][code] ", then the message up to its first NUL.
QString LogLine(int16_t code, const QString &message, const QString &stamp);

// The pane's new text: its current text followed by one line stamped now.
QString WriteLog(const QString &currentText, int16_t code, const QString &message);

}  // namespace vpos
