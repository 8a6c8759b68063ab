// UTF-8 to and from Windows' UTF-16, and the system's words for an error:
// shared by the Windows backends of this folder only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vpos::platform {

std::wstring WideOf(std::string_view utf8);
std::string Utf8OfWide(std::wstring_view wide);
// FormatMessage's text for the code, on one line, in UTF-8.
std::string SystemMessage(DWORD code);

}  // namespace vpos::platform
