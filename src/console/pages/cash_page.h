// The "현금" page: cash receipt approval and cancel.
#pragma once

#include "cash_family.h"
#include "console/pages/page_support.h"

namespace vpos::cash {

inline constexpr const Kind &kApproval = KindDoing(kFamily, Operation::Approve);
inline constexpr const Kind &kCancel = CancelOf(kFamily, Operation::Approve);

class Page : public FamilyPage {
    Q_OBJECT
  public:
    explicit Page(QWidget *parent);

    void rb_cash_auth_Click() { OnKindSelected(kApproval); }
    void rb_cash_cancel_Click() { OnKindSelected(kCancel); }
    void btn_cash_Click() { Run(SelectedKind()); }

    // Approval when its option is selected, otherwise cancel.
    const Kind *SelectedKind() const override;

  private:
    QRadioButton *rb_cash_auth;
};

}  // namespace vpos::cash
