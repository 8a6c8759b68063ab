// Fixed-width request fields, byte-wise response slices and clock stamps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vpos {

// Widths count characters (UTF-16 units): a Hangul syllable counts one.
// Both fill to `width` or keep the leftmost `width` characters.
std::string PadLeftZero(int width, std::string_view text);
std::string PadRightSpace(int width, std::string_view text);

// Whole characters from 1-based byte `start` of the text's CP949 form, at
// most `length` bytes; a field never ends in half a two-byte character.
std::string MidBByByte(std::string_view text, int32_t start, int32_t length);
// The same on bytes already in CP949, for callers that slice many fields.
std::string_view MidBBytes(std::string_view cp949, int32_t start, int32_t length);

// A moment on the local clock, as the stamps write it.
struct LocalTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};
LocalTime LocalNow();

std::string GetTimeStamp();  // yyyyMMddHHmmss, local time
std::string GetShortDate();  // yyMMdd, local date
std::string FormatTimeStamp(const LocalTime &when);
std::string FormatShortDate(const LocalTime &when);
// yyyy-MM-dd HH:mm:ss, as a session file writes it.
std::string FormatDateTime(const LocalTime &when);

}  // namespace vpos
