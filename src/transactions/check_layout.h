// Cheque inquiry (DK, answered by DL).
#pragma once

#include "message/layout.h"

namespace vpos::check {

// An inquiry has a single code and no cancel variant.
inline constexpr std::string_view kCode = "DK";

// The widths sum to 50, as asserted below. Only amount is zero-filled, so "100000" at width 10
// goes out as "0000100000".
inline constexpr std::array<RequestField, 9> kRequest{{
    kCodeField,
    kTerminalField,
    {"num", 8, Fill::RightSpace},
    {"bank", 2, Fill::RightSpace},
    {"code", 4, Fill::RightSpace},
    {"type", 2, Fill::RightSpace},
    {"amount", 10, Fill::LeftZero},  // the only zero-filled field
    {"date", 6, Fill::RightSpace},
    {"serial", 6, Fill::RightSpace},
}};

inline constexpr std::array<std::string_view, 1> kResponseCodes{"DL"};
// The rows add up to 10 + 4 × 16 = 74 bytes, 16 fewer than the asserted 90.
inline constexpr std::array<ResponseField, 5> kResponseRows{{
    {"거래일시", 10, "tx_datetime"},
    {"메시지1", 16, "message1"},
    {"메시지2", 16, "message2"},
    {"메시지3", 16, "message3"},
    {"메시지4", 16, "message4"},
}};
inline constexpr ResponseLayout kResponse{"check", kResponseCodes, kResponseRows};

static_assert(TotalWidth(kRequest) == 50);
static_assert(CoveredBytes(kResponse) == 90);

}  // namespace vpos::check
