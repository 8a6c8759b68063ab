/*
 * Builds the cash receipt page and turns its controls into a C0 or C1 request. A default Values
 * gives each text box and check box its start state. The two combo boxes are created empty, and
 * FillLists fills them, so currentText reads empty until that call. The radio buttons pass the
 * chosen kind to the approval boxes. The button hands the console a lambda that composes the
 * request from CurrentValues.
 */
#include "transactions/cash_page.h"

namespace vpos::cash {

Page::Page(ConsoleContext &console, QWidget *parent) : QWidget(parent), console_(console)
{
    // The start values come from the same defaults that Values gives a request.
    const Values start;
    auto *frame = Place<QGroupBox>(this, "Frame3", QString::fromUtf8("거래종류"),
                                   Twips(120, 480, 12495, 735));
    rb_cash_auth = Place<QRadioButton>(frame, "rb_cash_auth", QString::fromUtf8("승인"),
                                       Twips(120, 360, 1095, 255));
    rb_cash_cancel = Place<QRadioButton>(frame, "rb_cash_cancel", QString::fromUtf8("취소"),
                                         Twips(1560, 360, 975, 255));
    rb_cash_auth->setChecked(!start.cancel);
    ConnectSelected(rb_cash_auth, this, &Page::rb_cash_auth_Click);
    ConnectSelected(rb_cash_cancel, this, &Page::rb_cash_cancel_Click);

    PlaceCaption(this, "Label43", "거래구분", 600, 1680);
    // The list is created empty here; FillLists adds its entries.
    cb_cash_type = PlaceList(this, "cb_cash_type", Twips(1800, 1650, 2055, 300));
    cb_cash_keyin = Place<QCheckBox>(this, "cb_cash_keyin", QString::fromUtf8("키인여부"),
                                     Twips(5400, 1680, 1695, 255));
    cb_cash_keyin->setChecked(start.keyin);
    PlaceCaption(this, "Label44", "승인금액", 600, 2160);
    amounts_.amount =
        PlaceTextBox(this, "tb_cash_amount", start.amounts.amount, Twips(1800, 2160, 2055, 375));
    PlaceCaption(this, "Label41", "봉사료", 4200, 2160);
    amounts_.service =
        PlaceTextBox(this, "tb_cash_service", start.amounts.service, Twips(5400, 2160, 2055, 375));
    PlaceCaption(this, "Label39", "세금", 7800, 2160);
    amounts_.tax =
        PlaceTextBox(this, "tb_cash_tax", start.amounts.tax, Twips(9000, 2160, 2055, 375));
    PlaceCaption(this, "Label70", "승인번호", 600, 2760);
    approval_.authnum =
        PlaceTextBox(this, "tb_cash_authnum", start.approval.authnum, Twips(1800, 2760, 2055, 375));
    PlaceCaption(this, "Label1", "승인일자", 4200, 2760);
    approval_.authdate = PlaceTextBox(this, "tb_cash_authdate", start.approval.authdate,
                                      Twips(5400, 2760, 2055, 375));
    PlaceCaption(this, "Label42", "취소사유", 7800, 2760);
    cb_cash_cancel = PlaceList(this, "cb_cash_cancel", Twips(9000, 2760, 2055, 300));
    PlaceCaption(this, "Label24", "Reserved", 600, 3360);
    tb_cash_reserved =
        PlaceTextBox(this, "tb_cash_reserved", start.reserved, Twips(1800, 3360, 5775, 375));
    auto *button = Place<QPushButton>(this, "btn_cash", QString::fromUtf8("전문테스트"),
                                      Twips(120, 4080, 12495, 735));
    connect(button, &QPushButton::clicked, this, &Page::btn_cash_Click);

    // The lambda lets the approval boxes check the current kind each time they need it, not only
    // once at construction.
    const auto approval = [this] { return rb_cash_auth->isChecked(); };
    // Only the text boxes get field tooltips; the two lists and the keyin check box get none.
    amounts_.AttachToolTips(kRequest);
    approval_.AttachToolTips(kRequest, approval);
    AttachFieldToolTip(tb_cash_reserved, kRequest, "reserved");
}

void Page::FillLists()
{
    // Each entry starts with its code, and ComposeRequest keeps only that prefix, so an entry's
    // text must keep the code in front.
    FillList(cb_cash_type, kTypeEntries);
    FillList(cb_cash_cancel, kCancelEntries);
}

void Page::rb_cash_auth_Click()
{
    approval_.OnKindSelected(false);
}

void Page::rb_cash_cancel_Click()
{
    approval_.OnKindSelected(true);
}

Values Page::CurrentValues() const
{
    Values v;
    v.cancel = !rb_cash_auth->isChecked();
    v.terminal = console_.TerminalNumber();
    // This is the whole entry text, for example "01 지출증빙", which ComposeRequest cuts to "01".
    v.type = cb_cash_type->currentText();
    v.amounts = amounts_.Values();
    v.approval = approval_.Values();
    // The reason is read even in an approval; ComposeRequest sends a space in its place then.
    v.cancelReason = cb_cash_cancel->currentText();
    v.reserved = tb_cash_reserved->text();
    v.keyin = cb_cash_keyin->isChecked();
    return v;
}

void Page::btn_cash_Click()
{
    console_.RunTransaction([this] { return ComposeRequest(CurrentValues()); });
}

}  // namespace vpos::cash
