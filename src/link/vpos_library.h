// The one seam in front of the virtual POS library.
#pragma once

#include <QLibrary>
#include <QString>
#include <cstdint>
#include <optional>

namespace vpos {

// Result of an exchange that never reached the library (it cannot be loaded
// or lacks the function).
inline constexpr int32_t kLibraryUnavailable = -9;

// How long the library waits for a connection and for the response; its
// own defaults unless the console sets others.
struct TimeBudget {
    int32_t connectMs = 3000;
    int32_t responseMs = 60000;
};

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

    // What explains a failed call to the operator.
    virtual TimeBudget Budget() const { return {}; }
    virtual QString Location() const { return {}; }
    // Why the last call never reached the library; empty when it did.
    virtual QString LoadFailure() const { return {}; }
};

// Binds the shared library by absolute path at the first exchange, not at
// start, and tries again at the next exchange after a failure.
class LoadedVposLibrary final : public VposLibrary {
  public:
    // `program` names the warning on standard error; the executable's file
    // name when empty.
    explicit LoadedVposLibrary(QString path = DefaultPath(), QString program = {});
    int32_t DorvVirtualPosS(const char *ip, int32_t port, const char *request,
                            char *response) override;
    const char *LastError() override;
    // Binds now rather than at the first call, so a caller can refuse to
    // start without the library. False after the warning on standard error.
    bool Load() { return Bind(); }

    // Given with every call (or applied just before it, by a library that
    // takes no per-call budget), so the budget named to the operator is the
    // one in force even if something else changed the library's settings.
    void SetBudget(TimeBudget budget) { ownBudget_ = budget; }
    TimeBudget Budget() const override;
    QString Location() const override { return path_; }
    QString LoadFailure() const override { return loadFailure_; }
    // The same in the loader's own (English) words.
    QString LoadReason() const { return loadReason_; }

    // The library by its SONAME next to the executable, else in
    // ../lib/<multiarch>/ from it; never the working folder.
    static QString DefaultPath();

  private:
    using PosFunction = int32_t (*)(const char *, int32_t, const char *, char *);
    using TimedPosFunction = int32_t (*)(const char *, int32_t, const char *, char *, int32_t,
                                         int32_t);
    using TimeoutsFunction = void (*)(int32_t, int32_t);
    using LastErrorFunction = const char *(*)();
    bool Bind();
    // The log line keeps the loader's words; the operator may get plainer ones.
    bool Fail(const QString &reason, const QString &operatorReason = {});

    QString path_;
    QString program_;
    QLibrary library_;
    PosFunction function_ = nullptr;
    // A vendor library may lack these; the call then works as before.
    TimedPosFunction timed_ = nullptr;
    TimeoutsFunction setTimeouts_ = nullptr;
    LastErrorFunction lastError_ = nullptr;
    std::optional<TimeBudget> ownBudget_;
    QString loadFailure_;
    QString loadReason_;
};

}  // namespace vpos
