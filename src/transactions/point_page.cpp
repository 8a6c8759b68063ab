/*
 * Lays out the point page in twips converted to pixels: eight kind options, the scheme and sale
 * lists, two Y/N checkboxes and text boxes seeded from a default Values. Selecting an option dates
 * or clears the approval boxes through ApprovalBoxes; CurrentValues reads every widget back into a
 * Values, and the button gives the console a closure that composes the request from those values
 * when the cycle runs it. The two lists stay empty until FillLists is called.
 */
#include "transactions/point_page.h"

#include <QApplication>
#include <QMessageBox>

namespace vpos::point {

Page::Page(ConsoleContext &console, QWidget *parent) : QWidget(parent), console_(console)
{
    const Values start;
    auto *frame = Place<QGroupBox>(this, "Frame4", QString::fromUtf8("거래종류"),
                                   Twips(120, 480, 12495, 735));
    // Left edges in twips; 120 twips is (240 + 15) / 30 = 8 pixels.
    constexpr std::array<int, 8> lefts{120, 1560, 3000, 4560, 6120, 7800, 9480, 11160};
    const std::array<void (Page::*)(), 8> handlers{
        &Page::rb_point_1_Click, &Page::rb_point_2_Click, &Page::rb_point_3_Click,
        &Page::rb_point_4_Click, &Page::rb_point_5_Click, &Page::rb_point_6_Click,
        &Page::rb_point_7_Click, &Page::rb_point_8_Click};
    for (size_t i = 0; i < kKinds.size(); ++i) {
        const QByteArray name = "rb_point_" + QByteArray::number(qsizetype(i + 1));
        const std::string_view caption = kKinds[i].caption;
        rb_point[i] = Place<QRadioButton>(
            frame, name.constData(), QString::fromUtf8(caption.data(), qsizetype(caption.size())),
            Twips(lefts[i], 360, 1200, 255));
        // start.kind is 0, so the first option starts checked.
        rb_point[i]->setChecked(start.kind == int(i));
        // Connected after setChecked, so the start selection runs no handler and the approval
        // boxes keep their start texts.
        ConnectSelected(rb_point[i], this, handlers[i]);
    }

    PlaceCaption(this, "Label12", "포인트구분", 480, 1710);
    cb_point_type = PlaceList(this, "cb_point_type", Twips(1680, 1680, 2055, 300));
    PlaceCaption(this, "Label16", "판매구분", 4080, 1710);
    cb_point_sale = PlaceList(this, "cb_point_sale", Twips(5280, 1680, 2055, 300));
    // Both checkboxes start unchecked, matching the false keyin and passwd in Values.
    cb_point_keyin = Place<QCheckBox>(this, "cb_point_keyin", QString::fromUtf8("키인여부"),
                                      Twips(8520, 1680, 1695, 255));
    cb_point_passwd = Place<QCheckBox>(this, "cb_point_passwd", QString::fromUtf8("비밀번호여부"),
                                       Twips(10200, 1680, 1695, 255));
    PlaceCaption(this, "Label13", "금액", 480, 2190);
    tb_point_amount =
        PlaceTextBox(this, "tb_point_amount", start.amount, Twips(1680, 2190, 2055, 375));
    PlaceCaption(this, "Label9", "상품코드", 4080, 2190);
    tb_point_prdcode =
        PlaceTextBox(this, "tb_point_prdcode", start.prdcode, Twips(5280, 2190, 2055, 375));
    PlaceCaption(this, "Label14", "승인번호", 8160, 2310);
    approval_.authnum = PlaceTextBox(this, "tb_point_authnum", start.approval.authnum,
                                     Twips(9360, 2310, 2055, 375));
    PlaceCaption(this, "Label15", "Reserved", 480, 2790);
    tb_point_reserved =
        PlaceTextBox(this, "tb_point_reserved", start.reserved, Twips(1680, 2790, 5655, 375));
    PlaceCaption(this, "Label8", "승인일자", 8160, 2790);
    approval_.authdate = PlaceTextBox(this, "tb_point_authdate", start.approval.authdate,
                                      Twips(9360, 2790, 2055, 375));
    PlaceCaption(this, "Label11", "캠페인정보", 480, 3360);
    tb_point_campaign =
        PlaceTextBox(this, "tb_point_campaign", start.campaign, Twips(1680, 3360, 9855, 375));
    PlaceCaption(this, "Label18", "추가정보", 480, 3960);
    tb_point_add = PlaceTextBox(this, "tb_point_add", start.add, Twips(1680, 3840, 9855, 375));
    auto *button = Place<QPushButton>(this, "btn_point", QString::fromUtf8("전문테스트"),
                                      Twips(240, 4560, 12495, 735));
    connect(button, &QPushButton::clicked, this, &Page::btn_point_Click);

    // The approval fields count as sent blank unless a cancel kind is selected, and also when none
    // is.
    const auto notCancel = [this] {
        const auto kind = CurrentValues().kind;
        return !kind || !kKinds[size_t(*kind)].cancel;
    };
    // Attached only after every widget exists: each watcher refreshes at once, and the approval
    // watchers call CurrentValues, which reads every box and list.
    AttachFieldToolTip(tb_point_amount, kRequest, "amount");
    AttachFieldToolTip(tb_point_prdcode, kRequest, "prdcode");
    approval_.AttachToolTips(kRequest, notCancel);
    AttachFieldToolTip(tb_point_reserved, kRequest, "reserved");
    AttachFieldToolTip(tb_point_campaign, kRequest, "campaign");
    AttachFieldToolTip(tb_point_add, kRequest, "add");
}

void Page::FillLists()
{
    FillList(cb_point_type, kTypeEntries);
    FillList(cb_point_sale, kSaleEntries);
}

void Page::OnKindSelected(size_t index)
{
    approval_.OnKindSelected(kKinds[index].cancel);
}

Values Page::CurrentValues() const
{
    Values v;
    // Values defaults kind to 0; resetting it lets a page with no checked option yield none.
    v.kind.reset();
    // The first checked option wins.
    for (size_t i = 0; i < rb_point.size() && !v.kind; ++i)
        if (rb_point[i]->isChecked()) v.kind = int(i);
    v.terminal = console_.TerminalNumber();
    // The lists give the whole entry text, such as "01 현금", and the request cuts it.
    v.sale = cb_point_sale->currentText();
    v.type = cb_point_type->currentText();
    v.amount = tb_point_amount->text();
    v.prdcode = tb_point_prdcode->text();
    v.approval = approval_.Values();
    v.reserved = tb_point_reserved->text();
    v.campaign = tb_point_campaign->text();
    v.add = tb_point_add->text();
    v.keyin = cb_point_keyin->isChecked();
    v.passwd = cb_point_passwd->isChecked();
    return v;
}

void Page::btn_point_Click()
{
    // The closure runs when the console runs the cycle, so it reads the widgets as they are then.
    console_.RunTransaction([this] {
        const Values values = CurrentValues();
        // The option group never leaves every kind unselected; should it, the
        // empty request still goes through the cycle.
        if (!values.kind)
            QMessageBox(QMessageBox::NoIcon, QApplication::applicationName(),
                        QString::fromUtf8("오류"), QMessageBox::Ok, this)
                .exec();
        // With no kind selected this returns an empty request.
        return ComposeRequest(values);
    });
}

}  // namespace vpos::point
