// Opening download (DN/D0) and IC reader commands (I0..I4/IA..IE).
#pragma once

#include "message/layout.h"

namespace vpos::etc {

// The download request pairs with the D0 reply; the IC commands take their codes from kIcCommands.
inline constexpr std::string_view kDownloadCode = "DN";

inline constexpr std::array<RequestField, 3> kDownloadRequest{{
    kCodeField,
    kTerminalField,
    {"biznum", 10, Fill::RightSpace},
}};

// The five reader commands send the common header alone.
inline constexpr std::array<RequestField, 2> kIcRequest{{kCodeField, kTerminalField}};

// Each entry describes one IC reader button. The page creates the buttons from this table, and
// RunIcCommand sends the code at a given index.
struct IcCommand {
    std::string_view button;  // object name of the page's button
    std::string_view caption;
    std::string_view code;
};

// The order matters: etc::Page's handler array and the indices 0–4 in its btn_ic_*_Click slots
// follow this order, and the buttons are laid out left to right in it.
inline constexpr std::array<IcCommand, 5> kIcCommands{{
    {"btn_ic_init", "초기화", "I0"},
    {"btn_ic_keydown", "상호인증", "I1"},
    {"btn_ic_integrity", "무결성검사", "I2"},
    {"btn_ic_status", "상태확인", "I3"},
    {"btn_ic_settime", "시간설정", "I4"},
}};

inline constexpr std::array<std::string_view, 1> kDownloadResponseCodes{"D0"};
// The rows add up to 10 + 20 + 10 + 16 + 40 = 96 bytes, 16 fewer than the asserted 112, as in the
// other layouts.
inline constexpr std::array<ResponseField, 5> kDownloadResponseRows{{
    {"사업자번호", 10, "biznum"},
    {"가맹점명", 20, "merchant_name"},
    {"대표자명", 10, "owner_name"},
    {"가맹점전화번호", 16, "merchant_phone"},
    {"가맹점주소", 40, "merchant_address"},
}};
inline constexpr ResponseLayout kDownloadResponse{"download", kDownloadResponseCodes,
                                                  kDownloadResponseRows};

// All five reply codes share one 64-byte row, and 64 + 16 gives the asserted 80.
inline constexpr std::array<std::string_view, 5> kIcResponseCodes{"IA", "IB", "IC", "ID", "IE"};
inline constexpr std::array<ResponseField, 1> kIcResponseRows{{{"ETC", 64, "etc"}}};
inline constexpr ResponseLayout kIcResponse{"ic", kIcResponseCodes, kIcResponseRows};

static_assert(TotalWidth(kDownloadRequest) == 22);
static_assert(TotalWidth(kIcRequest) == 12);
static_assert(CoveredBytes(kDownloadResponse) == 112);
static_assert(CoveredBytes(kIcResponse) == 80);

}  // namespace vpos::etc
