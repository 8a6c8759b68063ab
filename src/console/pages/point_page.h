// The "포인트" page: the eight point kinds.
#pragma once

#include "console/pages/page_support.h"
#include "point_family.h"

namespace vpos::point {

inline constexpr const Kind &kEarn = KindDoing(kFamily, Operation::Earn);
inline constexpr const Kind &kEarnCancel = CancelOf(kFamily, Operation::Earn);
inline constexpr const Kind &kUse = KindDoing(kFamily, Operation::Use);
inline constexpr const Kind &kUseCancel = CancelOf(kFamily, Operation::Use);
inline constexpr const Kind &kDiscount = KindDoing(kFamily, Operation::Discount);
inline constexpr const Kind &kDiscountCancel = CancelOf(kFamily, Operation::Discount);
inline constexpr const Kind &kInquiry = KindDoing(kFamily, Operation::Inquiry);
inline constexpr const Kind &kCoupon = KindDoing(kFamily, Operation::Coupon);

class Page : public FamilyPage {
    Q_OBJECT
  public:
    explicit Page(QWidget *parent);

    void rb_point_1_Click() { OnKindSelected(kEarn); }
    void rb_point_2_Click() { OnKindSelected(kEarnCancel); }
    void rb_point_3_Click() { OnKindSelected(kUse); }
    void rb_point_4_Click() { OnKindSelected(kUseCancel); }
    void rb_point_5_Click() { OnKindSelected(kDiscount); }
    void rb_point_6_Click() { OnKindSelected(kDiscountCancel); }
    void rb_point_7_Click() { OnKindSelected(kInquiry); }
    void rb_point_8_Click() { OnKindSelected(kCoupon); }
    void btn_point_Click() { Run(SelectedKind()); }

    // The option group never leaves every kind unselected; should it, an
    // error box comes first and the empty request still goes through the cycle.
    QString Compose(const Kind *kind, const QString &terminal) override;
};

}  // namespace vpos::point
