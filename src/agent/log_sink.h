// The agent's log: lines queued in memory and written only when the
// descriptor can take them, so a reader that stops reading never stops the
// serving. A full queue drops lines and counts them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "log_output.h"

namespace vagent {

class LogSink {
  public:
    // Takes its own non-blocking handle on fd where it can (fd itself stays
    // as the parent left it) and queues at most maxQueued bytes.
    explicit LogSink(int fd, std::size_t maxQueued = 1 << 20);
    // A sink of whole records (the journal): no stamps, no notes of its own.
    static LogSink Records(int fd, std::size_t maxQueued = 1 << 20)
    {
        return LogSink(fd, maxQueued, false);
    }
    ~LogSink();
    LogSink(const LogSink &) = delete;
    LogSink &operator=(const LogSink &) = delete;
    LogSink(LogSink &&other) noexcept;

    // Stamps and queues one line; writes what it can at once.
    void Line(const std::string &text);
    // Queues one record as it is, with a line feed.
    void Record(const std::string &text);
    // Writes queued bytes while the descriptor takes them without waiting.
    void Flush();
    // Flushes until the queue is empty or the deadline passes.
    void Drain(std::chrono::steady_clock::time_point deadline);

    // Where the sink says that lines are being lost (a full disk, a file at
    // its size limit, a reader that stopped reading or is gone) and that
    // writing goes on again, with how many were lost meanwhile.
    void ReportTo(std::function<void(const std::string &)> note) { note_ = std::move(note); }

    // Poll for POLLOUT on this descriptor while something is queued; -1 on
    // Windows, whose console and pipe handles cannot be polled: writes wait.
    int fd() const { return out_.pollFd(); }
    bool pending() const { return sent_ < queue_.size(); }
    std::uint64_t dropped() const { return droppedTotal_; }

  private:
    LogSink(int fd, std::size_t maxQueued, bool stamped);

    void Queue(std::string line);
    // Bytes written, 0 when the descriptor is full, -1 when it is gone.
    long WriteSome();
    // Drops what is queued after a failed write, taking back a line the
    // file holds only part of: whole lines or nothing.
    void Lose(int error);
    void Note(const std::string &text);
    // The first line lost of a run is reported; the first written after it ends the run.
    void StartLosing(const std::string &why);

    vpos::platform::LogOutput out_;
    std::size_t maxQueued_;
    std::string queue_;
    std::size_t sent_ = 0;
    std::uint64_t droppedSinceReport_ = 0;
    std::uint64_t droppedTotal_ = 0;
    bool broken_ = false;
    bool stamped_ = true;
    bool losing_ = false;  // writes fail for want of room; tried again with each line
    std::uint64_t lostWhileLosing_ = 0;
    std::function<void(const std::string &)> note_;
};

// "2024-05-17 09:30:15.123456" in local time.
std::string LogStamp();

}  // namespace vagent
