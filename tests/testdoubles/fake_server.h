// A loopback server that misbehaves on purpose: each accepted connection is
// handed to a behaviour chosen by the test. Bounded in time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace nettest {

using Clock = std::chrono::steady_clock;

// Waits for fd to be readable for at most ms; true when it is.
inline bool Readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// Reads one request frame, giving up after timeoutMs.
inline QByteArray ReadFrame(int fd, int timeoutMs = 3000)
{
    QByteArray got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        const int expected = got.size() >= 4 ? got.left(4).toInt() + 4 : 4;
        if (got.size() >= 4 && got.size() >= expected) break;
        if (!Readable(fd, 50)) continue;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<int>(n));
    }
    return got;
}

inline void SendBytes(int fd, const QByteArray &bytes)
{
    ::send(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL);
}

// Waits until the client closes, bounded.
inline void WaitForClose(int fd, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[256];
    while (Clock::now() < deadline) {
        if (Readable(fd, 50) && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
}

// Accepts connections on a loopback port and hands each to a behaviour.
class FakeServer {
  public:
    using Behaviour = std::function<void(int fd)>;

    FakeServer(Behaviour behaviour, bool ipv6 = false) : behaviour_(std::move(behaviour))
    {
        fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (ipv6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        }
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&ss), len) != 0 || ::listen(fd_, 16) != 0)
            return;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&ss), &len);
        port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                           : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
        thread_ = std::thread([this] { Loop(); });
    }

    ~FakeServer()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }

    int port() const { return port_; }

  private:
    void Loop()
    {
        // Bounded: a forgotten server ends by itself, 20 s after it last
        // served, so a long test on a slow machine still has it.
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!stop_ && Clock::now() < deadline) {
            if (!Readable(fd_, 20)) continue;
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            behaviour_(client);
            ::close(client);
            deadline = Clock::now() + std::chrono::seconds(20);
        }
    }

    Behaviour behaviour_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A loopback port held bound but not listening: a connection to it is
// refused, and nothing else can take the port while this exists.
class RefusingPort {
  public:
    RefusingPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&a), len) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback listener whose accept queue is full: a further connection is
// neither refused nor accepted, so connecting times out.
class FullBacklog {
  public:
    FullBacklog()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(filler_, reinterpret_cast<sockaddr *>(&a), len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~FullBacklog()
    {
        ::close(filler_);
        ::close(listener_);
    }
    FullBacklog(const FullBacklog &) = delete;
    FullBacklog &operator=(const FullBacklog &) = delete;
    int port() const { return port_; }

  private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

inline QByteArray Framed(const QByteArray &body)
{
    return QByteArray::number(body.size()).rightJustified(4, '0') + body;
}

}  // namespace nettest
