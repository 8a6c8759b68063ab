/*
 * Builds the credit card page: a frame with the approval and cancel options, the field boxes and
 * flag named from the family's field ids, and one button that asks the window to run whichever
 * option is selected. Positions are in twips, so a left of 120 becomes (240 + 15) / 30 = 8 pixels.
 */
#include "console/pages/card_page.h"

namespace vpos::card {

Page::Page(QWidget *parent) : FamilyPage(kFamily, parent)
{
    auto *frame = Place<QGroupBox>(this, "Frame6", QString::fromUtf8("거래종류"),
                                   Twips(120, 480, 12495, 735));
    // Approval is checked here, before ConnectSelected runs, so its handler does not run for the
    // starting selection.
    rb_card_auth = PlaceKindOption(frame, kApproval, Twips(120, 360, 1095, 255), true);
    auto *rb_card_cancel = PlaceKindOption(frame, kCancel, Twips(1560, 360, 975, 255));
    ConnectSelected(rb_card_auth, this, &Page::rb_card_auth_Click);
    ConnectSelected(rb_card_cancel, this, &Page::rb_card_cancel_Click);

    PlaceCaption(this, "Label2", "승인금액", 600, 1680);
    PlaceFieldBox("amount", Twips(1800, 1680, 2055, 375));
    PlaceCaption(this, "Label3", "봉사료", 4320, 1680);
    PlaceFieldBox("service", Twips(5520, 1680, 2055, 375));
    PlaceCaption(this, "Label4", "세금", 8040, 1680);
    PlaceFieldBox("tax", Twips(9240, 1680, 2055, 375));
    PlaceCaption(this, "Label5", "할부", 600, 2160);
    PlaceFieldBox("month", Twips(1800, 2160, 2055, 375));
    PlaceCaption(this, "Label6", "승인번호", 4320, 2160);
    PlaceFieldBox("authnum", Twips(5520, 2160, 2055, 375));
    PlaceCaption(this, "Label7", "승인일자", 8040, 2160);
    PlaceFieldBox("authdate", Twips(9240, 2160, 2055, 375));
    PlaceFieldFlag("china", "은련카드여부", Twips(3720, 2760, 1575, 255));
    PlaceCaption(this, "Label23", "Reserved", 600, 3240);
    PlaceFieldBox("reserved", Twips(1800, 3240, 5775, 375));
    auto *button = Place<QPushButton>(this, "btn_card", QString::fromUtf8("전문테스트"),
                                      Twips(120, 3960, 12495, 735));
    connect(button, &QPushButton::clicked, this, &Page::btn_card_Click);
}

const Kind *Page::SelectedKind() const
{
    // Only the approval option is read, so the button always sends a kind and never nullptr.
    return rb_card_auth->isChecked() ? &kApproval : &kCancel;
}

}  // namespace vpos::card
