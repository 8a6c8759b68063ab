/*
 * Builds the page for the opening download, keyed by business number, and a frame of five IC
 * reader command buttons.
 */
#include "console/pages/etc_page.h"

namespace vpos::etc {

Page::Page(QWidget *parent) : FamilyPage(kFamily, parent)
{
    PlaceCaption(this, "Label21", "사업자번호", 360, 840);
    PlaceFieldBox("biznum", Twips(1560, 840, 5775, 375));
    PlaceKindButton(this, kDownload, Twips(360, 1440, 12135, 735));

    auto *frame = Place<QGroupBox>(this, "Frame5", QString::fromUtf8("IC리더기 통신"),
                                   Twips(360, 2520, 12135, 1215));
    // Left to right as the frame shows them, 1920 twips apart.
    const Kind *readerCommands[] = {&kReaderInit, &kReaderMutualAuth, &kReaderIntegrity,
                                    &kReaderStatus, &kReaderSetTime};
    // Lefts are relative to the frame: 360, 2280, 4200, 6120 and 8040. Each button is 1575 wide,
    // which leaves 345 twips between neighbours.
    int left = 360;
    for (const Kind *command : readerCommands) {
        PlaceKindButton(frame, *command, Twips(left, 360, 1575, 615));
        left += 1920;
    }
}

}  // namespace vpos::etc
