// Carries one request message through the virtual POS library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "link/vpos_library.h"
#include "transactions/response_rows.h"

namespace vpos {

// The port as ReadPort reads it; anything else, or a value outside 32 bits,
// is 0, which the library refuses with its own reason.
int32_t ParsePort(std::string_view text);

// Out-of-range results are clamped: plain narrowing could turn a success
// into a failure or the reverse.
int16_t NarrowResult(int32_t result);

// One call's bytes, owned here so the call can run on any thread while the
// window goes on.
struct LibraryCall {
    std::string ip;  // CP949; std::string keeps a NUL after its data
    int32_t port = 0;
    std::string request;   // the request buffer: 1024 characters, space-filled, in CP949
    std::string response;  // 1024 zero bytes for the library, and a NUL after them
    int32_t result = 0;
    std::string libraryError;  // the library's line on this call; empty when it cannot say
    std::string loadFailure;   // why it never reached the library; empty when it did

    // The library keeps its lines per thread: they are read here, on the
    // thread that made the call.
    void Run(VposLibrary &library);
};

LibraryCall PrepareCall(std::string_view ipText, std::string_view portText,
                        std::string_view request);

// One transaction as the window and vpos-send show it.
struct Transaction {
    std::string request;  // as composed, before the buffer's fill
    int16_t returnValue = 0;
    std::string response;  // the library's 1024 bytes, NULs where it wrote nothing
    std::vector<ResultRow> rows;
    std::string libraryError;  // "connect: Connection refused (...)", when the library says
    std::string loadFailure;   // why the library could not be called, when it could not
};

// The stage a library line names: "resolve", "connect", "send", "receive",
// "frame" or "ok"; empty for anything else.
std::string LibraryStage(std::string_view libraryError);

// How the library call is made: at once unless the caller runs it elsewhere
// (the window, off its own thread).
using CallRunner = std::function<void(LibraryCall &)>;

// The request through the library, and the response cut into rows.
Transaction SendRequest(VposLibrary &library, std::string_view ipText, std::string_view portText,
                        std::string_view request, const CallRunner &run = {});

}  // namespace vpos
