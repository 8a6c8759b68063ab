// A file's size and time of last change, to see that it changed.
#pragma once

#include <string>

namespace vpos::platform {

// "SIZE@TIME" in the finest steps the system keeps, or "" when the file
// cannot be read. The path is UTF-8.
std::string FileStamp(const std::string &path);

}  // namespace vpos::platform
