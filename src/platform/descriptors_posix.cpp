/*
 * Answers the agent's descriptor questions on POSIX: the soft open-file limit, a count of open
 * descriptors from /proc/self/fd, filling closed descriptors 0-2, and opening a log file for
 * appending without blocking.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "descriptors.h"

namespace vpos::platform {

std::size_t OpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t OpenDescriptorCount()
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir) return 16;  // no /proc: a guess that covers the usual few
    std::size_t n = 0;
    while (const dirent *entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++n;
    ::closedir(dir);
    // opendir holds a descriptor of its own while listing. With 0, 1, 2 and the directory's own 3
    // listed, n is 4 and 3 is returned.
    return n > 0 ? n - 1 : 0;  // the directory's own
}

void OpenStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        // Only a descriptor that is closed (EBADF) is filled; an open one is left alone.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

int OpenAppending(const std::string &path, std::string *error)
{
    // Non-blocking: a FIFO with no reader must not hold the start.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    *error = errno == ENXIO ? "a FIFO with no reader; start its reader first"
                            : std::string(std::strerror(errno));
    return -1;
}

}  // namespace vpos::platform
