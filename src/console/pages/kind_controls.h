// The window's side of each kind: the object name of its option or button
// and the caption it shows. The protocol core knows neither.
#pragma once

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

// Every kind of every family has exactly one control.
constexpr bool EveryKindHasOneControl()
{
    for (const Family *family :
         {&etc::kFamily, &card::kFamily, &cash::kFamily, &check::kFamily, &point::kFamily})
        for (const Kind &kind : family->kinds) {
            int entries = 0;
            for (const KindControl &control : kKindControls) entries += control.kind == &kind;
            if (entries != 1) return false;
        }
    return true;
}
static_assert(EveryKindHasOneControl());

// The kind's entry; a kind without one is a table error and aborts.
constexpr const KindControl &ControlOf(const Kind &kind)
{
    for (const KindControl &control : kKindControls)
        if (control.kind == &kind) return control;
    std::abort();
}

}  // namespace vpos
