// Files on Windows: every name goes to the wide functions, so a path in any
// script works whatever the ANSI code page.
#include <windows.h>

#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files.h"
#include "text_windows.h"

namespace vpos::platform {

std::FILE *OpenFile(const std::string &path, const char *mode, std::string *error)
{
    // "N": not inherited by child programs.
    const std::wstring wideMode = WideOf(std::string(mode) + "N");
    // PathOf gives the wide form of the UTF-8 name, which _wfopen takes as it is.
    std::FILE *file = ::_wfopen(PathOf(path).c_str(), wideMode.c_str());
    if (!file) *error = std::strerror(errno);
    return file;
}

bool AtomicFile::Open(const std::string &path, std::string *error)
{
    // Calling Open a second time first closes and deletes any temporary file left by the previous
    // call.
    Discard();
    path_ = path;
    temporary_ = PathOf(path);
    // The temporary name is the target's plus the process id, the tick count and .tmp. It sits in
    // the same folder, and a writer in another process picks another name; CREATE_NEW refuses a
    // name that is already taken.
    temporary_ += L"." + std::to_wstring(::GetCurrentProcessId()) + L"." +
                  std::to_wstring(::GetTickCount64()) + L".tmp";
    const HANDLE file = ::CreateFileW(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot write " + path + ": " + SystemMessage(::GetLastError());
        temporary_.clear();
        return false;
    }
    // The HANDLE is kept as an integer. -1 means nothing is open; it equals INVALID_HANDLE_VALUE,
    // which never gets this far.
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool AtomicFile::Commit(std::string_view bytes, std::string *error)
{
    if (handle_ == -1) {
        *error = "cannot write " + path_ + ": not open";
        return false;
    }
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    bool written = true;
    while (written && !bytes.empty()) {
        DWORD wrote = 0;
        // WriteFile's count is a DWORD, so the bytes go in pieces of at most 2^30; a write that
        // takes 0 bytes ends the loop as a failure.
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : DWORD(bytes.size());
        written = ::WriteFile(file, bytes.data(), chunk, &wrote, nullptr) && wrote > 0;
        bytes.remove_prefix(wrote);
    }
    written = written && ::FlushFileBuffers(file);
    DWORD failure = written ? 0 : ::GetLastError();
    ::CloseHandle(file);
    // Marked closed before the move, so after Commit neither Discard nor the destructor closes the
    // handle a second time.
    handle_ = -1;
    if (written && !::MoveFileExW(temporary_.c_str(), PathOf(path_).c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        written = false;
        failure = ::GetLastError();
    }
    if (!written) {
        *error = "cannot write " + path_ + ": " + SystemMessage(failure);
        ::DeleteFileW(temporary_.c_str());
    }
    temporary_.clear();
    return written;
}

void AtomicFile::Discard()
{
    if (handle_ == -1) return;
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    ::DeleteFileW(temporary_.c_str());
    handle_ = -1;
    temporary_.clear();
}

AtomicFile::~AtomicFile()
{
    Discard();
}

std::string ExecutableFolder()
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got = ::GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
        if (got == 0) return ".";
        // A result equal to the buffer size means the name was cut short. The buffer then doubles
        // (260, 520, ...) and the call repeats.
        if (got < name.size()) {
            name.resize(got);
            break;
        }
        name.resize(name.size() * 2);
    }
    return Utf8Of(std::filesystem::path(name).parent_path());
}

}  // namespace vpos::platform
