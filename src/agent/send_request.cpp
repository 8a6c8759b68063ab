/*
 * Carries one request through VposLibrary::DorvVirtualPosS in steps that share a LibraryCall.
 * PrepareCall encodes the address and a fixed-width request to CP949 and sizes the response
 * buffer. Run hands the buffers to the library and keeps its result. FinishCall decodes the reply
 * and narrows the result, and SendRequest runs these steps in that order.
 */
#include "agent/send_request.h"

#include <limits>

#include "message/cp949.h"
#include "message/fields.h"

namespace vpos {

int32_t ParsePort(const QString &text)
{
    bool ok = false;
    // The text is read as base 10 after trimming, so " 8080 " gives 8080 and "80a" fails and gives
    // 0.
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    if (!ok || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        return 0;
    return static_cast<int32_t>(value);
}

int16_t NarrowResult(int32_t result)
{
    // For example, 40000 becomes 32767 and -40000 becomes -32768, so the sign is kept.
    if (result < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
    if (result > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>(result);
}

void LibraryCall::Run(VposLibrary &library)
{
    result = library.DorvVirtualPosS(ip.constData(), port, request.constData(), response.data());
}

LibraryCall PrepareCall(const QString &ipText, const QString &portText, const QString &request)
{
    LibraryCall call;
    call.ip = ToCp949(ipText);  // QByteArray keeps a NUL after its data
    call.port = ParsePort(portText);
    call.request = ToCp949(PadRightSpace(kBufferChars, request));
    // One byte beyond the library's 1024 keeps the buffer NUL-terminated.
    call.response = QByteArray(kBufferChars + 1, '\0');
    return call;
}

Exchange FinishCall(const LibraryCall &call)
{
    // Only the first 1024 bytes are decoded, which leaves the extra terminating byte out.
    QString response = FromCp949(QByteArrayView(call.response).first(kBufferChars));
    response = PadRightSpace(kBufferChars, response);
    return {NarrowResult(call.result), response};
}

Exchange SendRequest(VposLibrary &library, const QString &ipText, const QString &portText,
                     const QString &request)
{
    LibraryCall call = PrepareCall(ipText, portText, request);
    call.Run(library);
    return FinishCall(call);
}

}  // namespace vpos
