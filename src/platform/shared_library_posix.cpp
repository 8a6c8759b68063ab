#include <dlfcn.h>

#include "shared_library.h"

namespace vpos::platform {

bool SharedLibrary::Open(const std::string &path, std::string *error)
{
    Close();
    // Bound at once, so a missing symbol is a failure here, not a crash later.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_) return true;
    const char *why = ::dlerror();
    *error = why ? why : "cannot load " + path;
    return false;
}

void *SharedLibrary::Symbol(const char *name) const
{
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

void SharedLibrary::Close()
{
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace vpos::platform
