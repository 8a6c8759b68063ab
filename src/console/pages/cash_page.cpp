/*
 * Builds the cash receipt page: approval and cancel options in a frame, boxes for the amounts and
 * the approval data, two lists and a key-in flag, all named from the family's field ids. One
 * button asks the window to run the selected kind.
 */
#include "console/pages/cash_page.h"

namespace vpos::cash {

Page::Page(QWidget *parent) : FamilyPage(kFamily, parent)
{
    auto *frame = Place<QGroupBox>(this, "Frame3", QString::fromUtf8("거래종류"),
                                   Twips(120, 480, 12495, 735));
    // Checked before its handler is connected, so the starting selection neither clears nor dates
    // any box.
    rb_cash_auth = PlaceKindOption(frame, kApproval, Twips(120, 360, 1095, 255), true);
    auto *rb_cash_cancel = PlaceKindOption(frame, kCancel, Twips(1560, 360, 975, 255));
    ConnectSelected(rb_cash_auth, this, &Page::rb_cash_auth_Click);
    ConnectSelected(rb_cash_cancel, this, &Page::rb_cash_cancel_Click);

    PlaceCaption(this, "Label43", "거래구분", 600, 1680);
    // Created empty: its entries come only when FillLists is called.
    PlaceFieldList("type", Twips(1800, 1650, 2055, 300));
    PlaceFieldFlag("keyin", "키인여부", Twips(5400, 1680, 1695, 255));
    PlaceCaption(this, "Label44", "승인금액", 600, 2160);
    PlaceFieldBox("amount", Twips(1800, 2160, 2055, 375));
    PlaceCaption(this, "Label41", "봉사료", 4200, 2160);
    PlaceFieldBox("service", Twips(5400, 2160, 2055, 375));
    PlaceCaption(this, "Label39", "세금", 7800, 2160);
    PlaceFieldBox("tax", Twips(9000, 2160, 2055, 375));
    PlaceCaption(this, "Label70", "승인번호", 600, 2760);
    PlaceFieldBox("authnum", Twips(1800, 2760, 2055, 375));
    PlaceCaption(this, "Label1", "승인일자", 4200, 2760);
    PlaceFieldBox("authdate", Twips(5400, 2760, 2055, 375));
    PlaceCaption(this, "Label42", "취소사유", 7800, 2760);
    PlaceFieldList("cancel", Twips(9000, 2760, 2055, 300));
    PlaceCaption(this, "Label24", "Reserved", 600, 3360);
    PlaceFieldBox("reserved", Twips(1800, 3360, 5775, 375));
    auto *button = Place<QPushButton>(this, "btn_cash", QString::fromUtf8("전문테스트"),
                                      Twips(120, 4080, 12495, 735));
    connect(button, &QPushButton::clicked, this, &Page::btn_cash_Click);
}

const Kind *Page::SelectedKind() const
{
    // Only approval's option is read, and any other state counts as cancel, so the button never
    // sends nullptr.
    return rb_cash_auth->isChecked() ? &kApproval : &kCancel;
}

}  // namespace vpos::cash
