/*
 * Converts between Qt strings and CP949 bytes by passing through UTF-8 and the shared Utf8ToCp949
 * and Cp949ToUtf8 converters.
 */
#include "transactions/cp949_text.h"

#include "cp949.h"

namespace vpos {

QByteArray ToCp949(QStringView text)
{
    const QByteArray utf8 = text.toUtf8();
    // Sizes are passed explicitly rather than relying on a terminator, so embedded NULs pass
    // through.
    const std::string bytes = Utf8ToCp949({utf8.constData(), size_t(utf8.size())});
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

QString FromCp949(QByteArrayView bytes)
{
    const std::string utf8 = Cp949ToUtf8({bytes.data(), size_t(bytes.size())});
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

}  // namespace vpos
