#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "descriptors.h"
#include "text_windows.h"

namespace vpos::platform {

// Sockets are handles, not C runtime descriptors: no limit counts them.
std::size_t OpenFileLimit()
{
    return SIZE_MAX;
}

std::size_t OpenDescriptorCount()
{
    return 0;
}

void OpenStandardDescriptors()
{
    // The log is written as on Linux, with bare line feeds; its text is
    // UTF-8 (a Korean path among it), which a console window shows as such.
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
    if (::_isatty(1) || ::_isatty(2)) ::SetConsoleOutputCP(CP_UTF8);
}

int OpenAppending(const std::string &path, std::string *error)
{
    // Binary: the same JSON Lines as on Linux, not CR LF. The UTF-8 path by
    // its wide name, whatever the code page.
    const int fd = ::_wopen(WideOf(path).c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                           0644);
    if (fd < 0) *error = std::strerror(errno);
    return fd;
}

}  // namespace vpos::platform
