/*
 * Keeps a byte queue with a send cursor: Line and Record append through Queue, then Flush writes
 * from the cursor for as long as the descriptor takes bytes without waiting. Queue refuses a line
 * that would push the unsent bytes past maxQueued_ and counts it, and the first drop of a run is
 * reported through the note callback. A failed write goes to Lose, which takes a torn line back
 * out of a regular file; a no-room error retries with each later line, and any other error stops
 * all writing. Drain repeats Flush, waiting for room, until the queue empties or the deadline
 * passes.
 */
#include "log_sink.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vagent {

std::string LogStamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // Microseconds within the current second, printed after the whole seconds strftime gives.
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
        1000000;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char stamp[40];
    // The 19 characters of this format fit in 40, so n is the offset where the fraction goes.
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(stamp + n, sizeof stamp - n, ".%06lld", static_cast<long long>(us));
    return stamp;
}

LogSink::LogSink(int fd, std::size_t maxQueued) : LogSink(fd, maxQueued, true) {}

LogSink::LogSink(LogSink &&other) noexcept
    : out_(std::move(other.out_)),
      maxQueued_(other.maxQueued_),
      queue_(std::move(other.queue_)),
      sent_(other.sent_),
      droppedSinceReport_(other.droppedSinceReport_),
      droppedTotal_(other.droppedTotal_),
      broken_(other.broken_),
      stamped_(other.stamped_),
      losing_(other.losing_),
      lostWhileLosing_(other.lostWhileLosing_),
      note_(std::move(other.note_))
{
}

// A handle that could not be set up starts broken, and every line is then counted as dropped.
LogSink::LogSink(int fd, std::size_t maxQueued, bool stamped)
    : out_(fd), maxQueued_(maxQueued), broken_(out_.broken()), stamped_(stamped)
{
}

LogSink::~LogSink() = default;

void LogSink::Record(const std::string &text)
{
    Queue(text + "\n");
    Flush();
}

void LogSink::Line(const std::string &text)
{
    // The report waits until the queue has emptied, so it is not refused while the reader is still
    // behind; a report that is dropped itself counts as one new drop.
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
    // Only unsent bytes count against the limit: e.g. with 1 MiB queued and 900 KiB of it sent,
    // about 124 KiB more fits.
    if (broken_ || queue_.size() - sent_ + line.size() > maxQueued_) {
        ++droppedSinceReport_;
        ++droppedTotal_;
        if (!broken_) {
            StartLosing("the reader is not reading; lines are lost until it reads again");
            ++lostWhileLosing_;
        }
        return;
    }
    // The buffer is cut back only when all of it is sent, so sent_ keeps pointing into bytes not
    // yet written.
    if (sent_ > 0 && sent_ == queue_.size()) {
        queue_.clear();
        sent_ = 0;
    }
    queue_ += line;
}

long LogSink::WriteSome()
{
    return out_.Write(queue_.data() + sent_, queue_.size() - sent_);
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
    // Only a regular file can be cut back; a pipe or terminal keeps the partial line.
    if (torn > 0 && out_.regularFile()) {
        const off_t end = ::lseek(out_.fd(), 0, SEEK_END);
        // Checking end against torn also keeps a failed lseek (-1) from reaching ftruncate.
        if (end >= torn && ::ftruncate(out_.fd(), end - torn) != 0) {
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
    // A full disk or size limit may clear, so the sink stays open and the next Line or Record
    // tries to write again.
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
        // A full descriptor ends this Flush; what is left stays queued for the next one.
        if (n == 0) return;
        sent_ += static_cast<std::size_t>(n);
        // The run of losses ends only once a whole line has gone out.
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
        // A false WaitForRoom (e.g. on Windows, where the handle cannot be polled) ends the drain
        // with the queue as it is.
        if (left <= 0 || !out_.WaitForRoom(static_cast<int>(left))) return;
    }
}

}  // namespace vagent
