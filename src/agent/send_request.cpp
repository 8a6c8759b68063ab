#include "agent/send_request.h"

#include <limits>

#include "message/cp949.h"
#include "message/fields.h"

namespace vpos {

int32_t ParsePort(const QString &text)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    if (!ok || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        return 0;
    return static_cast<int32_t>(value);
}

int16_t NarrowResult(int32_t result)
{
    if (result < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
    if (result > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>(result);
}

Exchange SendRequest(VposLibrary &library, const QString &ipText, const QString &portText,
                     const QString &request)
{
    const QByteArray ip = ToCp949(ipText);  // QByteArray keeps a NUL after its data
    const QByteArray requestBytes = ToCp949(PadRightSpace(kBufferChars, request));
    // One byte beyond the library's 1024 keeps the buffer NUL-terminated.
    QByteArray responseBytes(kBufferChars + 1, '\0');

    const int32_t result = library.DorvVirtualPosS(ip.constData(), ParsePort(portText),
                                                   requestBytes.constData(), responseBytes.data());

    QString response = FromCp949(QByteArrayView(responseBytes).first(kBufferChars));
    response = PadRightSpace(kBufferChars, response);
    return {NarrowResult(result), response};
}

}  // namespace vpos
