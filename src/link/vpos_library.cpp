#include "link/vpos_library.h"

#include <cstdio>

#include "DorvVirtualDll.h"
#include "files.h"

namespace vpos {
namespace {

// Why this thread's last call never reached the library: each caller reads
// its own, right after its call, whatever other threads do meanwhile.
thread_local std::string t_loadFailure;
thread_local std::string t_loadReason;

}  // namespace

struct LoadedVposLibrary::Functions {
    using Pos = int32_t(DORV_VIRTUAL_CALL *)(const char *, int32_t, const char *, char *);
    using TimedPos = int32_t(DORV_VIRTUAL_CALL *)(const char *, int32_t, const char *, char *,
                                                  int32_t, int32_t);
    using Timeouts = void(DORV_VIRTUAL_CALL *)(int32_t, int32_t);
    using LastError = const char *(DORV_VIRTUAL_CALL *)();

    Pos pos = nullptr;
    // A vendor library may lack these; the call then works as before.
    TimedPos timed = nullptr;
    Timeouts setTimeouts = nullptr;
    LastError lastError = nullptr;
};

LoadedVposLibrary::LoadedVposLibrary(std::string path, std::string program)
    : path_(platform::Utf8Of(std::filesystem::absolute(platform::PathOf(path)))),
      program_(program.empty() ? std::string("vpos-console") : std::move(program))
{
}

LoadedVposLibrary::~LoadedVposLibrary() = default;

std::string LoadedVposLibrary::DefaultPath()
{
    // Beside the executable in the build tree; installed, in the library
    // folder relative to it. Both absolute, so the working folder never counts.
    const std::filesystem::path bin = platform::PathOf(platform::ExecutableFolder());
    const std::filesystem::path beside = bin / VPOS_LIBRARY_FILE;
    const std::filesystem::path installed =
        (bin / VPOS_LIBRARY_DIR_FROM_BIN / VPOS_LIBRARY_FILE).lexically_normal();
    const bool useInstalled = !platform::FileExists(platform::Utf8Of(beside)) &&
                              platform::FileExists(platform::Utf8Of(installed));
    return platform::Utf8Of(useInstalled ? installed : beside);
}

void LoadedVposLibrary::SetBudget(TimeBudget budget)
{
    std::lock_guard lock(mutex_);
    ownBudget_ = budget;
}

TimeBudget LoadedVposLibrary::Budget() const
{
    std::lock_guard lock(mutex_);
    // A bound library that cannot take a budget keeps its defaults.
    if (functions_ && !functions_->setTimeouts && !functions_->timed) return {};
    return ownBudget_.value_or(TimeBudget{});
}

std::string LoadedVposLibrary::LoadFailure() const
{
    return t_loadFailure;
}

std::string LoadedVposLibrary::LoadReason() const
{
    return t_loadReason;
}

std::shared_ptr<VposLibrary> LoadedVposLibrary::Fresh() const
{
    auto fresh = std::make_shared<LoadedVposLibrary>(path_, program_);
    std::lock_guard lock(mutex_);
    if (ownBudget_) fresh->ownBudget_ = ownBudget_;
    return fresh;
}

void LoadedVposLibrary::Warn(const std::string &reason) const
{
    std::fprintf(stderr, "%s: cannot load %s: %s\n", program_.c_str(), path_.c_str(),
                 reason.c_str());
}

bool LoadedVposLibrary::Bind(std::string *reason, std::string *operatorReason)
{
    if (functions_) return true;
    // An absolute file name keeps the loader away from the search path.
    if (!platform::FileExists(path_)) {
        *reason = "no such file";
        *operatorReason = "파일이 없습니다.";
        return false;
    }
    if (!library_.Open(path_, reason)) return false;
    auto functions = std::make_unique<Functions>();
    functions->pos = reinterpret_cast<Functions::Pos>(library_.Symbol("DorvVirtualPosS"));
    if (!functions->pos) {
        library_.Close();
        *reason = "no DorvVirtualPosS in it";
        *operatorReason = "DorvVirtualPosS 함수가 들어 있지 않습니다.";
        return false;
    }
    functions->timed =
        reinterpret_cast<Functions::TimedPos>(library_.Symbol("DorvVirtualPosSTimed"));
    functions->setTimeouts =
        reinterpret_cast<Functions::Timeouts>(library_.Symbol("DorvVirtualSetTimeouts"));
    functions->lastError =
        reinterpret_cast<Functions::LastError>(library_.Symbol("DorvVirtualLastError"));
    functions_ = std::move(functions);
    return true;
}

bool LoadedVposLibrary::Load()
{
    std::string reason;
    std::string operatorReason;
    std::lock_guard lock(mutex_);
    if (Bind(&reason, &operatorReason)) return true;
    Warn(reason);
    return false;
}

int32_t LoadedVposLibrary::DorvVirtualPosS(const char *ip, int32_t port, const char *request,
                                           char *response)
{
    t_loadFailure.clear();
    t_loadReason.clear();
    Functions functions;
    std::optional<TimeBudget> budget;
    {
        // Bound once, under the lock; the call itself runs without it, so a
        // call given up on never holds up the next one.
        std::lock_guard lock(mutex_);
        std::string reason;
        std::string operatorReason;
        if (!Bind(&reason, &operatorReason)) {
            // The log line keeps the loader's words; the operator may get plainer ones.
            t_loadReason = reason;
            t_loadFailure = operatorReason.empty() ? reason : operatorReason;
            Warn(reason);
            return kLibraryUnavailable;
        }
        functions = *functions_;
        budget = ownBudget_;
    }
    if (budget && functions.timed)
        return functions.timed(ip, port, request, response, budget->connectMs, budget->responseMs);
    if (budget && functions.setTimeouts) functions.setTimeouts(budget->connectMs, budget->responseMs);
    return functions.pos(ip, port, request, response);
}

const char *LoadedVposLibrary::LastError()
{
    Functions::LastError lastError = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (functions_) lastError = functions_->lastError;
    }
    // The library keeps its line per thread: read on the calling one.
    return lastError ? lastError() : nullptr;
}

}  // namespace vpos
