// The log pane's context menu: the standard entries, then "Save log as…",
// the history, the session file and its folder. During a wait it holds only
// the entry that stops waiting.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "link/vpos_library.h"

class QPlainTextEdit;
class QWidget;

namespace vpos {

struct LogMenuHooks {
    std::function<QString()> logText;  // the log's own text, CR LF and all
    std::function<bool()> waiting;
    std::function<void()> abandonWait;
    std::function<void()> showHistory;
    std::function<QString()> sessionPath;  // empty until the first transaction
    std::function<TimeBudget()> budget;
    std::function<void(TimeBudget)> setBudget;
    std::function<QString()> libraryPath;
    std::function<void(const QString &)> useLibrary;
};

// The connect and response limits in a small dialog; nullopt when cancelled.
std::optional<TimeBudget> AskBudget(QWidget *parent, TimeBudget current);

void AttachLogMenu(QPlainTextEdit *log, LogMenuHooks hooks);

// The sessions folder through the desktop, or a dialog naming it (its text
// selectable) where nothing answers.
void OpenSessionsFolder(QWidget *parent);

}  // namespace vpos
