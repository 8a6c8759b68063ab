// Loyalty points (Y0..Y7, answered by YA..YH with one layout).
#pragma once

#include "layout.h"

namespace vpos::point {

// Point scheme: literal entries, blanks included. The two-wide field keeps
// the first two letters of the scheme's three-letter code.
inline constexpr std::string_view kTypeEntries[] = {
    "OCB : OK캐시백", "ZRM:  제름리워즈 ",  "SKT : SKT",          "KTF : KT",
    "LGT : LGT",      "HOB : 현대오일뱅크", "BLU : 블루큐포인트", "ALP : 알리페이",
};

inline constexpr std::string_view kSaleEntries[] = {
    "01 현금",
    "02 신용",
    "03 직불",
    "04 자사",
};

inline constexpr RequestField kRequest[] = {
    kTransactionCodeField,
    kTerminalField,
    List("sale", 2, Fill::LeftZero, kSaleEntries),
    List("type", 2, Fill::LeftZero, kTypeEntries),
    Text("amount", 9, Fill::LeftZero, "1004"),
    Text("prdcode", 9, Fill::LeftZero, "101"),
    CancelOnly(Text("authnum", 12)),
    CancelOnly(TodayInCancel(Text("authdate", 6))),
    Text("reserved", 38),
    Text("campaign", 304),
    Text("add", 200),
    Flag("keyin"),
    Flag("passwd"),
};

inline constexpr ResponseField kResponseRows[] = {
    {"POS ENTRY MODE", 2, "pos_entry_mode"},
    {"카드번호", 20, "card_number"},
    {"승인일자", 10, "authdate"},
    {"승인번호", 12, "authnum"},
    {"거래포인트", 9, "tx_points", Fill::LeftZero},
    {"가용포인트", 9, "available_points", Fill::LeftZero},
    {"누적포인트", 9, "accumulated_points", Fill::LeftZero},
    {"예비포인트", 9, "reserve_points", Fill::LeftZero},
    {"가맹점번호", 15, "merchant_number"},
    {"메시지1", 16, "message1"},
    {"메시지2", 16, "message2"},
    {"Notice1", 40, "notice1"},
    {"Notice2", 40, "notice2"},
    {"Notice3", 40, "notice3"},
    {"Notice4", 40, "notice4"},
    {"Reserved", 55, "reserved"},
};

inline constexpr ResponseLayout kResponse{kResponseRows};

// In code order, which vpos-send lists. The bound is written out so that a
// cancel can point at the kind it reverses in the same table.
inline constexpr Kind kKinds[8] = {
    {"point-earn", "Y0", "YA", Operation::Earn, kRequest, &kResponse},
    {"point-earn-cancel", "Y1", "YB", Operation::Cancel, kRequest, &kResponse, &kKinds[0]},
    {"point-use", "Y2", "YC", Operation::Use, kRequest, &kResponse},
    {"point-use-cancel", "Y3", "YD", Operation::Cancel, kRequest, &kResponse, &kKinds[2]},
    {"point-discount", "Y4", "YE", Operation::Discount, kRequest, &kResponse},
    {"point-discount-cancel", "Y5", "YF", Operation::Cancel, kRequest, &kResponse, &kKinds[4]},
    {"point-inquiry", "Y6", "YG", Operation::Inquiry, kRequest, &kResponse},
    {"point-ecoupon", "Y7", "YH", Operation::Coupon, kRequest, &kResponse},
};

inline constexpr Family kFamily{"point", kKinds};
static_assert(CancelsAreSound(kFamily));

}  // namespace vpos::point
