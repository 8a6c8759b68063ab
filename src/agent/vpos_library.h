// The one seam in front of the virtual POS library.
#pragma once

#include <QLibrary>
#include <QString>
#include <cstdint>

namespace vpos {

// Result of an exchange that never reached the library (it cannot be loaded
// or lacks the function).
inline constexpr int32_t kLibraryUnavailable = -9;

class VposLibrary {
  public:
    virtual ~VposLibrary() = default;
    // DorvVirtualPosS: ip and request NUL-terminated CP949, response 1024 bytes.
    virtual int32_t DorvVirtualPosS(const char *ip, int32_t port, const char *request,
                                    char *response) = 0;
};

// Binds the shared library by absolute path at the first exchange, not at
// start, and tries again at the next exchange after a failure.
class LoadedVposLibrary final : public VposLibrary {
  public:
    explicit LoadedVposLibrary(QString path = DefaultPath());
    int32_t DorvVirtualPosS(const char *ip, int32_t port, const char *request,
                            char *response) override;

    // libDorvVirtualDll.so next to the executable, never the working folder.
    static QString DefaultPath();
    const QString &Path() const { return path_; }

  private:
    using PosFunction = int32_t (*)(const char *, int32_t, const char *, char *);
    bool Bind();

    QString path_;
    QLibrary library_;
    PosFunction function_ = nullptr;
};

}  // namespace vpos
