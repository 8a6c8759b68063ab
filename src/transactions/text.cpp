/*
 * Text helpers built around one UTF-8 decoder, WellFormedLength. ValidUtf8, NextCodePoint and the
 * functions that walk code points therefore agree on what is ill-formed and replace each such byte
 * with U+FFFD. Around it are UTF-16 length and cutting, Unicode blank trimming, split and join,
 * hex, number formatting and strict number reading, a %1 to %9 formatter, and padding by UTF-16
 * width.
 */
#include "transactions/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace vpos {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The length of a well-formed sequence at `at`, 0 when there is none.
std::size_t WellFormedLength(std::string_view bytes, std::size_t at, char32_t *code)
{
    // Expects at < bytes.size(); callers loop only while that holds.
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    const std::size_t size = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    // A lead byte of another shape, a continuation byte in lead position among them, or a sequence
    // cut short by the end of the text, gives 0.
    if (size == 0 || bytes.size() - at < size) return 0;
    // 0x7F >> size keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    char32_t c = lead & (0x7F >> size);
    for (std::size_t i = 1; i < size; ++i) {
        const auto next = static_cast<unsigned char>(bytes[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        c = c << 6 | (next & 0x3F);
    }
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, values above U+10FFFF and surrogates: C0 80 decodes to 0, below
    // 0x80, and gives 0, while E2 82 AC gives U+20AC with length 3.
    if (c < kLeast[size] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *code = c;
    return size;
}

}  // namespace

std::string ValidUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        char32_t code = 0;
        const std::size_t size = WellFormedLength(bytes, at, &code);
        // Only the lead byte is replaced, and each following byte is then tried on its own: E2 82
        // 41 gives U+FFFD, U+FFFD, "A".
        if (size == 0) {
            // Each byte of a broken sequence alone, as the window's text does.
            AppendUtf8(kReplacement, &out);
            ++at;
            continue;
        }
        out.append(bytes.substr(at, size));
        at += size;
    }
    return out;
}

char32_t NextCodePoint(std::string_view utf8, std::size_t *at)
{
    char32_t code = kReplacement;
    const std::size_t size = WellFormedLength(utf8, *at, &code);
    *at += size == 0 ? 1 : size;
    return size == 0 ? kReplacement : code;
}

void AppendUtf8(char32_t code, std::string *out)
{
    // Chooses one to four bytes by range: U+00E9 becomes C3 A9.
    if (code < 0x80) {
        *out += char(code);
    } else if (code < 0x800) {
        *out += char(0xC0 | code >> 6);
        *out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out += char(0xE0 | code >> 12);
        *out += char(0x80 | ((code >> 6) & 0x3F));
        *out += char(0x80 | (code & 0x3F));
    } else {
        *out += char(0xF0 | code >> 18);
        *out += char(0x80 | ((code >> 12) & 0x3F));
        *out += char(0x80 | ((code >> 6) & 0x3F));
        *out += char(0x80 | (code & 0x3F));
    }
}

std::size_t Utf16Length(std::string_view utf8)
{
    std::size_t units = 0;
    // Code points above U+FFFF take a surrogate pair, so they count two; U+FFFD for a bad byte
    // counts one.
    for (std::size_t at = 0; at < utf8.size();) units += NextCodePoint(utf8, &at) > 0xFFFF ? 2 : 1;
    return units;
}

std::string Utf16Left(std::string_view utf8, std::size_t units, bool *cutInHalf)
{
    if (cutInHalf) *cutInHalf = false;
    std::size_t taken = 0;
    std::size_t at = 0;
    while (at < utf8.size() && taken < units) {
        std::size_t next = at;
        const std::size_t size = NextCodePoint(utf8, &next) > 0xFFFF ? 2 : 1;
        // A pair that would be split is dropped and replaced by '?', which fills the one free
        // unit: "a😀" cut to 2 units gives "a?". Ill-formed bytes are kept as they were.
        if (taken + size > units) {
            if (cutInHalf) *cutInHalf = true;
            return std::string(utf8.substr(0, at)) + '?';
        }
        taken += size;
        at = next;
    }
    return std::string(utf8.substr(0, at));
}

bool IsSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool IsControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::string_view Trimmed(std::string_view utf8)
{
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        std::size_t next = begin;
        if (!IsSpace(NextCodePoint(utf8, &next))) break;
        begin = next;
    }
    std::size_t end = begin;
    for (std::size_t at = begin; at < utf8.size();)
        if (!IsSpace(NextCodePoint(utf8, &at))) end = at;
    return utf8.substr(begin, end - begin);
}

std::vector<std::string> Split(std::string_view text, char separator)
{
    std::vector<std::string> pieces;
    for (;;) {
        // Always gives at least one piece: "" gives one empty piece and "a,,b" gives "a", "", "b".
        const std::size_t at = text.find(separator);
        pieces.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

std::string Join(const std::vector<std::string> &pieces, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

namespace {

std::string HexIn(std::string_view bytes, const char *digits)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // High nibble first, two digits per byte.
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

}  // namespace

std::string Hex(std::string_view bytes)
{
    return HexIn(bytes, "0123456789abcdef");
}

std::string UpperHex(std::string_view bytes)
{
    return HexIn(bytes, "0123456789ABCDEF");
}

std::string Fixed(double value, int decimals)
{
    std::array<char, 512> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, decimals);
    // Gives an empty string when the text does not fit the buffer.
    return error == std::errc() ? std::string(buffer.data(), end) : std::string();
}

std::string General(double value, int digits)
{
    std::array<char, 64> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::general, digits);
    return error == std::errc() ? std::string(buffer.data(), end) : std::string();
}

std::optional<std::int64_t> ReadWhole(std::string_view text)
{
    text = Trimmed(text);
    // One leading '+' is allowed, which from_chars alone would refuse; "++5" and "+" are refused.
    // The whole text must be consumed, so "12a" fails, and a value outside the 64-bit range fails
    // as well.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> ReadNumber(std::string_view text)
{
    text = Trimmed(text);
    // Same rules as ReadWhole, for a double.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string Format(std::string_view pattern, std::initializer_list<std::string_view> arguments)
{
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // "%N" takes argument N-1; a placeholder with no argument stays literal ("%3" with two
        // arguments). Arguments are not scanned again, and "%10" is the first argument followed by
        // "0".
        if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const std::size_t n = std::size_t(pattern[i + 1] - '1');
            if (n < arguments.size()) {
                out += *(arguments.begin() + n);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string Aligned(std::string_view text, int width)
{
    const std::size_t units = Utf16Length(text);
    // Width counts UTF-16 units. A negative width pads on the right and a positive one on the
    // left, and text already as wide or wider is never cut.
    const std::size_t wanted = std::size_t(width < 0 ? -width : width);
    if (units >= wanted) return std::string(text);
    const std::string fill(wanted - units, ' ');
    return width < 0 ? std::string(text) + fill : fill + std::string(text);
}

}  // namespace vpos
