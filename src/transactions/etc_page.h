// The "기타" page: opening download and the IC reader commands.
#pragma once

#include <QWidget>

#include "transactions/page_support.h"

namespace vpos::etc {

class Page : public QWidget {
    Q_OBJECT
  public:
    Page(ConsoleContext &console, QWidget *parent);

    void btn_start_Click();
    // Each slot forwards its fixed index into kIcCommands; the constructor connects them in this
    // same order.
    void btn_ic_init_Click() { RunIcCommand(0); }
    void btn_ic_keydown_Click() { RunIcCommand(1); }
    void btn_ic_integrity_Click() { RunIcCommand(2); }
    void btn_ic_status_Click() { RunIcCommand(3); }
    void btn_ic_settime_Click() { RunIcCommand(4); }

  private:
    // Has the console send the command at this index with the current terminal number.
    void RunIcCommand(size_t index);

    ConsoleContext &console_;
    QLineEdit *tb_etc_biznum;
};

}  // namespace vpos::etc
