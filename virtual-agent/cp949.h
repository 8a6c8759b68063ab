// CP949 conversion through glibc iconv, and field fitting that keeps
// two-byte characters whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vagent {

// Characters that CP949 cannot hold become '?'.
std::string Utf8ToCp949(std::string_view utf8);

// nullopt when the bytes are not valid CP949.
std::optional<std::string> Cp949ToUtf8(std::string_view cp949);

// Byte count of the longest prefix of cp949 that fits in width without
// splitting a two-byte character.
std::size_t Cp949Prefix(std::string_view cp949, std::size_t width);

// cp949 cut at a character boundary and space-filled to exactly width bytes.
std::string FitCp949(std::string_view cp949, std::size_t width);

}  // namespace vagent
