/*
 * Converts between UTF-8 and Windows' UTF-16 and turns system error codes into one-line UTF-8
 * text; SystemMessage hands its cleaned text to Utf8OfWide.
 */
#include "text_windows.h"

namespace vpos::platform {

std::wstring WideOf(std::string_view utf8)
{
    if (utf8.empty()) return {};
    // The first call, with no buffer, measures the length in UTF-16 units, and the second fills a
    // string of exactly that size; a failed measure gives an empty result.
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(std::size_t(units > 0 ? units : 0), L'\0');
    if (units > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), units);
    return wide;
}

std::string Utf8OfWide(std::wstring_view wide)
{
    if (wide.empty()) return {};
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                            nullptr, nullptr);
    std::string utf8(std::size_t(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), bytes,
                              nullptr, nullptr);
    return utf8;
}

std::string SystemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    // ALLOCATE_BUFFER makes the system allocate text, hence the LocalFree.
    const DWORD size = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message = size > 0 && text ? std::wstring(text, size) : std::wstring();
    if (text) ::LocalFree(text);
    for (wchar_t &c : message)
        if (c == L'\r' || c == L'\n') c = L' ';
    while (!message.empty() && (message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    // A code with no system text becomes "error" and the number.
    if (message.empty()) return "error " + std::to_string(code);
    return Utf8OfWide(message);
}

}  // namespace vpos::platform
