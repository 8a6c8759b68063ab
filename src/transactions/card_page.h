// The "신용" page: credit card approval and cancel.
#pragma once

#include <QWidget>

#include "transactions/card_request.h"
#include "transactions/page_support.h"

namespace vpos::card {

class Page : public QWidget {
    Q_OBJECT
  public:
    Page(ConsoleContext &console, QWidget *parent);

    // The constructor connects these to selection of the two radio buttons; each one passes the
    // kind to approval_.
    void rb_card_auth_Click();
    void rb_card_cancel_Click();
    void btn_card_Click();

    Values CurrentValues() const;

  private:
    ConsoleContext &console_;
    QRadioButton *rb_card_auth;
    QRadioButton *rb_card_cancel;
    // amounts_ and approval_ each group several line edits, which the constructor assigns one by
    // one.
    AmountBoxes amounts_;
    QLineEdit *tb_card_month;
    ApprovalBoxes approval_;
    QLineEdit *tb_card_reserved;
    QCheckBox *cb_card_china;
};

}  // namespace vpos::card
