#include "link/send_request.h"

#include <limits>

#include "endpoint.h"
#include "layout.h"
#include "transactions/cp949_text.h"
#include "transactions/fields.h"

namespace vpos {

int32_t ParsePort(const QString &text)
{
    const std::optional<std::int64_t> value = ReadPort(text.toStdString());
    if (!value || *value < std::numeric_limits<int32_t>::min() ||
        *value > std::numeric_limits<int32_t>::max())
        return 0;
    return static_cast<int32_t>(*value);
}

int16_t NarrowResult(int32_t result)
{
    if (result < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
    if (result > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>(result);
}

void LibraryCall::Run(VposLibrary &library)
{
    result = library.DorvVirtualPosS(ip.constData(), port, request.constData(), response.data());
    const char *line = library.LastError();
    libraryError = line ? QString::fromLocal8Bit(line) : QString();
}

QString LibraryStage(const QString &libraryError)
{
    static const char *const kStages[] = {"resolve", "connect", "send", "receive", "frame", "ok"};
    const QString word = libraryError.section(u':', 0, 0);
    for (const char *stage : kStages)
        if (word == QLatin1String(stage) && libraryError.size() > word.size()) return word;
    return {};
}

LibraryCall PrepareCall(const QString &ipText, const QString &portText, const QString &request)
{
    LibraryCall call;
    call.ip = ToCp949(ipText);  // QByteArray keeps a NUL after its data
    call.port = ParsePort(portText);
    call.request = ToCp949(PadRightSpace(kRequestChars, request));
    // One byte beyond the library's 1024 keeps the buffer NUL-terminated.
    call.response = QByteArray(kResponseBytes + 1, '\0');
    return call;
}

Transaction SendRequest(VposLibrary &library, const QString &ipText, const QString &portText,
                        const QString &request, const CallRunner &run)
{
    LibraryCall call = PrepareCall(ipText, portText, request);
    if (run)
        run(call);
    else
        call.Run(library);
    Transaction transaction{request,
                            NarrowResult(call.result),
                            call.response.first(kResponseBytes),
                            {},
                            call.libraryError};
    transaction.rows = LayOutResponse(transaction.returnValue, transaction.response);
    return transaction;
}

}  // namespace vpos
