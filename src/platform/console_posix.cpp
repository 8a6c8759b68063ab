#include <unistd.h>

#include "console.h"

namespace vpos::platform {

bool IsTerminal(std::FILE *stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

void KeepBytes(std::FILE *)
{
    // POSIX streams are bytes already.
}

}  // namespace vpos::platform
