#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "log_output.h"

namespace vpos::platform {

// Console, pipe or file: each write waits until it is taken.
LogOutput::LogOutput(int fd) : fd_(fd), mode_(Mode::NonBlocking)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        fd_ = -1;
        return;
    }
    regularFile_ = S_ISREG(st.st_mode);
}

LogOutput::LogOutput(LogOutput &&other) noexcept
    : fd_(other.fd_), own_(other.own_), regularFile_(other.regularFile_), mode_(other.mode_)
{
    other.own_ = false;
}

LogOutput::~LogOutput() = default;

int LogOutput::pollFd() const
{
    return -1;
}

long LogOutput::Write(const char *data, std::size_t size)
{
    const int n = ::_write(fd_, data, static_cast<unsigned>(size));
    return n >= 0 ? n : -1;
}

bool LogOutput::WaitForRoom(int)
{
    return false;  // writes wait: what is still queued could not be written
}

}  // namespace vpos::platform
