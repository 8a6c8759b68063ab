// The "포인트" page: the eight point kinds.
#pragma once

#include <QWidget>
#include <array>

#include "transactions/page_support.h"
#include "transactions/point_request.h"

namespace vpos::point {

// A Qt page for the eight point kinds: each rb_point_N_Click passes index N - 1 to OnKindSelected,
// which sets the approval boxes for that kind; CurrentValues reads the widgets into a Values, and
// btn_point_Click hands the console a closure that composes from it. The constructor sets every
// widget pointer.
class Page : public QWidget {
    Q_OBJECT
  public:
    Page(ConsoleContext &console, QWidget *parent);

    // Start-up fills the two lists and selects their first entries.
    void FillLists();

    void rb_point_1_Click() { OnKindSelected(0); }
    void rb_point_2_Click() { OnKindSelected(1); }
    void rb_point_3_Click() { OnKindSelected(2); }
    void rb_point_4_Click() { OnKindSelected(3); }
    void rb_point_5_Click() { OnKindSelected(4); }
    void rb_point_6_Click() { OnKindSelected(5); }
    void rb_point_7_Click() { OnKindSelected(6); }
    void rb_point_8_Click() { OnKindSelected(7); }
    void btn_point_Click();

    Values CurrentValues() const;

  private:
    void OnKindSelected(size_t index);

    ConsoleContext &console_;
    // Option i stands for kKinds[i].
    std::array<QRadioButton *, 8> rb_point{};
    QComboBox *cb_point_type;
    QComboBox *cb_point_sale;
    QCheckBox *cb_point_keyin;
    QCheckBox *cb_point_passwd;
    QLineEdit *tb_point_amount;
    QLineEdit *tb_point_prdcode;
    QLineEdit *tb_point_reserved;
    ApprovalBoxes approval_;
    QLineEdit *tb_point_campaign;
    QLineEdit *tb_point_add;
};

}  // namespace vpos::point
