#include "console/pages/etc_page.h"

namespace vpos::etc {

Page::Page(QWidget *parent) : FamilyPage(kFamily, parent)
{
    PlaceCaption(this, "Label21", "사업자번호", 360, 840);
    PlaceFieldBox("biznum", Twips(1560, 840, 5775, 375));
    PlaceKindButton(this, kKinds[0], Twips(360, 1440, 12135, 735));

    auto *frame = Place<QGroupBox>(this, "Frame5", QString::fromUtf8("IC리더기 통신"),
                                   Twips(360, 2520, 12135, 1215));
    for (size_t i = 1; i < std::size(kKinds); ++i)
        PlaceKindButton(frame, kKinds[i], Twips(360 + int(i - 1) * 1920, 360, 1575, 615));
}

}  // namespace vpos::etc
