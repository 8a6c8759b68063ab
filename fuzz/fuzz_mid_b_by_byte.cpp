// Byte-wise slicing of CP949 text: whole characters walked from `start`,
// stopping before the next one would pass `length` bytes.
//
// Input: byte 0 = mode, bytes 1-8 = start and length, the rest = text.
// Mode bit 0 takes start/length as full 32-bit values (else 16-bit, so
// small and negative values come up often); bit 1 takes the text as raw
// UTF-16 units instead of CP949 bytes.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "check.h"
#include "cp949.h"
#include "transactions/cp949_text.h"
#include "transactions/fields.h"

namespace {

int32_t TakeInt(const uint8_t *p, bool wide)
{
    if (wide) {
        uint32_t v = 0;
        std::memcpy(&v, p, sizeof v);
        return static_cast<int32_t>(v);
    }
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// Walking `bytes` from its start a lead byte takes the next one along.
// True when the walk lands exactly on the end: no half character there.
bool EndsOnCharacter(QByteArrayView bytes)
{
    qsizetype at = 0;
    while (at < bytes.size()) at += vpos::IsLeadByte(static_cast<unsigned char>(bytes[at])) ? 2 : 1;
    return at == bytes.size();
}

void CheckSlice(QByteArrayView cp949, int32_t start, int32_t length)
{
    const QByteArrayView slice = vpos::MidBBytes(cp949, start, length);
    if (start < 1 || length <= 0 || start > cp949.size()) {
        FUZZ_CHECK(slice.isEmpty());
        return;
    }
    const qsizetype begin = start - 1;
    const qsizetype limit = std::min<qsizetype>(cp949.size() - begin, length);
    // A view into the input itself, from the start byte.
    if (!slice.isEmpty()) FUZZ_CHECK(slice.data() == cp949.data() + begin);
    FUZZ_CHECK(slice.size() <= limit);
    FUZZ_CHECK(EndsOnCharacter(slice));
    // It stops only when the next character would not fit.
    if (slice.size() < limit) {
        FUZZ_CHECK(slice.size() == limit - 1);
        FUZZ_CHECK(vpos::IsLeadByte(static_cast<unsigned char>(cp949[begin + slice.size()])));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 9 || size > 4096) return 0;
    const uint8_t mode = data[0];
    const bool wide = mode & 1;
    const int32_t start = wide ? TakeInt(data + 1, true) : TakeInt(data + 1, false);
    const int32_t length = wide ? TakeInt(data + 5, true) : TakeInt(data + 5, false);
    const char *bytes = reinterpret_cast<const char *>(data + 9);
    const qsizetype count = qsizetype(size - 9);

    QString text;
    if (mode & 2) {
        text.resize(count / 2);
        std::memcpy(text.data(), bytes, size_t(text.size()) * 2);
    } else {
        const QByteArrayView raw(bytes, count);
        CheckSlice(raw, start, length);
        text = vpos::FromCp949(raw);
    }

    const QByteArray encoded = vpos::ToCp949(text);
    CheckSlice(encoded, start, length);
    const QString field = vpos::MidBByByte(text, start, length);
    const QByteArray fieldBytes = vpos::ToCp949(field);
    FUZZ_CHECK(fieldBytes.size() <= std::max<int32_t>(length, 0));
    // Read back, the field is the same bytes from `start`, except that a
    // start on a trail byte can leave pairs that do not decode: each such
    // byte comes back as one '?'.
    const QByteArrayView slice = vpos::MidBBytes(encoded, start, length);
    FUZZ_CHECK(fieldBytes.size() == slice.size());
    for (qsizetype i = 0; i < slice.size(); ++i)
        FUZZ_CHECK(fieldBytes[i] == slice[i] || fieldBytes[i] == '?');
    if (!field.contains(QChar(0xFFFD))) FUZZ_CHECK(QByteArrayView(fieldBytes) == slice);
    return 0;
}
