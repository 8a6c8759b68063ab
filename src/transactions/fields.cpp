#include "transactions/fields.h"

#include "cp949.h"
#include "transactions/cp949_text.h"

namespace vpos {
namespace {

QString Pad(int16_t width, QStringView text, QChar filler, bool onLeft)
{
    if (width <= 0) return {};
    if (text.size() >= width) return text.left(width).toString();
    const QString fill(width - text.size(), filler);
    return onLeft ? fill + text.toString() : text.toString() + fill;
}

}  // namespace

QString PadLeftZero(int16_t width, QStringView text)
{
    return Pad(width, text, u'0', true);
}

QString PadRightSpace(int16_t width, QStringView text)
{
    return Pad(width, text, u' ', false);
}

QByteArrayView MidBBytes(QByteArrayView cp949, int32_t start, int32_t length)
{
    const std::string_view slice = SliceCp949({cp949.data(), size_t(cp949.size())}, start, length);
    return {slice.data(), qsizetype(slice.size())};
}

QString MidBByByte(QStringView text, int32_t start, int32_t length)
{
    return FromCp949(MidBBytes(ToCp949(text), start, length));
}

QString FormatTimeStamp(const QDateTime &when)
{
    return when.toString(u"yyyyMMddHHmmss");
}

QString FormatShortDate(const QDate &when)
{
    return when.toString(u"yyMMdd");
}

QString GetTimeStamp()
{
    return FormatTimeStamp(QDateTime::currentDateTime());
}

QString GetShortDate()
{
    return FormatShortDate(QDate::currentDate());
}

}  // namespace vpos
