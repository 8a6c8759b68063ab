// Carries one request message through the virtual POS library.
#pragma once

#include <QByteArray>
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

// One call's bytes, owned here so the call can run on any thread while the
// window goes on.
struct LibraryCall {
    QByteArray ip;
    int32_t port = 0;
    QByteArray request;
    QByteArray response;
    int32_t result = 0;

    void Run(VposLibrary &library);
};

// The request in a 1024-character buffer, space-filled or cut, in CP949.
LibraryCall PrepareCall(const QString &ipText, const QString &portText, const QString &request);

// The response as exactly 1024 characters: the library's bytes decoded,
// NULs included, then one space per two-byte character.
Exchange FinishCall(const LibraryCall &call);

// PrepareCall, the call, FinishCall.
Exchange SendRequest(VposLibrary &library, const QString &ipText, const QString &portText,
                     const QString &request);

}  // namespace vpos
