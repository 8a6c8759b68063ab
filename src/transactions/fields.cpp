/*
 * Fits text to fixed widths, slices CP949 bytes and formats local time for requests. Padding
 * counts UTF-16 code units, not CP949 bytes, and a value that is too long keeps its leading units.
 * All the time formatting starts from LocalNow, which serialises its localtime call behind one
 * mutex.
 */
#include "transactions/fields.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "cp949.h"
#include "transactions/text.h"

namespace vpos {
namespace {

std::string Pad(int width, std::string_view text, char filler, bool onLeft)
{
    // A width of zero or less gives an empty field.
    if (width <= 0) return {};
    const std::size_t units = Utf16Length(text);
    // Text that is too long keeps its first width units: "12345" at width 2 gives "12" with either
    // filler.
    if (units >= std::size_t(width)) return Utf16Left(text, std::size_t(width));
    // "42" at width 5 fills to "00042" on the left, or "42   " on the right.
    const std::string fill(std::size_t(width) - units, filler);
    return onLeft ? fill + std::string(text) : std::string(text) + fill;
}

std::string Digits(const char *format, int a, int b, int c, int d = 0, int e = 0, int f = 0)
{
    char buffer[64];
    // Every format gets six ints, and snprintf ignores the trailing ones a format does not use.
    std::snprintf(buffer, sizeof buffer, format, a, b, c, d, e, f);
    return buffer;
}

}  // namespace

std::string PadLeftZero(int width, std::string_view text)
{
    return Pad(width, text, '0', true);
}

std::string PadRightSpace(int width, std::string_view text)
{
    return Pad(width, text, ' ', false);
}

std::string_view MidBBytes(std::string_view cp949, int32_t start, int32_t length)
{
    return SliceCp949(cp949, start, length);
}

std::string MidBByByte(std::string_view text, int32_t start, int32_t length)
{
    // Converts the UTF-8 text to CP949, slices by byte, then converts the slice back to UTF-8.
    return Cp949ToUtf8(MidBBytes(Utf8ToCp949(text), start, length));
}

LocalTime LocalNow()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // localtime's result is shared by every caller: one at a time.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const std::tm *local = std::localtime(&now);
    // If localtime fails, a default LocalTime is returned.
    if (!local) return {};
    return {local->tm_year + 1900, local->tm_mon + 1, local->tm_mday,
            local->tm_hour,        local->tm_min,     local->tm_sec};
}

std::string FormatTimeStamp(const LocalTime &t)
{
    return Digits("%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string FormatShortDate(const LocalTime &t)
{
    // year % 100 keeps two digits, so a year ending in 00 to 09 prints with a leading zero.
    return Digits("%02d%02d%02d", t.year % 100, t.month, t.day);
}

std::string FormatDateTime(const LocalTime &t)
{
    return Digits("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
}

std::string GetTimeStamp()
{
    return FormatTimeStamp(LocalNow());
}

std::string GetShortDate()
{
    return FormatShortDate(LocalNow());
}

}  // namespace vpos
