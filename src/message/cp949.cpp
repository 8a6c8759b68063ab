#include "cp949.h"

#include <algorithm>

#include "cp949_backend.h"

namespace vpos {
namespace {

void AppendUtf8(char16_t unit, std::string &out)
{
    if (unit < 0x80) {
        out += char(unit);
    } else if (unit < 0x800) {
        out += char(0xC0 | unit >> 6);
        out += char(0x80 | (unit & 0x3F));
    } else {
        out += char(0xE0 | unit >> 12);
        out += char(0x80 | ((unit >> 6) & 0x3F));
        out += char(0x80 | (unit & 0x3F));
    }
}

// Character by character: a failing pair must cost exactly its first byte.
// On whole buffers glibc swallows some undefined pairs (A2 E8) and reports
// the error a byte later, which would shift every later field. `each` gets
// the byte offset, the size (1 or 2) and the unit, 0xFFFD for a bad byte.
template <typename Each>
void WalkCp949(std::string_view bytes, Each &&each)
{
    for (size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            each(i, 1, char16_t(byte));
            ++i;
            continue;
        }
        char16_t unit = 0;
        if (byte != 0x80 && byte != 0xFF && i + 1 < bytes.size() &&
            cp949::DecodePair(bytes.data() + i, &unit)) {
            each(i, 2, unit);
            i += 2;
            continue;
        }
        each(i, 1, char16_t(0xFFFD));  // this byte alone; the next one starts afresh
        ++i;
    }
}

}  // namespace

std::string Utf8ToCp949(std::string_view utf8)
{
    return cp949::Encode(utf8);
}

std::string Cp949ToUtf8(std::string_view cp949)
{
    std::string out;
    out.reserve(cp949.size() * 3 / 2);
    WalkCp949(cp949, [&](size_t, size_t, char16_t unit) { AppendUtf8(unit, out); });
    return out;
}

std::optional<std::string> Cp949ToUtf8Strict(std::string_view cp949)
{
    std::string out;
    bool whole = true;
    WalkCp949(cp949, [&](size_t at, size_t size, char16_t unit) {
        if (size == 1 && unit == 0xFFFD && static_cast<unsigned char>(cp949[at]) >= 0x80)
            whole = false;
        AppendUtf8(unit, out);
    });
    if (!whole) return std::nullopt;
    return out;
}

std::string Cp949Displayable(std::string_view cp949)
{
    std::string out(cp949);
    WalkCp949(cp949, [&](size_t at, size_t size, char16_t unit) {
        if (size == 1 && unit == 0xFFFD && static_cast<unsigned char>(cp949[at]) >= 0x80)
            out[at] = '?';
    });
    return out;
}

std::size_t Cp949Prefix(std::string_view cp949, std::size_t width)
{
    std::size_t i = 0;
    while (i < cp949.size()) {
        const std::size_t step = IsLeadByte(static_cast<unsigned char>(cp949[i])) ? 2 : 1;
        if (i + step > width || i + step > cp949.size()) break;
        i += step;
    }
    return i;
}

std::string FitCp949(std::string_view cp949, std::size_t width)
{
    std::string out(cp949.substr(0, Cp949Prefix(cp949, width)));
    out.resize(width, ' ');
    return out;
}

std::string_view SliceCp949(std::string_view cp949, long start, long length)
{
    if (start < 1 || length <= 0 || size_t(start) > cp949.size()) return {};
    const std::string_view rest = cp949.substr(size_t(start - 1));
    const size_t limit = std::min(rest.size(), size_t(length));
    size_t taken = 0;
    while (taken < limit) {
        const size_t size = IsLeadByte(static_cast<unsigned char>(rest[taken])) ? 2 : 1;
        if (taken + size > limit) break;
        taken += size;
    }
    return rest.substr(0, taken);
}

}  // namespace vpos
