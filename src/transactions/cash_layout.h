// Cash receipt approval and cancel (C0/C1, answered by CA/CB).
#pragma once

#include "message/layout.h"

namespace vpos::cash {

inline constexpr std::string_view kApprovalCode = "C0";
inline constexpr std::string_view kCancelCode = "C1";

// Receipt type list: the request carries the first two characters.
inline constexpr std::array<std::string_view, 3> kTypeEntries{
    "00 소득공제",
    "01 지출증빙",
    "02 자진발급",
};

// Cancel reason list: the request carries the first character.
inline constexpr std::array<std::string_view, 3> kCancelEntries{
    "1 거래취소",
    "2 오류발급",
    "3 기타",
};

inline constexpr std::array<RequestField, 11> kRequest{{
    kCodeField,
    kTerminalField,
    {"type", 2, Fill::LeftZero},
    {"amount", 9, Fill::LeftZero},
    {"service", 9, Fill::LeftZero},
    {"tax", 9, Fill::LeftZero},
    {"authnum", 12, Fill::RightSpace},  // blank in an approval
    {"authdate", 6, Fill::RightSpace},  // blank in an approval
    {"cancel", 1, Fill::RightSpace},    // blank in an approval
    {"reserved", 67, Fill::RightSpace},
    {"keyin", 1, Fill::RightSpace},  // Y or N
}};

inline constexpr std::array<std::string_view, 2> kResponseCodes{"CA", "CB"};
inline constexpr std::array<ResponseField, 8> kResponseRows{{
    {"POS ENTRY MODE", 2, "pos_entry_mode"},
    {"카드번호", 20, "card_number"},
    {"승인일자", 10, "authdate"},
    {"승인번호", 12, "authnum"},
    {"메시지1", 32, "message1"},
    {"메시지2", 32, "message2"},
    {"메시지3", 32, "message3"},
    {"메시지4", 32, "message4"},
}};
inline constexpr ResponseLayout kResponse{"cash", kResponseCodes, kResponseRows};

static_assert(TotalWidth(kRequest) == 128);
static_assert(CoveredBytes(kResponse) == 188);

}  // namespace vpos::cash
