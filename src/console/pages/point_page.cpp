/*
 * Builds the point page: a group of eight transaction-kind options, a block of captioned fields,
 * and a test button, all placed in twips. Each option's selection calls its own handler, which
 * tells the family page which kind is now chosen. The button runs the selected kind. Compose shows
 * an error box first when no kind is given, then defers to FamilyPage.
 */
#include "console/pages/point_page.h"

#include <QApplication>
#include <QMessageBox>

namespace vpos::point {

Page::Page(QWidget *parent) : FamilyPage(kFamily, parent)
{
    auto *frame = Place<QGroupBox>(this, "Frame4", QString::fromUtf8("거래종류"),
                                   Twips(120, 480, 12495, 735));
    // Holds the kind by reference so the loop can pick the preselected option by address, next to
    // the option's left edge in twips and the handler its selection calls.
    struct Option {
        const Kind &kind;
        int left;
        void (Page::*handler)();
    };
    const Option options[] = {
        {kEarn, 120, &Page::rb_point_1_Click},
        {kEarnCancel, 1560, &Page::rb_point_2_Click},
        {kUse, 3000, &Page::rb_point_3_Click},
        {kUseCancel, 4560, &Page::rb_point_4_Click},
        {kDiscount, 6120, &Page::rb_point_5_Click},
        {kDiscountCancel, 7800, &Page::rb_point_6_Click},
        {kInquiry, 9480, &Page::rb_point_7_Click},
        {kCoupon, 11160, &Page::rb_point_8_Click},
    };
    // Fails the build if a kind is added to kKinds without an option here, or the other way round.
    static_assert(std::size(options) == std::size(kKinds));
    // All options share one row, 360 twips down and 1200 wide. Only the option whose kind is the
    // same object as kEarn starts selected.
    for (const Option &option : options)
        ConnectSelected(PlaceKindOption(frame, option.kind, Twips(option.left, 360, 1200, 255),
                                        &option.kind == &kEarn),
                        this, option.handler);

    PlaceCaption(this, "Label12", "포인트구분", 480, 1710);
    PlaceFieldList("type", Twips(1680, 1680, 2055, 300));
    PlaceCaption(this, "Label16", "판매구분", 4080, 1710);
    PlaceFieldList("sale", Twips(5280, 1680, 2055, 300));
    PlaceFieldFlag("keyin", "키인여부", Twips(8520, 1680, 1695, 255));
    PlaceFieldFlag("passwd", "비밀번호여부", Twips(10200, 1680, 1695, 255));
    PlaceCaption(this, "Label13", "금액", 480, 2190);
    PlaceFieldBox("amount", Twips(1680, 2190, 2055, 375));
    PlaceCaption(this, "Label9", "상품코드", 4080, 2190);
    PlaceFieldBox("prdcode", Twips(5280, 2190, 2055, 375));
    PlaceCaption(this, "Label14", "승인번호", 8160, 2310);
    PlaceFieldBox("authnum", Twips(9360, 2310, 2055, 375));
    PlaceCaption(this, "Label15", "Reserved", 480, 2790);
    PlaceFieldBox("reserved", Twips(1680, 2790, 5655, 375));
    PlaceCaption(this, "Label8", "승인일자", 8160, 2790);
    PlaceFieldBox("authdate", Twips(9360, 2790, 2055, 375));
    PlaceCaption(this, "Label11", "캠페인정보", 480, 3360);
    PlaceFieldBox("campaign", Twips(1680, 3360, 9855, 375));
    PlaceCaption(this, "Label18", "추가정보", 480, 3960);
    PlaceFieldBox("add", Twips(1680, 3840, 9855, 375));
    auto *button = Place<QPushButton>(this, "btn_point", QString::fromUtf8("전문테스트"),
                                      Twips(240, 4560, 12495, 735));
    connect(button, &QPushButton::clicked, this, &Page::btn_point_Click);
}

QString Page::Compose(const Kind *kind, const QString &terminal)
{
    // exec() blocks until the box is closed, so the base Compose runs only after the operator
    // presses OK.
    if (!kind)
        QMessageBox(QMessageBox::NoIcon, QApplication::applicationName(), QString::fromUtf8("오류"),
                    QMessageBox::Ok, this)
            .exec();
    return FamilyPage::Compose(kind, terminal);
}

}  // namespace vpos::point
