// The smallest server that speaks the agent's frames: one thread, blocking
// sockets, a fixed 1 KiB answer. It is the floor the agent is measured against.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace vbench {

// Bytes on the wire each way for the bare exchange: a 4-digit length and 1020 bytes.
inline constexpr int kBareFrameBytes = 1024;

class MinimalServer {
  public:
    MinimalServer() = default;
    ~MinimalServer() { Stop(); }
    MinimalServer(const MinimalServer &) = delete;
    MinimalServer &operator=(const MinimalServer &) = delete;

    // Listens on 127.0.0.1 at an ephemeral port; false when it cannot.
    bool Start();
    void Stop();
    int port() const { return port_; }
    std::uint64_t served() const { return served_.load(std::memory_order_relaxed); }

  private:
    void Loop();
    void ServeOne(int fd);

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> served_{0};
    std::thread thread_;
};

// Connect, send one 1 KiB frame, receive the 1 KiB answer, close.
// True when the whole answer arrived.
bool BareExchange(int port);

}  // namespace vbench
