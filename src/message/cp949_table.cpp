// The CP949 converter's system part where there is no iconv (Windows): a
// table of glibc's own conversion, so both systems convert byte for byte
// alike.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "cp949_backend.h"

namespace vpos::cp949 {
namespace {

// Windows' own code page 949 differs from glibc's in a few places; this
// table is glibc's (scripts/make-cp949-table).
struct Run {
    std::uint16_t bytes;
    std::uint16_t unit;
    std::uint16_t count;
};
constexpr Run kRuns[] = {
#include "cp949_table.inc"
};

// The two bytes of a unit, 0 when CP949 has no character for it.
std::uint16_t EncodeUnit(char32_t unit)
{
    struct Entry {
        char16_t unit;
        std::uint16_t bytes;
    };
    static const std::vector<Entry> byUnit = [] {
        std::vector<Entry> all;
        for (const Run &run : kRuns)
            for (std::uint16_t i = 0; i < run.count; ++i)
                all.push_back({char16_t(run.unit + i), std::uint16_t(run.bytes + i)});
        std::sort(all.begin(), all.end(),
                  [](const Entry &a, const Entry &b) { return a.unit < b.unit; });
        return all;
    }();
    if (unit > 0xFFFF) return 0;
    const auto at = std::lower_bound(byUnit.begin(), byUnit.end(), char16_t(unit),
                                     [](const Entry &e, char16_t u) { return e.unit < u; });
    return at != byUnit.end() && at->unit == unit ? at->bytes : 0;
}

// The code point of a well-formed UTF-8 sequence of `size` bytes (no
// overlong form, no surrogate, nothing past U+10FFFF), as glibc accepts it.
bool DecodeUtf8(const unsigned char *in, std::size_t size, std::size_t left, char32_t *code)
{
    if (size < 2 || size > 4 || left < size) return false;
    char32_t c = in[0] & (0x7F >> size);
    for (std::size_t i = 1; i < size; ++i) {
        if ((in[i] & 0xC0) != 0x80) return false;
        c = c << 6 | (in[i] & 0x3F);
    }
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[size] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    *code = c;
    return true;
}

}  // namespace

bool DecodePair(const char *pair, char16_t *unit)
{
    const auto bytes = static_cast<std::uint16_t>(static_cast<unsigned char>(pair[0]) << 8 |
                                                  static_cast<unsigned char>(pair[1]));
    const auto after = std::upper_bound(std::begin(kRuns), std::end(kRuns), bytes,
                                        [](std::uint16_t b, const Run &r) { return b < r.bytes; });
    if (after == std::begin(kRuns)) return false;
    const Run &run = *(after - 1);
    if (bytes - run.bytes >= run.count) return false;
    *unit = char16_t(run.unit + (bytes - run.bytes));
    return true;
}

// As iconv goes on Linux.
std::string Encode(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    const auto *in = reinterpret_cast<const unsigned char *>(utf8.data());
    std::size_t left = utf8.size();
    while (left > 0) {
        if (*in < 0x80) {
            out += char(*in);
            ++in;
            --left;
            continue;
        }
        const std::size_t size = Utf8SequenceLength(*in);
        char32_t code = 0;
        const std::uint16_t bytes = DecodeUtf8(in, size, left, &code) ? EncodeUnit(code) : 0;
        if (bytes != 0) {
            out += char(bytes >> 8);
            out += char(bytes & 0xFF);
        } else {
            out += '?';
        }
        const std::size_t skip = std::min(size, left);
        in += skip;
        left -= skip;
    }
    return out;
}

}  // namespace vpos::cp949
