#include "link/vpos_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace vpos {

LoadedVposLibrary::LoadedVposLibrary(QString path, QString program)
    : path_(QFileInfo(path).absoluteFilePath()), program_(std::move(program))
{
}

QString LoadedVposLibrary::DefaultPath()
{
    // Beside the executable in the build tree; installed, in the library
    // folder relative to it. Both absolute, so the working folder never counts.
    const QDir bin(QCoreApplication::applicationDirPath());
    const QString beside = bin.filePath(QStringLiteral(VPOS_LIBRARY_FILE));
    const QString installed = QDir::cleanPath(
        bin.filePath(QStringLiteral(VPOS_LIBRARY_DIR_FROM_BIN "/" VPOS_LIBRARY_FILE)));
    return !QFileInfo::exists(beside) && QFileInfo::exists(installed) ? installed : beside;
}

TimeBudget LoadedVposLibrary::Budget() const
{
    // A bound library that cannot take a budget keeps its defaults.
    if (function_ && !setTimeouts_ && !timed_) return {};
    return ownBudget_.value_or(TimeBudget{});
}

bool LoadedVposLibrary::Fail(const QString &reason, const QString &operatorReason)
{
    loadFailure_ = operatorReason.isEmpty() ? reason : operatorReason;
    loadReason_ = reason;
    const QString program = program_.isEmpty()
                                ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                                : program_;
    std::fprintf(stderr, "%s: cannot load %s: %s\n", qPrintable(program), qPrintable(path_),
                 qPrintable(reason));
    return false;
}

bool LoadedVposLibrary::Bind()
{
    if (function_) return true;
    // An absolute file name keeps the loader away from the search path.
    library_.setFileName(path_);
    if (!QFileInfo::exists(path_))
        return Fail(QStringLiteral("no such file"), QString::fromUtf8("파일이 없습니다."));
    if (!library_.load()) return Fail(library_.errorString());
    function_ = reinterpret_cast<PosFunction>(library_.resolve("DorvVirtualPosS"));
    if (!function_) {
        library_.unload();
        return Fail(QStringLiteral("no DorvVirtualPosS in it"),
                    QString::fromUtf8("DorvVirtualPosS 함수가 들어 있지 않습니다."));
    }
    timed_ = reinterpret_cast<TimedPosFunction>(library_.resolve("DorvVirtualPosSTimed"));
    setTimeouts_ = reinterpret_cast<TimeoutsFunction>(library_.resolve("DorvVirtualSetTimeouts"));
    lastError_ = reinterpret_cast<LastErrorFunction>(library_.resolve("DorvVirtualLastError"));
    return true;
}

int32_t LoadedVposLibrary::DorvVirtualPosS(const char *ip, int32_t port, const char *request,
                                           char *response)
{
    loadFailure_.clear();
    loadReason_.clear();
    if (!Bind()) return kLibraryUnavailable;
    if (ownBudget_ && timed_)
        return timed_(ip, port, request, response, ownBudget_->connectMs, ownBudget_->responseMs);
    if (ownBudget_ && setTimeouts_) setTimeouts_(ownBudget_->connectMs, ownBudget_->responseMs);
    return function_(ip, port, request, response);
}

const char *LoadedVposLibrary::LastError()
{
    return function_ && lastError_ ? lastError_() : nullptr;
}

}  // namespace vpos
