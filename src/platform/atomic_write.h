// A file replaced whole or not at all: a reader (or a program started
// after a crash) finds the old file or the new one, never half of either.
#pragma once

#include <string>
#include <string_view>

namespace vpos::platform {

// Writes bytes to a new file beside path, flushes them to disk and renames
// it over path; false with *error "cannot write PATH: reason", and path as
// it was.
bool WriteFileAtomically(const std::string &path, std::string_view bytes, std::string *error);

}  // namespace vpos::platform
