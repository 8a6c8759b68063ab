/*
 * Builds the cheque inquiry page: seven text boxes seeded from a default Values, and a button that
 * has the console run a DK request composed from their current text. Each box is paired with its
 * request field id in one table, so a single loop attaches every tooltip.
 */
#include "transactions/check_page.h"

namespace vpos::check {

Page::Page(ConsoleContext &console, QWidget *parent) : QWidget(parent), console_(console)
{
    const Values start;
    PlaceCaption(this, "Label34", "수표번호", 600, 840);
    tb_check_num = PlaceTextBox(this, "tb_check_num", start.num, Twips(1800, 840, 5775, 375));
    PlaceCaption(this, "Label22", "은행코드", 600, 1320);
    tb_check_bank = PlaceTextBox(this, "tb_check_bank", start.bank, Twips(1800, 1320, 2055, 375));
    PlaceCaption(this, "Label29", "영업점코드", 4320, 1320);
    tb_check_code = PlaceTextBox(this, "tb_check_code", start.code, Twips(5520, 1320, 2055, 375));
    PlaceCaption(this, "Label30", "권종코드", 8040, 1320);
    tb_check_type = PlaceTextBox(this, "tb_check_type", start.type, Twips(9240, 1320, 2055, 375));
    PlaceCaption(this, "Label31", "수표금액", 600, 1800);
    tb_check_amount =
        PlaceTextBox(this, "tb_check_amount", start.amount, Twips(1800, 1800, 2055, 375));
    PlaceCaption(this, "Label20", "발행일", 4320, 1800);
    tb_check_date = PlaceTextBox(this, "tb_check_date", start.date, Twips(5520, 1800, 2055, 375));
    PlaceCaption(this, "Label19", "일련번호", 8040, 1800);
    tb_check_serial =
        PlaceTextBox(this, "tb_check_serial", start.serial, Twips(9240, 1800, 2055, 375));
    auto *button = Place<QPushButton>(this, "btn_check", QString::fromUtf8("전문테스트"),
                                      Twips(360, 2760, 12135, 735));
    connect(button, &QPushButton::clicked, this, &Page::btn_check_Click);

    // Each id must name a field of kRequest, so that the box's tooltip describes that field.
    const std::pair<QLineEdit *, std::string_view> boxes[] = {
        {tb_check_num, "num"},      {tb_check_bank, "bank"},     {tb_check_code, "code"},
        {tb_check_type, "type"},    {tb_check_amount, "amount"}, {tb_check_date, "date"},
        {tb_check_serial, "serial"}};
    for (const auto &[box, name] : boxes) AttachFieldToolTip(box, kRequest, name);
}

Values Page::CurrentValues() const
{
    // Aggregate initialisation follows the member order of Values: terminal first, then num
    // through serial. All members are QString, so swapping two would still compile.
    return {console_.TerminalNumber(), tb_check_num->text(),   tb_check_bank->text(),
            tb_check_code->text(),     tb_check_type->text(),  tb_check_amount->text(),
            tb_check_date->text(),     tb_check_serial->text()};
}

void Page::btn_check_Click()
{
    console_.RunTransaction([this] { return ComposeRequest(CurrentValues()); });
}

}  // namespace vpos::check
