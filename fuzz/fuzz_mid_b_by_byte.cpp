// Byte-wise slicing of CP949 text: whole characters walked from `start`,
// stopping before the next one would pass `length` bytes.
//
// Input: byte 0 = mode, bytes 1-8 = start and length, the rest = text.
// Mode bit 0 takes start/length as full 32-bit values (else 16-bit, so
// small and negative values come up often); bit 1 takes the text as UTF-8
// (made valid as the edges do) instead of CP949 bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "cp949.h"
#include "transactions/fields.h"
#include "transactions/text.h"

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
bool EndsOnCharacter(std::string_view bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) at += vpos::IsLeadByte(static_cast<unsigned char>(bytes[at])) ? 2 : 1;
    return at == bytes.size();
}

void CheckSlice(std::string_view cp949, int32_t start, int32_t length)
{
    const std::string_view slice = vpos::MidBBytes(cp949, start, length);
    if (start < 1 || length <= 0 || std::size_t(start) > cp949.size()) {
        FUZZ_CHECK(slice.empty());
        return;
    }
    const std::size_t begin = std::size_t(start - 1);
    const std::size_t limit = std::min(cp949.size() - begin, std::size_t(length));
    // A view into the input itself, from the start byte.
    if (!slice.empty()) FUZZ_CHECK(slice.data() == cp949.data() + begin);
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
    const int32_t start = TakeInt(data + 1, wide);
    const int32_t length = TakeInt(data + 5, wide);
    const std::string_view raw(reinterpret_cast<const char *>(data + 9), size - 9);

    std::string text;
    if (mode & 2) {
        text = vpos::ValidUtf8(raw);
    } else {
        CheckSlice(raw, start, length);
        text = vpos::Cp949ToUtf8(raw);
    }

    const std::string encoded = vpos::Utf8ToCp949(text);
    CheckSlice(encoded, start, length);
    const std::string field = vpos::MidBByByte(text, start, length);
    const std::string fieldBytes = vpos::Utf8ToCp949(field);
    FUZZ_CHECK(fieldBytes.size() <= std::size_t(std::max<int32_t>(length, 0)));
    // Read back, the field is the same bytes from `start`, except that a
    // start on a trail byte can leave pairs that do not decode: each such
    // byte comes back as one '?'.
    const std::string_view slice = vpos::MidBBytes(encoded, start, length);
    FUZZ_CHECK(fieldBytes.size() == slice.size());
    for (std::size_t i = 0; i < slice.size(); ++i)
        FUZZ_CHECK(fieldBytes[i] == slice[i] || fieldBytes[i] == '?');
    if (field.find("\xEF\xBF\xBD") == std::string::npos) FUZZ_CHECK(fieldBytes == slice);
    return 0;
}
