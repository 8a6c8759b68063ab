// Credit card approval and cancel (S0/S1, answered by SA/SB).
#pragma once

#include "message/layout.h"

namespace vpos::card {

// kApprovalCode or kCancelCode becomes the request's first field; ComposeRequest picks between
// them by Values::cancel.
inline constexpr std::string_view kApprovalCode = "S0";
inline constexpr std::string_view kCancelCode = "S1";

// The eleven fields are listed in send order and total 67 bytes, which the assert below checks.
// The amounts and month are zero-filled on the left; the other fields are space-filled on the
// right.
inline constexpr std::array<RequestField, 11> kRequest{{
    kCodeField,
    kTerminalField,
    {"month", 2, Fill::LeftZero},
    {"amount", 9, Fill::LeftZero},
    {"service", 9, Fill::LeftZero},
    {"tax", 9, Fill::LeftZero},
    {"authnum", 12, Fill::RightSpace},  // blank in an approval
    {"authdate", 6, Fill::RightSpace},  // blank in an approval
    {"reserved", 6, Fill::RightSpace},
    {"blank", 1, Fill::RightSpace},
    {"china", 1, Fill::RightSpace},  // Y or N
}};

inline constexpr std::array<std::string_view, 2> kResponseCodes{"SA", "SB"};
// The rows are listed in message order and add up to 231 bytes, 16 fewer than the 247 that
// CoveredBytes is asserted to give.
inline constexpr std::array<ResponseField, 15> kResponseRows{{
    {"POS ENTRY MODE", 2, "pos_entry_mode"},
    {"카드번호", 20, "card_number"},
    {"승인일자", 10, "authdate"},
    {"승인번호", 12, "authnum"},
    {"발급사명", 16, "issuer_name"},
    {"발급사코드", 2, "issuer_code"},
    {"매입사명", 16, "acquirer_name"},
    {"매입사코드", 2, "acquirer_code"},
    {"가맹점번호", 15, "merchant_number"},
    {"전송구분", 2, "transfer_type"},
    {"메시지1", 32, "message1"},
    {"메시지2", 32, "message2"},
    {"메시지3", 32, "message3"},
    {"메시지4", 32, "message4"},
    {"Reserved", 6, "reserved"},
}};
inline constexpr ResponseLayout kResponse{"card", kResponseCodes, kResponseRows};

// A width edit that changes either total stops the build here, so the count must be updated along
// with the table.
static_assert(TotalWidth(kRequest) == 67);
static_assert(CoveredBytes(kResponse) == 247);

}  // namespace vpos::card
