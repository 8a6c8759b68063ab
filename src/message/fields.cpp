/*
 * Fixed-width helpers: padding text to a field's character width, cutting CP949 bytes without
 * splitting a two-byte character, and local date and time stamps in the message formats.
 */
#include "message/fields.h"

#include "message/cp949.h"

namespace vpos {
namespace {

// Longer text keeps its leading characters, even for zero-filled numbers: width 3 turns "12345"
// into "123" and "12" into "012". A width of zero or less gives empty text.
QString Pad(int16_t width, QStringView text, QChar filler, bool onLeft)
{
    if (width <= 0) return {};
    if (text.size() >= width) return text.left(width).toString();
    const QString fill(width - text.size(), filler);
    return onLeft ? fill + text.toString() : text.toString() + fill;
}

bool IsLeadByte(unsigned char byte)
{
    return byte >= 0x81 && byte <= 0xFE;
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

// Start is 1-based, and its byte is taken as a character boundary. A two-byte character that would
// cross the length is left out, so "A" followed by a two-byte character, with start 1 and length
// 2, gives only "A".
QByteArrayView MidBBytes(QByteArrayView cp949, int32_t start, int32_t length)
{
    if (start < 1 || length <= 0 || start > cp949.size()) return {};
    const qsizetype begin = start - 1;
    const qsizetype limit = std::min<qsizetype>(cp949.size() - begin, length);
    qsizetype taken = 0;
    while (taken < limit) {
        const qsizetype size = IsLeadByte(static_cast<unsigned char>(cp949[begin + taken])) ? 2 : 1;
        if (taken + size > limit) break;
        taken += size;
    }
    return cp949.sliced(begin, taken);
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
