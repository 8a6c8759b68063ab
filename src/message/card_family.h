// Credit card approval and cancel (S0/S1, answered by SA/SB).
#pragma once

#include "layout.h"

namespace vpos::card {

// Approval and cancel share this one field list. Amount, service and tax are zero-filled on the
// left to 9 bytes, so the default "1004" is sent as "000001004".
inline constexpr RequestField kRequest[] = {
    kTransactionCodeField,
    kTerminalField,
    Text("month", 2, Fill::LeftZero),
    Text("amount", 9, Fill::LeftZero, "1004"),
    Text("service", 9, Fill::LeftZero, "101"),
    Text("tax", 9, Fill::LeftZero, "102"),
    CancelOnly(Text("authnum", 12)),
    CancelOnly(TodayInCancel(Text("authdate", 6))),
    Text("reserved", 6),
    Blank("blank", 1),
    Flag("china"),
};

// Rows in response order with their byte widths: 2+20+10+12+16+2+16+2+15+2, then four 32-byte
// messages and 6 reserved, 231 bytes in all.
inline constexpr ResponseField kResponseRows[] = {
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
};

// Both kinds point at this one layout, so SA and SB responses are cut into rows the same way.
inline constexpr ResponseLayout kResponse{kResponseRows};

// The bound is written out so that the cancel can point at the approval.
inline constexpr Kind kKinds[2] = {
    {"card-approval", "S0", "SA", Operation::Approve, kRequest, &kResponse},
    {"card-cancel", "S1", "SB", Operation::Cancel, kRequest, &kResponse, &kKinds[0]},
};

inline constexpr Family kFamily{"card", kKinds};
// Checked at compile time: a family that fails CancelsAreSound does not build.
static_assert(CancelsAreSound(kFamily));

}  // namespace vpos::card
