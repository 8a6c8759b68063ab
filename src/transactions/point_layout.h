// Loyalty points (Y0..Y7, answered by YA..YH with one layout).
#pragma once

#include "message/layout.h"

namespace vpos::point {

struct Kind {
    std::string_view caption;
    std::string_view code;
    bool cancel;  // carries the approval number and date being cancelled
};

// In the order of the option buttons rb_point_1 .. rb_point_8.
inline constexpr std::array<Kind, 8> kKinds{{
    {"적립", "Y0", false},
    {"적립취소", "Y1", true},
    {"사용", "Y2", false},
    {"사용취소", "Y3", true},
    {"할인", "Y4", false},
    {"할인취소", "Y5", true},
    {"조회", "Y6", false},
    {"전자쿠폰", "Y7", false},
}};

// Point scheme list: literal entries, blanks included. The request keeps
// the first two letters of the scheme's three-letter code.
inline constexpr std::array<std::string_view, 8> kTypeEntries{
    "OCB : OK캐시백", "ZRM:  제름리워즈 ",  "SKT : SKT",          "KTF : KT",
    "LGT : LGT",      "HOB : 현대오일뱅크", "BLU : 블루큐포인트", "ALP : 알리페이",
};

inline constexpr std::array<std::string_view, 4> kSaleEntries{
    "01 현금",
    "02 신용",
    "03 직불",
    "04 자사",
};

inline constexpr std::array<RequestField, 13> kRequest{{
    kCodeField,
    kTerminalField,
    {"sale", 2, Fill::LeftZero},
    {"type", 2, Fill::LeftZero},
    {"amount", 9, Fill::LeftZero},
    {"prdcode", 9, Fill::LeftZero},
    {"authnum", 12, Fill::RightSpace},  // blank unless a cancel kind
    {"authdate", 6, Fill::RightSpace},  // blank unless a cancel kind
    {"reserved", 38, Fill::RightSpace},
    {"campaign", 304, Fill::RightSpace},
    {"add", 200, Fill::RightSpace},
    {"keyin", 1, Fill::RightSpace},   // Y or N
    {"passwd", 1, Fill::RightSpace},  // Y or N
}};

inline constexpr std::array<std::string_view, 8> kResponseCodes{"YA", "YB", "YC", "YD",
                                                                "YE", "YF", "YG", "YH"};
inline constexpr std::array<ResponseField, 16> kResponseRows{{
    {"POS ENTRY MODE", 2, "pos_entry_mode"},
    {"카드번호", 20, "card_number"},
    {"승인일자", 10, "authdate"},
    {"승인번호", 12, "authnum"},
    {"거래포인트", 9, "tx_points"},
    {"가용포인트", 9, "available_points"},
    {"누적포인트", 9, "accumulated_points"},
    {"예비포인트", 9, "reserve_points"},
    {"가맹점번호", 15, "merchant_number"},
    {"메시지1", 16, "message1"},
    {"메시지2", 16, "message2"},
    {"Notice1", 40, "notice1"},
    {"Notice2", 40, "notice2"},
    {"Notice3", 40, "notice3"},
    {"Notice4", 40, "notice4"},
    {"Reserved", 55, "reserved"},
}};
inline constexpr ResponseLayout kResponse{"point", kResponseCodes, kResponseRows};

static_assert(TotalWidth(kRequest) == 596);
static_assert(CoveredBytes(kResponse) == 358);

}  // namespace vpos::point
