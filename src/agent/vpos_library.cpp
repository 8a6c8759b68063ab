/*
 * Loads the shared library lazily. Each DorvVirtualPosS call first runs Bind, which loads the file
 * at path_ and resolves the function. Any failure is reported on stderr and leaves function_ null,
 * so a later call tries again.
 */
#include "agent/vpos_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace vpos {

LoadedVposLibrary::LoadedVposLibrary(QString path) : path_(QFileInfo(path).absoluteFilePath()) {}

QString LoadedVposLibrary::DefaultPath()
{
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("libDorvVirtualDll.so"));
}

bool LoadedVposLibrary::Bind()
{
    // Once the function is resolved, later exchanges skip loading.
    if (function_) return true;
    // An absolute file name keeps the loader away from the search path.
    library_.setFileName(path_);
    if (!QFileInfo::exists(path_)) {
        std::fprintf(stderr, "vpos-console: cannot load %s: no such file\n", qPrintable(path_));
        return false;
    }
    if (!library_.load()) {
        std::fprintf(stderr, "vpos-console: cannot load %s: %s\n", qPrintable(path_),
                     qPrintable(library_.errorString()));
        return false;
    }
    function_ = reinterpret_cast<PosFunction>(library_.resolve("DorvVirtualPosS"));
    if (!function_) {
        std::fprintf(stderr, "vpos-console: %s has no DorvVirtualPosS: %s\n", qPrintable(path_),
                     qPrintable(library_.errorString()));
        // The library is unloaded so that the next attempt loads the file afresh.
        library_.unload();
        return false;
    }
    return true;
}

int32_t LoadedVposLibrary::DorvVirtualPosS(const char *ip, int32_t port, const char *request,
                                           char *response)
{
    // When binding fails, the response buffer is left untouched.
    if (!Bind()) return kLibraryUnavailable;
    return function_(ip, port, request, response);
}

}  // namespace vpos
