// The "수표" page: cheque inquiry.
#pragma once

#include <QWidget>

#include "transactions/check_request.h"
#include "transactions/page_support.h"

namespace vpos::check {

class Page : public QWidget {
    Q_OBJECT
  public:
    Page(ConsoleContext &console, QWidget *parent);

    // Connected to the page's only button; it composes a DK request and has the console run it.
    void btn_check_Click();
    Values CurrentValues() const;

  private:
    // console_ supplies the terminal number and runs transactions. Because it is held by
    // reference, it must outlive the page.
    ConsoleContext &console_;
    QLineEdit *tb_check_num;
    QLineEdit *tb_check_bank;
    QLineEdit *tb_check_code;
    QLineEdit *tb_check_type;
    QLineEdit *tb_check_amount;
    QLineEdit *tb_check_date;
    QLineEdit *tb_check_serial;
};

}  // namespace vpos::check
