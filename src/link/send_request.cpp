/*
 * Turns a composed request into one library exchange and a Transaction. PrepareCall converts the
 * address and request to CP949 and sizes the response buffer. SendRequest runs the call itself or
 * hands it to the caller's runner, then narrows the result and cuts the response into rows.
 * LibraryCall::Run reads the library's line and load failure on the calling thread, right after
 * the call.
 */
#include "link/send_request.h"

#include <limits>

#include "cp949.h"
#include "endpoint.h"
#include "layout.h"
#include "transactions/fields.h"
#include "transactions/text.h"

namespace vpos {

int32_t ParsePort(std::string_view text)
{
    // ReadPort's 64-bit value must also fit 32 bits: "4294967296" does not, so the port becomes 0.
    const std::optional<std::int64_t> value = ReadPort(text);
    if (!value || *value < std::numeric_limits<int32_t>::min() ||
        *value > std::numeric_limits<int32_t>::max())
        return 0;
    return static_cast<int32_t>(*value);
}

int16_t NarrowResult(int32_t result)
{
    // For example, 65535 becomes 32767 and stays a success, where a plain cast would give -1, a
    // failure.
    if (result < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
    if (result > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>(result);
}

void LibraryCall::Run(VposLibrary &library)
{
    result = library.DorvVirtualPosS(ip.c_str(), port, request.c_str(), response.data());
    const char *line = library.LastError();
    // The library's line is English, with the system's reason in the
    // system's words: made valid UTF-8 here, once.
    libraryError = line ? ValidUtf8(line) : std::string();
    loadFailure = library.LoadFailure();
}

std::string LibraryStage(std::string_view libraryError)
{
    static constexpr std::string_view kStages[] = {"resolve", "connect", "send",
                                                   "receive", "frame",   "ok"};
    // Without a colon the word is the whole line and the sizes match, so a bare "ok" gives empty
    // while "ok: ..." gives "ok".
    const std::string_view word = libraryError.substr(0, libraryError.find(':'));
    for (std::string_view stage : kStages)
        if (word == stage && libraryError.size() > word.size()) return std::string(word);
    return {};
}

LibraryCall PrepareCall(std::string_view ipText, std::string_view portText,
                        std::string_view request)
{
    LibraryCall call;
    call.ip = Utf8ToCp949(ipText);
    call.port = ParsePort(portText);
    call.request = Utf8ToCp949(PadRightSpace(kRequestChars, request));
    // One byte beyond the library's 1024 keeps the buffer NUL-terminated.
    call.response = std::string(std::size_t(kResponseBytes) + 1, '\0');
    return call;
}

Transaction SendRequest(VposLibrary &library, std::string_view ipText, std::string_view portText,
                        std::string_view request, const CallRunner &run)
{
    LibraryCall call = PrepareCall(ipText, portText, request);
    // The call's fields are read as soon as run returns, so the runner must have finished the
    // exchange by then.
    if (run)
        run(call);
    else
        call.Run(library);
    Transaction transaction{std::string(request),
                            NarrowResult(call.result),
                            call.response.substr(0, kResponseBytes),
                            {},
                            call.libraryError,
                            call.loadFailure};
    transaction.rows = LayOutResponse(transaction.returnValue, transaction.response);
    return transaction;
}

}  // namespace vpos
