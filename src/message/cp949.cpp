#include "cp949.h"

#ifndef _WIN32
#include <iconv.h>

#include <cerrno>
#include <stdexcept>
#else
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>
#endif

namespace vpos {
namespace {

#ifndef _WIN32
// One iconv descriptor per direction and thread: iconv_t is not thread-safe.
class Converter {
  public:
    Converter(const char *to, const char *from) : cd_(iconv_open(to, from))
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    // Converts as much as it can; false with `in` at the offending byte.
    bool Run(const char *&in, size_t &inLeft, std::string &out)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buffer[4096];
        while (inLeft > 0) {
            char *outPtr = buffer;
            size_t outLeft = sizeof buffer;
            const size_t rc = iconv(cd_, const_cast<char **>(&in), &inLeft, &outPtr, &outLeft);
            out.append(buffer, size_t(outPtr - buffer));
            if (rc != size_t(-1)) continue;
            if (errno == E2BIG) continue;
            return false;  // EILSEQ or EINVAL
        }
        return true;
    }

    // One two-byte character to one UTF-16 unit outside the surrogates;
    // false unless it converts cleanly to exactly that.
    bool Pair(const char *pair, char16_t *unit)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char *in = const_cast<char *>(pair);
        size_t inLeft = 2;
        char out[8];
        char *outPtr = out;
        size_t outLeft = sizeof out;
        if (iconv(cd_, &in, &inLeft, &outPtr, &outLeft) == size_t(-1) || inLeft != 0) return false;
        if (iconv(cd_, nullptr, nullptr, &outPtr, &outLeft) == size_t(-1)) return false;
        if (outPtr - out != 2) return false;
        *unit =
            char16_t(static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8);
        return *unit < 0xD800 || *unit > 0xDFFF;
    }

  private:
    iconv_t cd_;
};

bool DecodePair(const char *pair, char16_t *unit)
{
    thread_local Converter decoder("UTF-16LE", "CP949");
    return decoder.Pair(pair, unit);
}

#else

// Windows has no iconv, and its code page 949 differs from glibc's in a few
// places; this table is glibc's own (scripts/make-cp949-table), so both
// systems convert byte for byte alike.
struct Run {
    std::uint16_t bytes;
    std::uint16_t unit;
    std::uint16_t count;
};
constexpr Run kRuns[] = {
#include "cp949_table.inc"
};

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

#endif

size_t Utf8SequenceLength(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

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
            DecodePair(bytes.data() + i, &unit)) {
            each(i, 2, unit);
            i += 2;
            continue;
        }
        each(i, 1, char16_t(0xFFFD));  // this byte alone; the next one starts afresh
        ++i;
    }
}

}  // namespace

#ifdef _WIN32
// As iconv goes on Linux: ASCII as it is, a character CP949 has as its two
// bytes, anything else one '?' for as many bytes as its lead byte claims.
std::string Utf8ToCp949(std::string_view utf8)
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
#else
std::string Utf8ToCp949(std::string_view utf8)
{
    thread_local Converter encoder("CP949", "UTF-8");
    std::string out;
    out.reserve(utf8.size());
    const char *in = utf8.data();
    size_t inLeft = utf8.size();
    while (!encoder.Run(in, inLeft, out)) {
        out += '?';
        const size_t skip = std::min(Utf8SequenceLength(static_cast<unsigned char>(*in)), inLeft);
        in += skip;
        inLeft -= skip;
    }
    return out;
}
#endif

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
