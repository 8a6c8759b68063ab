// Carries one request message through the virtual POS library.
#pragma once

#include <QString>
#include <cstdint>

#include "agent/vpos_library.h"
#include "message/transaction_cycle.h"

namespace vpos {

inline constexpr int kBufferChars = 1024;

// Trimmed decimal text; anything else, or a value outside 32 bits, is 0.
int32_t ParsePort(const QString &text);

// Out-of-range results are clamped: plain narrowing could turn a success
// into a failure or the reverse.
int16_t NarrowResult(int32_t result);

// The request goes out in a 1024-character buffer, space-filled or cut; the
// response comes back as exactly 1024 characters: the library's bytes
// decoded, NULs included, then one space per two-byte character.
Exchange SendRequest(VposLibrary &library, const QString &ipText, const QString &portText,
                     const QString &request);

}  // namespace vpos
