// The "현금" page: cash receipt approval and cancel.
#pragma once

#include "cash_family.h"
#include "console/pages/page_support.h"

namespace vpos::cash {

class Page : public FamilyPage {
    Q_OBJECT
  public:
    explicit Page(QWidget *parent);

    void rb_cash_auth_Click() { OnKindSelected(kKinds[0]); }
    void rb_cash_cancel_Click() { OnKindSelected(kKinds[1]); }
    void btn_cash_Click() { Run(SelectedKind()); }

    // Approval when its option is selected, otherwise cancel.
    const Kind *SelectedKind() const override;

  private:
    QRadioButton *rb_cash_auth;
};

}  // namespace vpos::cash
