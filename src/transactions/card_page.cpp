/*
 * Builds the credit card page from controls placed in twips and turns their contents into an S0 or
 * S1 request. The constructor reads a default Values, so each control starts at the same values a
 * default request would carry. The radio buttons tell the approval boxes which kind is chosen, and
 * the tooltips attached at the end describe fields of kRequest. The button hands the console a
 * lambda that reads the controls through CurrentValues and composes the request from them.
 */
#include "transactions/card_page.h"

namespace vpos::card {

Page::Page(ConsoleContext &console, QWidget *parent) : QWidget(parent), console_(console)
{
    // A default Values is the one source of start text, so the page and a request built from
    // defaults agree.
    const Values start;
    auto *frame = Place<QGroupBox>(this, "Frame6", QString::fromUtf8("거래종류"),
                                   Twips(120, 480, 12495, 735));
    rb_card_auth = Place<QRadioButton>(frame, "rb_card_auth", QString::fromUtf8("승인"),
                                       Twips(120, 360, 1095, 255));
    rb_card_cancel = Place<QRadioButton>(frame, "rb_card_cancel", QString::fromUtf8("취소"),
                                         Twips(1560, 360, 975, 255));
    // Only the approval button is set. The two buttons share the group box, so Qt's auto-exclusive
    // radio buttons keep at most one checked.
    rb_card_auth->setChecked(!start.cancel);
    ConnectSelected(rb_card_auth, this, &Page::rb_card_auth_Click);
    ConnectSelected(rb_card_cancel, this, &Page::rb_card_cancel_Click);

    PlaceCaption(this, "Label2", "승인금액", 600, 1680);
    amounts_.amount =
        PlaceTextBox(this, "tb_card_amount", start.amounts.amount, Twips(1800, 1680, 2055, 375));
    PlaceCaption(this, "Label3", "봉사료", 4320, 1680);
    amounts_.service =
        PlaceTextBox(this, "tb_card_service", start.amounts.service, Twips(5520, 1680, 2055, 375));
    PlaceCaption(this, "Label4", "세금", 8040, 1680);
    amounts_.tax =
        PlaceTextBox(this, "tb_card_tax", start.amounts.tax, Twips(9240, 1680, 2055, 375));
    PlaceCaption(this, "Label5", "할부", 600, 2160);
    tb_card_month = PlaceTextBox(this, "tb_card_month", start.month, Twips(1800, 2160, 2055, 375));
    PlaceCaption(this, "Label6", "승인번호", 4320, 2160);
    approval_.authnum =
        PlaceTextBox(this, "tb_card_authnum", start.approval.authnum, Twips(5520, 2160, 2055, 375));
    PlaceCaption(this, "Label7", "승인일자", 8040, 2160);
    approval_.authdate = PlaceTextBox(this, "tb_card_authdate", start.approval.authdate,
                                      Twips(9240, 2160, 2055, 375));
    cb_card_china = Place<QCheckBox>(this, "cb_card_china", QString::fromUtf8("은련카드여부"),
                                     Twips(3720, 2760, 1575, 255));
    cb_card_china->setChecked(start.china);
    PlaceCaption(this, "Label23", "Reserved", 600, 3240);
    tb_card_reserved =
        PlaceTextBox(this, "tb_card_reserved", start.reserved, Twips(1800, 3240, 5775, 375));
    auto *button = Place<QPushButton>(this, "btn_card", QString::fromUtf8("전문테스트"),
                                      Twips(120, 3960, 12495, 735));
    connect(button, &QPushButton::clicked, this, &Page::btn_card_Click);

    // This is passed as a callable rather than a bool, so the approval boxes can read the current
    // kind after the user switches buttons.
    const auto approval = [this] { return rb_card_auth->isChecked(); };
    AttachFieldToolTip(tb_card_month, kRequest, "month");
    amounts_.AttachToolTips(kRequest);
    approval_.AttachToolTips(kRequest, approval);
    AttachFieldToolTip(tb_card_reserved, kRequest, "reserved");
}

void Page::rb_card_auth_Click()
{
    // false stands for approval. In an approval, authnum and authdate go out blank, as the layout
    // notes.
    approval_.OnKindSelected(false);
}

void Page::rb_card_cancel_Click()
{
    approval_.OnKindSelected(true);
}

Values Page::CurrentValues() const
{
    Values v;
    // cancel is derived from the approval button alone, so any state other than approval checked
    // counts as a cancel.
    v.cancel = !rb_card_auth->isChecked();
    // The terminal number comes from the console, not from a control on this page.
    v.terminal = console_.TerminalNumber();
    v.month = tb_card_month->text();
    v.amounts = amounts_.Values();
    v.approval = approval_.Values();
    v.reserved = tb_card_reserved->text();
    v.china = cb_card_china->isChecked();
    return v;
}

void Page::btn_card_Click()
{
    console_.RunTransaction([this] { return ComposeRequest(CurrentValues()); });
}

}  // namespace vpos::card
