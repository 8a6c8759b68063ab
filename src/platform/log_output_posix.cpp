#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "log_output.h"

namespace vpos::platform {

LogOutput::LogOutput(int fd) : fd_(fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        fd_ = -1;
        return;
    }
    if (S_ISSOCK(st.st_mode)) {
        mode_ = Mode::Socket;
        return;
    }
    if (S_ISREG(st.st_mode)) {
        // A file takes every write; only a full disk or a size limit
        // refuses, and that drops lines until it takes them again.
        mode_ = Mode::NonBlocking;
        regularFile_ = true;
        return;
    }
    // Setting O_NONBLOCK on fd would change the parent's pipe or terminal
    // too; a fresh open of the same pipe or device has flags of its own.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (own >= 0) {
        fd_ = own;
        own_ = true;
        mode_ = Mode::NonBlocking;
    }
    // Otherwise writes wait for POLLOUT and stay within PIPE_BUF, which a
    // pipe that reports POLLOUT takes whole.
}

LogOutput::LogOutput(LogOutput &&other) noexcept
    : fd_(other.fd_), own_(other.own_), regularFile_(other.regularFile_), mode_(other.mode_)
{
    other.own_ = false;
}

LogOutput::~LogOutput()
{
    if (own_) ::close(fd_);
}

int LogOutput::pollFd() const
{
    return fd_;
}

long LogOutput::Write(const char *data, std::size_t size)
{
    ssize_t n = -1;
    switch (mode_) {
        case Mode::NonBlocking:
            n = ::write(fd_, data, size);
            break;
        case Mode::Socket:
            n = ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            break;
        case Mode::PollGated: {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return 0;
            n = ::write(fd_, data, size > PIPE_BUF ? PIPE_BUF : size);
            break;
        }
    }
    if (n >= 0) return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return -1;
}

bool LogOutput::WaitForRoom(int ms)
{
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, ms);
    return true;
}

}  // namespace vpos::platform
