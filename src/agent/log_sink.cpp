#include "log_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vagent {

std::string LogStamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
        1000000;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char stamp[40];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(stamp + n, sizeof stamp - n, ".%06lld", static_cast<long long>(us));
    return stamp;
}

LogSink::LogSink(int fd, std::size_t maxQueued) : LogSink(fd, maxQueued, true) {}

LogSink::LogSink(LogSink &&other) noexcept
    : fd_(other.fd_),
      ownFd_(other.ownFd_),
      mode_(other.mode_),
      maxQueued_(other.maxQueued_),
      queue_(std::move(other.queue_)),
      sent_(other.sent_),
      droppedSinceReport_(other.droppedSinceReport_),
      droppedTotal_(other.droppedTotal_),
      broken_(other.broken_),
      stamped_(other.stamped_),
      regularFile_(other.regularFile_),
      losing_(other.losing_),
      lostWhileLosing_(other.lostWhileLosing_),
      note_(std::move(other.note_))
{
    other.ownFd_ = false;
}

LogSink::LogSink(int fd, std::size_t maxQueued, bool stamped)
    : fd_(fd), maxQueued_(maxQueued), stamped_(stamped)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        broken_ = true;
        return;
    }
#ifdef _WIN32
    // Console, pipe or file: each write waits until it is taken.
    mode_ = Mode::NonBlocking;
    regularFile_ = S_ISREG(st.st_mode);
    return;
#else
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
        ownFd_ = true;
        mode_ = Mode::NonBlocking;
    }
    // Otherwise writes wait for POLLOUT and stay within PIPE_BUF, which a
    // pipe that reports POLLOUT takes whole.
#endif
}

LogSink::~LogSink()
{
    if (ownFd_) ::close(fd_);
}

void LogSink::Record(const std::string &text)
{
    Queue(text + "\n");
    Flush();
}

void LogSink::Line(const std::string &text)
{
    if (stamped_ && droppedSinceReport_ > 0 && !pending()) {
        const std::uint64_t n = droppedSinceReport_;
        droppedSinceReport_ = 0;
        Queue(LogStamp() + " " + std::to_string(n) + " log lines dropped: output not read\n");
    }
    Queue(LogStamp() + " " + text + "\n");
    Flush();
}

void LogSink::Queue(std::string line)
{
    if (broken_ || queue_.size() - sent_ + line.size() > maxQueued_) {
        ++droppedSinceReport_;
        ++droppedTotal_;
        if (!broken_) {
            StartLosing("the reader is not reading; lines are lost until it reads again");
            ++lostWhileLosing_;
        }
        return;
    }
    if (sent_ > 0 && sent_ == queue_.size()) {
        queue_.clear();
        sent_ = 0;
    }
    queue_ += line;
}

long LogSink::WriteSome()
{
    const char *data = queue_.data() + sent_;
    std::size_t size = queue_.size() - sent_;
    ssize_t n = -1;
    switch (mode_) {
        case Mode::NonBlocking:
            n = ::write(fd_, data, static_cast<unsigned>(size));
            break;
#ifndef _WIN32
        case Mode::Socket:
            n = ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            break;
        case Mode::PollGated: {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return 0;
            if (size > PIPE_BUF) size = PIPE_BUF;
            n = ::write(fd_, data, size);
            break;
        }
#else
        default:
            break;
#endif
    }
    if (n >= 0) return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return -1;
}

void LogSink::Note(const std::string &text)
{
    if (note_) note_(text);
}

void LogSink::StartLosing(const std::string &why)
{
    if (losing_) return;
    losing_ = true;
    Note(why);
}

void LogSink::Lose(int error)
{
    // The start of the line being written: what the file holds past it is torn.
    std::size_t lineStart = queue_.rfind('\n', sent_ == 0 ? 0 : sent_ - 1);
    lineStart = sent_ == 0 || lineStart == std::string::npos ? 0 : lineStart + 1;
    if (sent_ < lineStart) lineStart = sent_;
    const auto torn = static_cast<off_t>(sent_ - lineStart);
    if (torn > 0 && regularFile_) {
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        if (end >= torn && ::ftruncate(fd_, end - torn) != 0) {
            // Nothing more to do: the next line still starts on a line of its own.
        }
    }
    std::uint64_t lines = 0;
    for (std::size_t i = lineStart; i < queue_.size(); ++i) lines += queue_[i] == '\n' ? 1 : 0;
    droppedTotal_ += lines;
    if (stamped_) droppedSinceReport_ += lines;
    queue_.clear();
    sent_ = 0;
#ifdef EDQUOT
    const bool noRoom = error == ENOSPC || error == EFBIG || error == EDQUOT;
#else
    const bool noRoom = error == ENOSPC || error == EFBIG;
#endif
    if (noRoom) {
        StartLosing(std::string("cannot write: ") + std::strerror(error) +
                    "; lines are lost until it can");
        lostWhileLosing_ += lines;
        return;
    }
    // Nobody will read it again.
    broken_ = true;
    Note(std::string("cannot write: ") + std::strerror(error) + "; no more lines are written");
}

void LogSink::Flush()
{
    while (!broken_ && pending()) {
        const long n = WriteSome();
        if (n < 0) {
            Lose(errno);
            return;
        }
        if (n == 0) return;
        sent_ += static_cast<std::size_t>(n);
        if (losing_ && queue_[sent_ - 1] == '\n') {
            losing_ = false;
            Note("writing again; " + std::to_string(lostWhileLosing_) + " lines lost meanwhile");
            lostWhileLosing_ = 0;
        }
    }
    if (!pending() && sent_ > 0) {
        queue_.clear();
        sent_ = 0;
    }
}

void LogSink::Drain(std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        Flush();
        if (broken_ || !pending()) return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return;
#ifdef _WIN32
        return;  // writes wait: what is still queued could not be written
#else
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left));
#endif
    }
}

}  // namespace vagent
