// The "기타" page: opening download and the IC reader commands.
#pragma once

#include "etc_family.h"
#include "console/pages/page_support.h"

namespace vpos::etc {

class Page : public FamilyPage {
    Q_OBJECT
  public:
    explicit Page(QWidget *parent);

    void btn_start_Click() { Run(&kKinds[0]); }
    void btn_ic_init_Click() { Run(&kKinds[1]); }
    void btn_ic_keydown_Click() { Run(&kKinds[2]); }
    void btn_ic_integrity_Click() { Run(&kKinds[3]); }
    void btn_ic_status_Click() { Run(&kKinds[4]); }
    void btn_ic_settime_Click() { Run(&kKinds[5]); }
};

}  // namespace vpos::etc
