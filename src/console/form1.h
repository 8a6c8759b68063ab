// The console's one window.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>
#include <array>
#include <atomic>
#include <memory>
#include <optional>

#include "console/exchange_record.h"
#include "console/exchange_wait.h"
#include "console/pages/page_support.h"
#include "link/failure_explanation.h"
#include "link/send_request.h"
#include "link/vpos_library.h"

namespace vpos {

class HistoryWindow;
class ResultGrid;
class SessionRecorder;
class TabContainer;
namespace card {
class Page;
}
namespace cash {
class Page;
}
namespace point {
class Page;
}
namespace check {
class Page;
}
namespace etc {
class Page;
}

class Form1 : public QWidget {
    Q_OBJECT
  public:
    // Without a library the one next to the executable is bound at the first
    // exchange.
    explicit Form1(std::unique_ptr<VposLibrary> library = nullptr, QWidget *parent = nullptr);
    ~Form1() override;

    void Form_Load();
    void AddResultRow(const QString &label, const QString &value, int16_t row);
    void MSFlexGrid1_KeyPress(char16_t key);

    // The log as written since the last transaction began: every line
    // starts with CR LF.
    QString LogText() const;

    // The steps of the cycle every transaction button runs.
    void ClearLog();
    void WriteLog(int16_t code, const QString &message);
    Transaction SendRequest(const ExchangeContext &context, const QString &request);
    void ShowResponse(const Transaction &transaction);

    QString TerminalNumber() const;
    // The press of a kind's button as it stands: kind, the page's values,
    // the settings and the library.
    ExchangeContext ContextOf(const Kind *kind, const FamilyPage &page) const;
    // Empty the log, compose, log, exchange, log, display, record; no step
    // is skipped, whatever the return value. One transaction at a time:
    // while one waits for the library, another press is dropped, not queued.
    void RunTransaction(const ExchangeContext &context, const std::function<QString()> &compose);

    bool Waiting() const { return waiting_; }
    // Gives up the wait in progress: the call finishes on its own thread and
    // its answer is dropped; the exchange is recorded as abandoned.
    void AbandonWait() { abandoner_.Abandon(); }
    // Calls given up on and still running.
    int RunningAbandonedCalls() const { return *abandonedRunning_; }

    // Given with every later call and remembered between runs; the library's
    // own until set.
    void SetBudget(TimeBudget budget);
    TimeBudget Budget() const { return library_->Budget(); }
    // Another build of the library with the same function, from the next
    // exchange on; remembered for the next start.
    void UseLibrary(const QString &path);
    QString LibraryPath() const { return QString::fromStdString(library_->Location()); }
    // The library a start without --library uses: the one chosen last, else
    // the one beside the program.
    static QString RememberedLibrary();
    // The time limits and library chosen from the menu:
    // AppConfigLocation/console.ini, which follows XDG_CONFIG_HOME.
    static QString SettingsFile();

    const ExchangeHistory &History() const { return *history_; }
    HistoryWindow *ShowHistory();
    QString SessionPath() const;

    // Brings the window up on the page of `draft`'s cancel, its option
    // selected and its boxes and settings filled, for the operator to press
    // the button; nothing is sent.
    void PrepareCancel(const CancelDraft &draft);
    // Why the last exchange failed, in words; empty after one that did not.
    QString FailureReason() const;

  protected:
    // Closing during a wait ends the process at once: the library call
    // cannot be cancelled, and the window must not outlive its cycle.
    void closeEvent(QCloseEvent *event) override;

  private:
    // The five pages in the strip's order.
    std::array<FamilyPage *, 5> Pages() const;
    void RestoreSettings();
    void RememberSettings() const;
    void ShowGridMenu(const QPoint &at);
    // A fresh library object, so a call still running on an abandoned
    // wait's thread keeps the one it started with.
    void BindLibrary(const QString &path);
    void ShowWait(int seconds);
    void MarkResult(const Transaction &transaction);
    static QString AbandonedNote(int seconds);
    void EndWait();
    [[noreturn]] void EndProcessDuringWait(const char *why);

    // Shared with the thread that makes the call; a call given up on keeps
    // its own, and the window takes a fresh one (VposLibrary::Fresh).
    std::shared_ptr<VposLibrary> library_;
    std::optional<TimeBudget> budget_;  // set from the menu
    bool inCycle_ = false;
    bool waiting_ = false;
    bool waitShown_ = false;  // the busy cursor and the seconds waited
    int waitedSeconds_ = 0;
    WaitAbandoner abandoner_;
    std::shared_ptr<std::atomic<int>> abandonedRunning_ = std::make_shared<std::atomic<int>>(0);
    ExchangeHistory *history_;
    HistoryWindow *historyWindow_ = nullptr;
    QLabel *Label10;
    QLabel *failureReason_;  // beside the log's caption
    ExchangeTarget target_;  // of the last exchange, for the return value's tooltip
    QString title_;
    QGroupBox *Frame2;
    QLineEdit *tx_server_ip;
    QLineEdit *tx_server_port;
    QLineEdit *tx_device_num;
    TabContainer *SSTab1;
    QPlainTextEdit *tx_log;
    QString logText_;
    std::unique_ptr<SessionRecorder> session_;
    ResultGrid *MSFlexGrid1;
    card::Page *cardPage_;
    cash::Page *cashPage_;
    point::Page *pointPage_;
    check::Page *checkPage_;
    etc::Page *etcPage_;
};

}  // namespace vpos
