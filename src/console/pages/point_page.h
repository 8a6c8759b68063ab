// The "포인트" page: the eight point kinds.
#pragma once

#include "point_family.h"
#include "console/pages/page_support.h"

namespace vpos::point {

class Page : public FamilyPage {
    Q_OBJECT
  public:
    explicit Page(QWidget *parent);

    void rb_point_1_Click() { OnKindSelected(kKinds[0]); }
    void rb_point_2_Click() { OnKindSelected(kKinds[1]); }
    void rb_point_3_Click() { OnKindSelected(kKinds[2]); }
    void rb_point_4_Click() { OnKindSelected(kKinds[3]); }
    void rb_point_5_Click() { OnKindSelected(kKinds[4]); }
    void rb_point_6_Click() { OnKindSelected(kKinds[5]); }
    void rb_point_7_Click() { OnKindSelected(kKinds[6]); }
    void rb_point_8_Click() { OnKindSelected(kKinds[7]); }
    void btn_point_Click() { Run(SelectedKind()); }

    // The option group never leaves every kind unselected; should it, an
    // error box comes first and the empty request still goes through the cycle.
    QString Compose(const Kind *kind, const QString &terminal) override;
};

}  // namespace vpos::point
