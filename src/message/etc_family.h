// Opening download (DN/D0) and IC reader commands (I0..I4/IA..IE).
#pragma once

#include "layout.h"

namespace vpos::etc {

// Twenty-two characters in all: the two-character code and the ten-character terminal, then a
// ten-character business number that starts filled in and is right-padded with spaces.
inline constexpr RequestField kDownloadRequest[] = {
    kTransactionCodeField,
    kTerminalField,
    Text("biznum", 10, Fill::RightSpace, "2118700455"),
};

// The reader commands send the common header alone.
inline constexpr RequestField kIcRequest[] = {kTransactionCodeField, kTerminalField};

// Ninety-six bytes after the 16-byte common header, so a D0 response is cut through byte 112.
inline constexpr ResponseField kDownloadResponseRows[] = {
    {"사업자번호", 10, "biznum"},           {"가맹점명", 20, "merchant_name"},
    {"대표자명", 10, "owner_name"},         {"가맹점전화번호", 16, "merchant_phone"},
    {"가맹점주소", 40, "merchant_address"},
};
// Each reader answer keeps one 64-byte row, bytes 17 to 80.
inline constexpr ResponseField kIcResponseRows[] = {{"ETC", 64, "etc"}};

inline constexpr ResponseLayout kDownloadResponse{kDownloadResponseRows};
inline constexpr ResponseLayout kIcResponse{kIcResponseRows};

// The five reader commands share one request and one response layout and differ only in their
// codes and operation; no kind here cancels.
inline constexpr Kind kKinds[] = {
    {"download", "DN", "D0", Operation::Download, kDownloadRequest, &kDownloadResponse},
    {"ic-init", "I0", "IA", Operation::ReaderInit, kIcRequest, &kIcResponse},
    {"ic-keydown", "I1", "IB", Operation::ReaderMutualAuth, kIcRequest, &kIcResponse},
    {"ic-integrity", "I2", "IC", Operation::ReaderIntegrity, kIcRequest, &kIcResponse},
    {"ic-status", "I3", "ID", Operation::ReaderStatus, kIcRequest, &kIcResponse},
    {"ic-settime", "I4", "IE", Operation::ReaderSetTime, kIcRequest, &kIcResponse},
};

inline constexpr Family kFamily{"etc", kKinds};
static_assert(CancelsAreSound(kFamily));

}  // namespace vpos::etc
