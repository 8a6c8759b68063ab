// Files on POSIX: names are bytes, UTF-8 by convention.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files.h"

namespace vpos::platform {
namespace {

std::string Reason(int error)
{
    return std::strerror(error);
}

bool WriteAllTo(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes.remove_prefix(std::size_t(wrote));
    }
    return true;
}

// The umask can only be read by setting it: once, so threads that create
// files meanwhile see it changed for a moment at most once.
mode_t ProcessUmask()
{
    static const mode_t mask = [] {
        const mode_t old = ::umask(022);
        ::umask(old);
        return old;
    }();
    return mask;
}

}  // namespace

std::FILE *OpenFile(const std::string &path, const char *mode, std::string *error)
{
    std::string withCloseOnExec = mode;
    withCloseOnExec += 'e';
    std::FILE *file = std::fopen(path.c_str(), withCloseOnExec.c_str());
    if (!file) *error = Reason(errno);
    return file;
}

bool AtomicFile::Open(const std::string &path, std::string *error)
{
    Discard();
    path_ = path;
    // A name of its own beside the target, so the rename stays in one file system.
    std::string name = path + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + Reason(errno);
        return false;
    }
    handle_ = fd;
    temporary_ = name;
    return true;
}

bool AtomicFile::Commit(std::string_view bytes, std::string *error)
{
    if (handle_ < 0) {
        *error = "cannot write " + path_ + ": not open";
        return false;
    }
    const int fd = int(handle_);
    // As an ordinary new file would be, not mkostemp's owner-only mode.
    bool written = ::fchmod(fd, 0666 & ~ProcessUmask()) == 0 && WriteAllTo(fd, bytes) && ::fsync(fd) == 0;
    int failure = written ? 0 : errno;
    handle_ = -1;
    if (::close(fd) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (written && ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        written = false;
        failure = errno;
    }
    if (!written) {
        *error = "cannot write " + path_ + ": " + Reason(failure);
        ::unlink(temporary_.c_str());
    }
    temporary_.clear();
    return written;
}

void AtomicFile::Discard()
{
    if (handle_ < 0) return;
    ::close(int(handle_));
    ::unlink(temporary_.c_str());
    handle_ = -1;
    temporary_.clear();
}

AtomicFile::~AtomicFile()
{
    Discard();
}

std::string ExecutableFolder()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : Utf8Of(self.parent_path());
}

}  // namespace vpos::platform
