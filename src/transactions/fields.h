// Fixed-width request fields, byte-wise response slices and clock stamps.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>

namespace vpos {

// Widths count characters (UTF-16 units): a Hangul syllable counts one.
// Both fill to `width` or keep the leftmost `width` characters.
QString PadLeftZero(int16_t width, QStringView text);
QString PadRightSpace(int16_t width, QStringView text);

// Whole characters from 1-based byte `start` of the text's CP949 form, at
// most `length` bytes; a field never ends in half a two-byte character.
QString MidBByByte(QStringView text, int32_t start, int32_t length);
// The same on bytes already in CP949, for callers that slice many fields.
QByteArrayView MidBBytes(QByteArrayView cp949, int32_t start, int32_t length);

QString GetTimeStamp();  // yyyyMMddHHmmss, local time
QString GetShortDate();  // yyMMdd, local date
QString FormatTimeStamp(const QDateTime &when);
QString FormatShortDate(const QDate &when);

}  // namespace vpos
