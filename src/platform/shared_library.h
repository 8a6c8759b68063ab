// A shared library loaded by path at run time: dlopen or LoadLibrary.
#pragma once

#include <string>

namespace vpos::platform {

class SharedLibrary {
  public:
    SharedLibrary() = default;
    ~SharedLibrary() { Close(); }
    SharedLibrary(const SharedLibrary &) = delete;
    SharedLibrary &operator=(const SharedLibrary &) = delete;

    // By the UTF-8 path as given, which should be absolute: a bare name
    // would send the loader through the system's search path. False with
    // the loader's reason.
    bool Open(const std::string &path, std::string *error);
    bool IsOpen() const { return handle_ != nullptr; }
    // The exported name's address, null when there is none.
    void *Symbol(const char *name) const;
    void Close();

  private:
    void *handle_ = nullptr;
};

}  // namespace vpos::platform
