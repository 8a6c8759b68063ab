// Where the agent's log and journal go: a descriptor written without ever
// waiting, whatever it is (a file, a pipe, a terminal, a socket).
#pragma once

#include <cstddef>

namespace vpos::platform {

class LogOutput {
  public:
    // Takes its own non-blocking handle on fd where it can (fd itself stays
    // as the parent left it). broken() when fd is no descriptor.
    explicit LogOutput(int fd);
    ~LogOutput();
    LogOutput(LogOutput &&other) noexcept;
    LogOutput(const LogOutput &) = delete;
    LogOutput &operator=(const LogOutput &) = delete;
    LogOutput &operator=(LogOutput &&) = delete;

    bool broken() const { return fd_ < 0; }
    bool regularFile() const { return regularFile_; }
    int fd() const { return fd_; }
    // The descriptor to poll for room; -1 where it cannot be polled (on
    // Windows, whose console and pipe handles take each write whole).
    int pollFd() const;
    // Bytes taken, 0 when it has no room now, -1 when it failed (errno).
    long Write(const char *data, std::size_t size);
    // Waits up to ms for room; false when it cannot wait for it.
    bool WaitForRoom(int ms);

  private:
    enum class Mode { NonBlocking, Socket, PollGated };
    int fd_ = -1;
    bool own_ = false;
    bool regularFile_ = false;
    Mode mode_ = Mode::PollGated;
};

}  // namespace vpos::platform
