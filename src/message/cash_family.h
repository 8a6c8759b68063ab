// Cash receipt approval and cancel (C0/C1, answered by CA/CB).
#pragma once

#include "layout.h"

namespace vpos::cash {

// Receipt type: the request keeps the two-digit code.
inline constexpr std::string_view kTypeEntries[] = {
    "00 소득공제",
    "01 지출증빙",
    "02 자진발급",
};

// Cancel reason: the request keeps the one-digit code.
inline constexpr std::string_view kCancelEntries[] = {
    "1 거래취소",
    "2 오류발급",
    "3 기타",
};

inline constexpr RequestField kRequest[] = {
    kTransactionCodeField,
    kTerminalField,
    List("type", 2, Fill::LeftZero, kTypeEntries),
    Text("amount", 9, Fill::LeftZero, "1004"),
    Text("service", 9, Fill::LeftZero, "101"),
    Text("tax", 9, Fill::LeftZero, "102"),
    CancelOnly(Text("authnum", 12)),
    CancelOnly(TodayInCancel(Text("authdate", 6))),
    CancelOnly(List("cancel", 1, Fill::RightSpace, kCancelEntries)),
    Text("reserved", 67),
    Flag("keyin"),
};

inline constexpr ResponseField kResponseRows[] = {
    {"POS ENTRY MODE", 2, "pos_entry_mode"},
    {"카드번호", 20, "card_number"},
    {"승인일자", 10, "authdate"},
    {"승인번호", 12, "authnum"},
    {"메시지1", 32, "message1"},
    {"메시지2", 32, "message2"},
    {"메시지3", 32, "message3"},
    {"메시지4", 32, "message4"},
};

inline constexpr ResponseLayout kResponse{kResponseRows};

// The bound is written out so that the cancel can point at the approval.
inline constexpr Kind kKinds[2] = {
    {"cash-approval", "C0", "CA", Operation::Approve, kRequest, &kResponse},
    {"cash-cancel", "C1", "CB", Operation::Cancel, kRequest, &kResponse, &kKinds[0]},
};

inline constexpr Family kFamily{"cash", kKinds};
static_assert(CancelsAreSound(kFamily));

}  // namespace vpos::cash
