// Carries one request message through the virtual POS library.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "link/vpos_library.h"
#include "transactions/response_rows.h"

namespace vpos {

// The port as ReadPort reads it; anything else, or a value outside 32 bits,
// is 0, which the library refuses with its own reason.
int32_t ParsePort(const QString &text);

// Out-of-range results are clamped: plain narrowing could turn a success
// into a failure or the reverse.
int16_t NarrowResult(int32_t result);

// One call's bytes, owned here so the call can run on any thread while the
// window goes on.
struct LibraryCall {
    QByteArray ip;
    int32_t port = 0;
    QByteArray request;   // the request buffer: 1024 characters, space-filled, in CP949
    QByteArray response;  // 1024 zero bytes for the library, and a NUL after them
    int32_t result = 0;
    QString libraryError;  // the library's line on this call; empty when it cannot say

    // The library keeps its line per thread: it is read here, on the
    // thread that made the call.
    void Run(VposLibrary &library);
};

LibraryCall PrepareCall(const QString &ipText, const QString &portText, const QString &request);

// One transaction as the window and vpos-send show it.
struct Transaction {
    QString request;  // as composed, before the buffer's fill
    int16_t returnValue = 0;
    QByteArray response;  // the library's 1024 bytes, NULs where it wrote nothing
    std::vector<ResultRow> rows;
    QString libraryError;  // "connect: Connection refused (...)", when the library says
};

// The stage a library line names: "resolve", "connect", "send", "receive",
// "frame" or "ok"; empty for anything else.
QString LibraryStage(const QString &libraryError);

// How the library call is made: at once unless the caller runs it elsewhere
// (the window, off its own thread).
using CallRunner = std::function<void(LibraryCall &)>;

// The request through the library, and the response cut into rows.
Transaction SendRequest(VposLibrary &library, const QString &ipText, const QString &portText,
                        const QString &request, const CallRunner &run = {});

}  // namespace vpos
