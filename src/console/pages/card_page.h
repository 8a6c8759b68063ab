// The "신용" page: credit card approval and cancel.
#pragma once

#include "card_family.h"
#include "console/pages/page_support.h"

namespace vpos::card {

inline constexpr const Kind &kApproval = KindDoing(kFamily, Operation::Approve);
inline constexpr const Kind &kCancel = CancelOf(kFamily, Operation::Approve);

class Page : public FamilyPage {
    Q_OBJECT
  public:
    explicit Page(QWidget *parent);

    void rb_card_auth_Click() { OnKindSelected(kApproval); }
    void rb_card_cancel_Click() { OnKindSelected(kCancel); }
    void btn_card_Click() { Run(SelectedKind()); }

    // Approval when its option is selected, otherwise cancel.
    const Kind *SelectedKind() const override;

  private:
    QRadioButton *rb_card_auth;
};

}  // namespace vpos::card
