// The "현금" page: cash receipt approval and cancel.
#pragma once

#include <QWidget>

#include "transactions/cash_request.h"
#include "transactions/page_support.h"

namespace vpos::cash {

class Page : public QWidget {
    Q_OBJECT
  public:
    Page(ConsoleContext &console, QWidget *parent);

    // Start-up fills the two lists and selects their first entries.
    void FillLists();

    void rb_cash_auth_Click();
    void rb_cash_cancel_Click();
    void btn_cash_Click();

    Values CurrentValues() const;

  private:
    ConsoleContext &console_;
    QRadioButton *rb_cash_auth;
    QRadioButton *rb_cash_cancel;
    QComboBox *cb_cash_type;
    QComboBox *cb_cash_cancel;
    QCheckBox *cb_cash_keyin;
    AmountBoxes amounts_;
    ApprovalBoxes approval_;
    QLineEdit *tb_cash_reserved;
};

}  // namespace vpos::cash
