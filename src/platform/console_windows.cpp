#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "console.h"

namespace vpos::platform {

bool IsTerminal(std::FILE *stream)
{
    return ::_isatty(::_fileno(stream)) != 0;
}

void KeepBytes(std::FILE *stream)
{
    ::_setmode(::_fileno(stream), _O_BINARY);
    // The bytes are UTF-8: a console window shows them as such.
    if (IsTerminal(stream)) ::SetConsoleOutputCP(CP_UTF8);
}

}  // namespace vpos::platform
