// CP949 through glibc iconv (on Windows through a table made from it): the
// one converter every program shares, and the lead-byte rule that keeps
// two-byte characters whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vpos {

// 0x81 to 0xFE start a two-byte character.
constexpr bool IsLeadByte(unsigned char byte)
{
    return byte >= 0x81 && byte <= 0xFE;
}

// A character CP949 cannot hold, or a broken UTF-8 sequence, becomes one
// '?'; nothing is dropped.
std::string Utf8ToCp949(std::string_view utf8);

// Each byte that does not decode (a bad pair, a lone lead byte at the end)
// becomes one U+FFFD, so every later byte keeps its place. NULs stay NULs.
std::string Cp949ToUtf8(std::string_view cp949);

// nullopt when any byte does not decode.
std::optional<std::string> Cp949ToUtf8Strict(std::string_view cp949);

// The bytes with every byte that does not decode replaced by '?': what the
// text of them encodes back to, byte for byte.
std::string Cp949Displayable(std::string_view cp949);

// Bytes of the longest prefix within `width` that ends on a whole character.
std::size_t Cp949Prefix(std::string_view cp949, std::size_t width);

// Cut at a character boundary and space-filled to exactly `width` bytes.
std::string FitCp949(std::string_view cp949, std::size_t width);

// At most `length` bytes from 1-based byte `start`, ending on a whole
// character; empty when `start` lies outside.
std::string_view SliceCp949(std::string_view cp949, long start, long length);

}  // namespace vpos
