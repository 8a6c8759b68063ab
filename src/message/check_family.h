// Cheque inquiry (DK, answered by DL).
#pragma once

#include "layout.h"

namespace vpos::check {

// Each default fills its field exactly ("87083700" is 8 bytes, "0949" is 4), so only the 10-byte
// amount grows: "100000" is sent as "0000100000".
inline constexpr RequestField kRequest[] = {
    kTransactionCodeField,
    kTerminalField,
    Text("num", 8, Fill::RightSpace, "87083700"),
    Text("bank", 2, Fill::RightSpace, "20"),
    Text("code", 4, Fill::RightSpace, "0949"),
    Text("type", 2, Fill::RightSpace, "13"),
    Text("amount", 10, Fill::LeftZero, "100000"),  // the only zero-filled field
    Text("date", 6, Fill::RightSpace, "160301"),
    Text("serial", 6, Fill::RightSpace, "000006"),
};

// Five rows, 74 bytes in all: a 10-byte date and time, then four 16-byte messages.
inline constexpr ResponseField kResponseRows[] = {
    {"거래일시", 10, "tx_datetime"}, {"메시지1", 16, "message1"}, {"메시지2", 16, "message2"},
    {"메시지3", 16, "message3"},     {"메시지4", 16, "message4"},
};

inline constexpr ResponseLayout kResponse{kResponseRows};

// A single inquiry kind, with no cancel kind pointing back at it.
inline constexpr Kind kKinds[] = {
    {"check", "DK", "DL", Operation::Inquiry, kRequest, &kResponse},
};

inline constexpr Family kFamily{"check", kKinds};
static_assert(CancelsAreSound(kFamily));

}  // namespace vpos::check
