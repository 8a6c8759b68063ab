// What the CP949 converter takes from the system: glibc's iconv on Linux
// (cp949_glibc.cpp), a table made from it where there is none
// (cp949_table.cpp, Windows). CMake builds one of the two.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vpos::cp949 {

// One two-byte character to one UTF-16 unit outside the surrogates; false
// unless it converts cleanly to exactly that.
bool DecodePair(const char *pair, char16_t *unit);

// ASCII as it is, a character CP949 has as its two bytes, anything else one
// '?' for as many bytes as its UTF-8 lead byte claims.
std::string Encode(std::string_view utf8);

// How many bytes a UTF-8 sequence claims by its lead byte; 1 for a byte no
// sequence starts with.
constexpr std::size_t Utf8SequenceLength(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace vpos::cp949
