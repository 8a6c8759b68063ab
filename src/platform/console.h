// Standard streams as the tools write them.
#pragma once

#include <cstdio>

namespace vpos::platform {

// A terminal gets progress rewritten in place; a pipe or a file does not.
bool IsTerminal(std::FILE *stream);

// Bytes go in and out as they are: Windows would otherwise turn each LF
// written into CR LF, and end a read at a Ctrl+Z.
void KeepBytes(std::FILE *stream);

}  // namespace vpos::platform
