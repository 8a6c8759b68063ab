// The log pane's context menu: the standard entries, then "Save log as…"
// and "Open the sessions folder".
#pragma once

#include <QString>
#include <functional>

class QPlainTextEdit;

namespace vpos {

// `logText` gives the log's own text, CR LF and all.
void AttachLogMenu(QPlainTextEdit *log, std::function<QString()> logText);

}  // namespace vpos
