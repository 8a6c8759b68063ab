/*
 * Builds the cheque page: boxes for the cheque's details, each named from the family's field ids,
 * and one button that asks for an inquiry.
 */
#include "console/pages/check_page.h"

namespace vpos::check {

Page::Page(QWidget *parent) : FamilyPage(kFamily, parent)
{
    PlaceCaption(this, "Label34", "수표번호", 600, 840);
    PlaceFieldBox("num", Twips(1800, 840, 5775, 375));
    PlaceCaption(this, "Label22", "은행코드", 600, 1320);
    PlaceFieldBox("bank", Twips(1800, 1320, 2055, 375));
    PlaceCaption(this, "Label29", "영업점코드", 4320, 1320);
    PlaceFieldBox("code", Twips(5520, 1320, 2055, 375));
    PlaceCaption(this, "Label30", "권종코드", 8040, 1320);
    PlaceFieldBox("type", Twips(9240, 1320, 2055, 375));
    PlaceCaption(this, "Label31", "수표금액", 600, 1800);
    PlaceFieldBox("amount", Twips(1800, 1800, 2055, 375));
    PlaceCaption(this, "Label20", "발행일", 4320, 1800);
    PlaceFieldBox("date", Twips(5520, 1800, 2055, 375));
    PlaceCaption(this, "Label19", "일련번호", 8040, 1800);
    PlaceFieldBox("serial", Twips(9240, 1800, 2055, 375));
    // The button names its kind itself. The page has no options, so the base SelectedKind finds
    // none here and gives nullptr.
    PlaceKindButton(this, kInquiry, Twips(360, 2760, 12135, 735));
}

}  // namespace vpos::check
