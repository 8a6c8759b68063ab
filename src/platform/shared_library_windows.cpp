#include <windows.h>

#include "files.h"
#include "shared_library.h"
#include "text_windows.h"

namespace vpos::platform {

bool SharedLibrary::Open(const std::string &path, std::string *error)
{
    Close();
    // The DLL's own folder first for what it needs, as beside a program.
    handle_ = ::LoadLibraryExW(PathOf(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (handle_) return true;
    *error = SystemMessage(::GetLastError());
    return false;
}

void *SharedLibrary::Symbol(const char *name) const
{
    if (!handle_) return nullptr;
    return reinterpret_cast<void *>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void SharedLibrary::Close()
{
    if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

}  // namespace vpos::platform
