/*
 * Builds the miscellaneous page: a business-number box with a download button, and a group of five
 * IC reader buttons generated from kIcCommands. Each press hands the console a lambda that
 * composes a request. The download sends DN with the terminal and the box text; an IC command
 * sends its code with the terminal alone.
 */
#include "transactions/etc_page.h"

#include "transactions/etc_request.h"

namespace vpos::etc {

Page::Page(ConsoleContext &console, QWidget *parent) : QWidget(parent), console_(console)
{
    const DownloadValues start;
    PlaceCaption(this, "Label21", "사업자번호", 360, 840);
    tb_etc_biznum = PlaceTextBox(this, "tb_etc_biznum", start.biznum, Twips(1560, 840, 5775, 375));
    auto *btn_start = Place<QPushButton>(this, "btn_start", QString::fromUtf8("다운로드(개시)"),
                                         Twips(360, 1440, 12135, 735));
    connect(btn_start, &QPushButton::clicked, this, &Page::btn_start_Click);
    AttachFieldToolTip(tb_etc_biznum, kDownloadRequest, "biznum");

    auto *frame = Place<QGroupBox>(this, "Frame5", QString::fromUtf8("IC리더기 통신"),
                                   Twips(360, 2520, 12135, 1215));
    // Index i pairs with kIcCommands[i], so the two arrays must stay in the same order.
    const std::array<void (Page::*)(), 5> handlers{
        &Page::btn_ic_init_Click, &Page::btn_ic_keydown_Click, &Page::btn_ic_integrity_Click,
        &Page::btn_ic_status_Click, &Page::btn_ic_settime_Click};
    for (size_t i = 0; i < kIcCommands.size(); ++i) {
        const IcCommand &command = kIcCommands[i];
        // The buttons sit 1920 twips apart: for i = 2 the left edge is 360 + 3840 = 4200.
        auto *button = Place<QPushButton>(
            frame, command.button.data(),
            QString::fromUtf8(command.caption.data(), qsizetype(command.caption.size())),
            Twips(360 + int(i) * 1920, 360, 1575, 615));
        connect(button, &QPushButton::clicked, this, handlers[i]);
    }
}

void Page::btn_start_Click()
{
    console_.RunTransaction([this] {
        return ComposeDownloadRequest({console_.TerminalNumber(), tb_etc_biznum->text()});
    });
}

void Page::RunIcCommand(size_t index)
{
    // index is captured by value and must be below 5 to index kIcCommands.
    console_.RunTransaction([this, index] {
        return ComposeIcRequest(kIcCommands[index].code, console_.TerminalNumber());
    });
}

}  // namespace vpos::etc
