#include <windows.h>

#include <shellapi.h>

#include "arguments.h"
#include "text_windows.h"

namespace vpos::platform {

std::vector<std::string> Utf8Arguments(int, char **)
{
    // argv is the command line in the ANSI code page, where Hangul may be lost.
    int count = 0;
    wchar_t **wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide && i < count; ++i) arguments.push_back(Utf8OfWide(wide[i]));
    if (wide) ::LocalFree(wide);
    return arguments;
}

}  // namespace vpos::platform
