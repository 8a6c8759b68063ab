// The one seam in front of the virtual POS library.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shared_library.h"
#include "time_budget.h"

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

    // The library's own line on its last call on this thread ("connect:
    // Connection refused (...)"), or null when it cannot say. Read it on the
    // calling thread, right after the call.
    virtual const char *LastError() { return nullptr; }
    // Why this thread's last call never reached the library; empty when it
    // did. Read it on the calling thread, right after the call.
    virtual std::string LoadFailure() const { return {}; }

    // What explains a failed call to the operator.
    virtual TimeBudget Budget() const { return {}; }
    virtual std::string Location() const { return {}; }

    // Another object for the same library and budget, sharing nothing with
    // this one, for a call that must not meet one still running here; null
    // for a stand-in that cannot make one.
    virtual std::shared_ptr<VposLibrary> Fresh() const { return nullptr; }
};

// Binds the shared library by absolute path at the first exchange, not at
// start, and tries again at the next exchange after a failure. Calls may
// come from several threads at once.
class LoadedVposLibrary final : public VposLibrary {
  public:
    // `program` names the warning on standard error ("vpos-console").
    explicit LoadedVposLibrary(std::string path = DefaultPath(), std::string program = {});
    ~LoadedVposLibrary() override;
    int32_t DorvVirtualPosS(const char *ip, int32_t port, const char *request,
                            char *response) override;
    const char *LastError() override;
    // Binds now rather than at the first call, so a caller can refuse to
    // start without the library. False after the warning on standard error.
    bool Load();

    // Given with every call (or applied just before it, by a library that
    // takes no per-call budget), so the budget named to the operator is the
    // one in force even if something else changed the library's settings.
    void SetBudget(TimeBudget budget);
    TimeBudget Budget() const override;
    std::string Location() const override { return path_; }
    std::string LoadFailure() const override;
    // The same in the loader's own (English) words.
    std::string LoadReason() const;
    std::shared_ptr<VposLibrary> Fresh() const override;

    // The library by its file name next to the executable, else in
    // ../lib/<multiarch>/ from it; never the working folder.
    static std::string DefaultPath();

  private:
    // The library's functions; __stdcall on 32-bit Windows.
    struct Functions;
    bool Bind(std::string *reason, std::string *operatorReason);
    void Warn(const std::string &reason) const;

    const std::string path_;
    const std::string program_;
    mutable std::mutex mutex_;  // the binding and the budget
    platform::SharedLibrary library_;
    std::unique_ptr<Functions> functions_;
    std::optional<TimeBudget> ownBudget_;
};

}  // namespace vpos
