/*
 * Replaces a file whole on Windows. The bytes go to a temporary file beside the target, are
 * flushed to disk, then moved over the target in one step. On any failure the temporary file is
 * deleted and the target is left as it was. UTF-8 paths reach the system as wide names, and system
 * error codes become short English reasons.
 */
#include <windows.h>

#include <string>

#include "atomic_write.h"

namespace vpos::platform {

namespace {

// Names go to the wide functions, so a Korean path works whatever the code page.
std::wstring Wide(const std::string &utf8)
{
    // The first call only asks for the length in wide characters; 0 means failure or empty input,
    // and yields an empty string.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                        nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                              n);
    return wide;
}

std::string Reason(DWORD error)
{
    char text[256] = "";
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                     text, sizeof text, nullptr);
    std::string out(text, n);
    // Strips the trailing CR LF and full stop that system messages end with, so the reason reads
    // well after "cannot write PATH: ".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? "error " + std::to_string(error) : out;
}

}  // namespace

bool WriteFileAtomically(const std::string &path, std::string_view bytes, std::string *error)
{
    const std::wstring target = Wide(path);
    // The process id and tick count make a clash unlikely; if one still happens, CREATE_NEW fails
    // rather than overwrite another writer's file.
    const std::wstring temporary = target + L"." + std::to_wstring(::GetCurrentProcessId()) + L"." +
                                   std::to_wstring(::GetTickCount64()) + L".tmp";
    const HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot write " + path + ": " + Reason(::GetLastError());
        return false;
    }
    bool written = true;
    while (written && !bytes.empty()) {
        DWORD wrote = 0;
        // WriteFile takes a DWORD count, so the bytes go in pieces of at most 2^30 bytes; a write
        // that takes 0 bytes counts as a failure.
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : DWORD(bytes.size());
        written = ::WriteFile(file, bytes.data(), chunk, &wrote, nullptr) && wrote > 0;
        bytes.remove_prefix(wrote);
    }
    written = written && ::FlushFileBuffers(file);
    DWORD failure = written ? 0 : ::GetLastError();
    ::CloseHandle(file);
    // MoveFileEx replaces an existing file in one step, unlike rename().
    if (written && !::MoveFileExW(temporary.c_str(), target.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        written = false;
        failure = ::GetLastError();
    }
    if (!written) {
        ::DeleteFileW(temporary.c_str());
        *error = "cannot write " + path + ": " + Reason(failure);
    }
    return written;
}

}  // namespace vpos::platform
