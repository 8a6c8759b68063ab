#include <windows.h>

#include "file_stamp.h"
#include "text_windows.h"

namespace vpos::platform {

std::string FileStamp(const std::string &path)
{
    // In 100 ns steps: the C runtime's stat has whole seconds, and a file
    // saved twice in one second must still be seen. By its wide name: the
    // path is UTF-8, whatever the code page.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(WideOf(path).c_str(), GetFileExInfoStandard, &data)) return {};
    const auto join = [](DWORD high, DWORD low) {
        return std::to_string(static_cast<unsigned long long>(high) << 32 | low);
    };
    return join(data.nFileSizeHigh, data.nFileSizeLow) + "@" +
           join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
}

}  // namespace vpos::platform
