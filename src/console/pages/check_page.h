// The "수표" page: cheque inquiry.
#pragma once

#include "check_family.h"
#include "console/pages/page_support.h"

namespace vpos::check {

inline constexpr const Kind &kInquiry = KindDoing(kFamily, Operation::Inquiry);

class Page : public FamilyPage {
    Q_OBJECT
  public:
    explicit Page(QWidget *parent);

    void btn_check_Click() { Run(&kInquiry); }
};

}  // namespace vpos::check
