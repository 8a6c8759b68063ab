#include <sys/stat.h>

#include "file_stamp.h"

namespace vpos::platform {

std::string FileStamp(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    // Nanoseconds: a file saved twice in one second must still be seen.
    return std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + "#" + std::to_string(st.st_ino);
}

}  // namespace vpos::platform
