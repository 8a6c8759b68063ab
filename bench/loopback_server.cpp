#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "frame.h"

namespace vbench {
namespace {

// Every blocking call gives up after this long, so a stuck peer cannot hang a run.
constexpr int kIoTimeoutMs = 3000;

void SetTimeouts(int fd)
{
    // 3000 ms becomes 3 seconds and 0 microseconds.
    timeval tv{kIoTimeoutMs / 1000, (kIoTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Loops over short reads. Returns false on end of file, or on any error other than EINTR, a
// receive timeout included.
bool ReadExactly(int fd, char *out, std::size_t size)
{
    std::size_t have = 0;
    while (have < size) {
        const ssize_t n = ::recv(fd, out + have, size - have, 0);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

// MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE.
bool WriteAll(int fd, const char *data, std::size_t size)
{
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

const std::string &BareFrame()
{
    // Built once, on first use. Every byte is 'A' until the header is overwritten with the encoded
    // count of bytes after the header.
    static const std::string frame = [] {
        std::string f(kBareFrameBytes, 'A');
        vpos::frame::EncodeLength(kBareFrameBytes - vpos::frame::kHeaderSize, f.data());
        return f;
    }();
    return frame;
}

}  // namespace

bool MinimalServer::Start()
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname needs this in-out length. Binding with port 0 lets the kernel choose the port.
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, SOMAXCONN) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    // The chosen port is only known after getsockname reads it back.
    port_ = ntohs(addr.sin_port);
    // Cleared before the thread starts, so a server stopped earlier can be started again.
    stop_ = false;
    thread_ = std::thread(&MinimalServer::Loop, this);
    return true;
}

void MinimalServer::Stop()
{
    // Does nothing when the server never started or is already stopped. The destructor relies on
    // this.
    if (listenFd_ < 0) return;
    stop_ = true;
    // Wakes the blocking accept.
    ::shutdown(listenFd_, SHUT_RDWR);
    // The thread is joined before the descriptor is closed, so the loop never calls accept on a
    // closed descriptor number.
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
    listenFd_ = -1;
}

void MinimalServer::Loop()
{
    while (!stop_) {
        // Connections are served one after another; a client waits until the previous one is
        // finished.
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // After Stop's shutdown, accept fails with stop_ set, which ends the loop.
            if (stop_) break;
            // Out of descriptors or similar: do not spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ServeOne(fd);
        ::close(fd);
    }
}

void MinimalServer::ServeOne(int fd)
{
    SetTimeouts(fd);
    char header[vpos::frame::kHeaderSize];
    if (!ReadExactly(fd, header, sizeof header)) return;
    const int length = vpos::frame::ParseLength({header, sizeof header});
    // A non-positive length means the header was rejected, so the connection closes with no reply.
    if (length <= 0) return;
    // Sized for the largest encodable length, so it holds whatever ParseLength returns.
    char body[vpos::frame::kMaxEncodable];
    if (!ReadExactly(fd, body, static_cast<std::size_t>(length))) return;
    // Counted only when the whole answer was written.
    if (WriteAll(fd, BareFrame().data(), BareFrame().size()))
        served_.fetch_add(1, std::memory_order_relaxed);
}

bool BareExchange(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    SetTimeouts(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
              WriteAll(fd, BareFrame().data(), BareFrame().size());
    // Only the size of the reply is checked, not its contents.
    char answer[kBareFrameBytes];
    ok = ok && ReadExactly(fd, answer, sizeof answer);
    ::close(fd);
    // True only when the connect, the full send and the full receive all succeed. The socket is
    // closed in every case once it was created.
    return ok;
}

}  // namespace vbench
