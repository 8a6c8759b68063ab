// Every one- and two-byte CP949 sequence through each conversion, and every
// UTF-16 unit and two-byte string back: one line each, so the Linux and
// Windows builds can be compared byte for byte.
#include <cstdio>
#include <string>
#include <string_view>

#include "cp949.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

std::string Hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

void Decode(const std::string &cp949)
{
    const std::string utf8 = vpos::Cp949ToUtf8(cp949);
    const auto strict = vpos::Cp949ToUtf8Strict(cp949);
    std::printf("d %s %s %s %s %s %zu\n", Hex(cp949).c_str(), Hex(utf8).c_str(),
                strict ? Hex(*strict).c_str() : "x", Hex(vpos::Cp949Displayable(cp949)).c_str(),
                Hex(vpos::Utf8ToCp949(utf8)).c_str(), vpos::Cp949Prefix(cp949, 1));
}

void Encode(const std::string &utf8)
{
    std::printf("e %s %s\n", Hex(utf8).c_str(), Hex(vpos::Utf8ToCp949(utf8)).c_str());
}

std::string Utf8(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace

int main()
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    for (int a = 0; a < 256; ++a) Decode(std::string(1, char(a)));
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) Decode({char(a), char(b)});
    // Surrogates as three bytes are ill-formed UTF-8: kept, as a caller may send them.
    for (char32_t c = 0; c < 0x10000; ++c) Encode(Utf8(c));
    for (int a = 0x80; a < 256; ++a)
        for (int b = 0; b < 256; ++b) Encode({char(a), char(b), 'A'});
    Encode("\xF0\x9F\x98\x80" "A");  // beyond the BMP
    Encode("\xE0\x80\xB7" "A");      // overlong
    return 0;
}
