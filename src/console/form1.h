// The console's one window.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>
#include <memory>

#include "agent/vpos_library.h"
#include "message/transaction_cycle.h"
#include "transactions/page_support.h"

namespace vpos {

class ResultGrid;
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

class Form1 : public QWidget, public TransactionHost, public ConsoleContext {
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

    // TransactionHost
    void ClearLog() override;
    void WriteLog(int16_t code, const QString &message) override;
    Exchange SendRequest(const QString &request) override;
    void ShowResponse(int16_t returnValue, const QString &response) override;

    // ConsoleContext
    QString TerminalNumber() const override;
    void RunTransaction(const std::function<QString()> &compose) override;

  private:
    std::unique_ptr<VposLibrary> library_;
    QLineEdit *tx_server_ip;
    QLineEdit *tx_server_port;
    QLineEdit *tx_device_num;
    TabContainer *SSTab1;
    QPlainTextEdit *tx_log;
    QString logText_;
    ResultGrid *MSFlexGrid1;
    card::Page *cardPage_;
    cash::Page *cashPage_;
    point::Page *pointPage_;
    check::Page *checkPage_;
    etc::Page *etcPage_;
};

}  // namespace vpos
