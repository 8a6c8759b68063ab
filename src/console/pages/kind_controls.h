// The window's side of each kind: the object name of its option or button
// and the caption it shows. The protocol core knows neither.
#pragma once

#include <string>
#include <string_view>

#include "card_family.h"
#include "cash_family.h"
#include "check_family.h"
#include "etc_family.h"
#include "layout.h"
#include "point_family.h"

namespace vpos {

struct KindControl {
    const Kind *kind;
    std::string_view objectName;
    std::string_view caption;  // UTF-8
};

inline constexpr KindControl kKindControls[] = {
    {&KindDoing(etc::kFamily, Operation::Download), "btn_start", "다운로드(개시)"},
    {&KindDoing(etc::kFamily, Operation::ReaderInit), "btn_ic_init", "초기화"},
    {&KindDoing(etc::kFamily, Operation::ReaderMutualAuth), "btn_ic_keydown", "상호인증"},
    {&KindDoing(etc::kFamily, Operation::ReaderIntegrity), "btn_ic_integrity", "무결성검사"},
    {&KindDoing(etc::kFamily, Operation::ReaderStatus), "btn_ic_status", "상태확인"},
    {&KindDoing(etc::kFamily, Operation::ReaderSetTime), "btn_ic_settime", "시간설정"},
    {&KindDoing(card::kFamily, Operation::Approve), "rb_card_auth", "승인"},
    {&CancelOf(card::kFamily, Operation::Approve), "rb_card_cancel", "취소"},
    {&KindDoing(cash::kFamily, Operation::Approve), "rb_cash_auth", "승인"},
    {&CancelOf(cash::kFamily, Operation::Approve), "rb_cash_cancel", "취소"},
    {&KindDoing(check::kFamily, Operation::Inquiry), "btn_check", "전문테스트"},
    {&KindDoing(point::kFamily, Operation::Earn), "rb_point_1", "적립"},
    {&CancelOf(point::kFamily, Operation::Earn), "rb_point_2", "적립취소"},
    {&KindDoing(point::kFamily, Operation::Use), "rb_point_3", "사용"},
    {&CancelOf(point::kFamily, Operation::Use), "rb_point_4", "사용취소"},
    {&KindDoing(point::kFamily, Operation::Discount), "rb_point_5", "할인"},
    {&CancelOf(point::kFamily, Operation::Discount), "rb_point_6", "할인취소"},
    {&KindDoing(point::kFamily, Operation::Inquiry), "rb_point_7", "조회"},
    {&KindDoing(point::kFamily, Operation::Coupon), "rb_point_8", "전자쿠폰"},
};

// The tab of each family's page, in the strip's order.
struct FamilyTab {
    const Family *family;
    std::string_view caption;  // UTF-8
};

inline constexpr FamilyTab kFamilyTabs[] = {
    {&card::kFamily, "신용"},  {&cash::kFamily, "현금"}, {&point::kFamily, "포인트"},
    {&check::kFamily, "수표"}, {&etc::kFamily, "기타"},
};

// Every family has exactly one tab, and every kind of it exactly one control.
constexpr bool EveryFamilyAndKindPlacedOnce()
{
    for (const Family *family :
         {&etc::kFamily, &card::kFamily, &cash::kFamily, &check::kFamily, &point::kFamily}) {
        int tabs = 0;
        for (const FamilyTab &tab : kFamilyTabs) tabs += tab.family == family;
        if (tabs != 1) return false;
        for (const Kind &kind : family->kinds) {
            int entries = 0;
            for (const KindControl &control : kKindControls) entries += control.kind == &kind;
            if (entries != 1) return false;
        }
    }
    return true;
}
static_assert(EveryFamilyAndKindPlacedOnce());

// The kind's entry; a kind without one is a table error and aborts.
constexpr const KindControl &ControlOf(const Kind &kind)
{
    for (const KindControl &control : kKindControls)
        if (control.kind == &kind) return control;
    std::abort();
}

// The family's tab; a family without one is a table error and aborts.
constexpr const FamilyTab &TabOf(const Family &family)
{
    for (const FamilyTab &tab : kFamilyTabs)
        if (tab.family == &family) return tab;
    std::abort();
}

// The tab of the page that holds `kind`; a kind on no page aborts.
constexpr const FamilyTab &TabOf(const Kind &kind)
{
    for (const FamilyTab &tab : kFamilyTabs)
        for (const Kind &member : tab.family->kinds)
            if (&member == &kind) return tab;
    std::abort();
}

// A kind in the window's own words, page and option or button: "신용 취소",
// "포인트 적립취소", "기타 초기화".
inline std::string KindCaption(const Kind &kind)
{
    return std::string(TabOf(kind).caption) + ' ' + std::string(ControlOf(kind).caption);
}

}  // namespace vpos
