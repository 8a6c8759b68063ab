// The "수표" page: cheque inquiry.
#pragma once

#include "check_family.h"
#include "console/pages/page_support.h"

namespace vpos::check {

class Page : public FamilyPage {
    Q_OBJECT
  public:
    explicit Page(QWidget *parent);

    void btn_check_Click() { Run(&kKinds[0]); }
};

}  // namespace vpos::check
