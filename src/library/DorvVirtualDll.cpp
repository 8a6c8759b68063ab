#include "DorvVirtualDll.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "frame.h"
#include "resolve.h"

namespace {

using Clock = vpos::resolve::Clock;

constexpr int32_t kDefaultConnectMs = 3000;
constexpr int32_t kDefaultResponseMs = 60000;

std::atomic<int32_t> g_connectMs{kDefaultConnectMs};
std::atomic<int32_t> g_responseMs{kDefaultResponseMs};

static_assert(DORV_VIRTUAL_RESPONSE_SIZE == vpos::kResponseBytes);
static_assert(vpos::frame::kMaxResponseBody == DORV_VIRTUAL_RESPONSE_SIZE);

class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Milliseconds left until deadline, rounded up so poll never spins at 0.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

// 1 ready, 0 deadline passed, -1 error.
int WaitFor(int fd, short events, Clock::time_point deadline, short *revents = nullptr)
{
    for (;;) {
        const int ms = RemainingMs(deadline);
        if (ms == 0) return 0;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) continue;  // re-check the clock; poll may wake a little early
        if (revents) *revents = p.revents;
        return 1;
    }
}

// Connected non-blocking socket, or -1.
int ConnectOne(const vpos::resolve::Address &address, Clock::time_point deadline)
{
    const int fd =
        ::socket(address.get()->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return -1;
    if (::connect(fd, address.get(), address.length) == 0) return fd;
    if (errno != EINPROGRESS && errno != EINTR) {
        ::close(fd);
        return -1;
    }
    if (WaitFor(fd, POLLOUT, deadline) != 1) {
        ::close(fd);
        return -1;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const char *data, std::size_t size, Clock::time_point deadline)
{
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            short revents = 0;
            if (WaitFor(fd, POLLOUT, deadline, &revents) != 1) return false;
            if (revents & (POLLERR | POLLNVAL)) return false;
            continue;
        }
        return false;
    }
    return true;
}

int32_t SendAndReceive(const char *ip, int32_t port, const char *request, char *response)
{
    // strnlen keeps a missing terminator from running away.
    const std::size_t bodySize = ::strnlen(request, vpos::frame::kMaxEncodable + 1);
    if (bodySize == 0 || bodySize > vpos::frame::kMaxEncodable)
        return DORV_VIRTUAL_INVALID_ARGUMENT;

    const int32_t connectMs = g_connectMs.load(std::memory_order_relaxed);
    const int32_t responseMs = g_responseMs.load(std::memory_order_relaxed);

    // Looking the name up counts against the connect budget: a resolver
    // that never answers must not hold the caller longer than a peer would.
    const auto connectDeadline = Clock::now() + std::chrono::milliseconds(connectMs);
    std::vector<vpos::resolve::Address> addresses;
    if (!vpos::resolve::Resolve(ip, port, connectDeadline, &addresses))
        return DORV_VIRTUAL_UNRESOLVED;
    int fd = -1;
    for (std::size_t i = 0; i < addresses.size() && fd < 0; ++i)
        fd = ConnectOne(addresses[i], connectDeadline);
    if (fd < 0) return DORV_VIRTUAL_NO_CONNECTION;
    Socket sock(fd);

    std::string frame(vpos::frame::kHeaderSize, '0');
    vpos::frame::EncodeLength(bodySize, frame.data());
    frame.append(request, bodySize);
    // Sending shares the response budget: a stuck peer must not hold us forever.
    if (!SendAll(fd, frame.data(), frame.size(),
                 Clock::now() + std::chrono::milliseconds(responseMs)))
        return DORV_VIRTUAL_SEND_FAILED;

    const auto deadline = Clock::now() + std::chrono::milliseconds(responseMs);
    vpos::frame::Reader reader(vpos::frame::kMaxResponseBody);
    char chunk[2048];
    for (;;) {
        short revents = 0;
        const int ready = WaitFor(fd, POLLIN, deadline, &revents);
        if (ready == 0) return DORV_VIRTUAL_TIMED_OUT;
        if (ready < 0) return DORV_VIRTUAL_BROKEN_RESPONSE;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n == 0) return DORV_VIRTUAL_BROKEN_RESPONSE;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return DORV_VIRTUAL_BROKEN_RESPONSE;
        }
        const auto status = reader.Feed({chunk, static_cast<std::size_t>(n)});
        if (status == vpos::frame::Reader::Status::BadLength) return DORV_VIRTUAL_BROKEN_RESPONSE;
        if (status == vpos::frame::Reader::Status::Complete) break;
    }
    const auto body = reader.body();
    std::memcpy(response, body.data(), body.size());
    return static_cast<int32_t>(body.size());
}

}  // namespace

extern "C" int32_t DorvVirtualPosS(const char *ip, int32_t port, const char *request,
                                   char *response)
{
    if (!ip || !request || !response || ip[0] == '\0' || port < 1 || port > 65535)
        return DORV_VIRTUAL_INVALID_ARGUMENT;
    try {
        return SendAndReceive(ip, port, request, response);
    } catch (...) {
        // Only allocation can throw here; the caller is C.
        return DORV_VIRTUAL_SEND_FAILED;
    }
}

extern "C" void DorvVirtualSetTimeouts(int32_t connect_ms, int32_t response_ms)
{
    g_connectMs.store(connect_ms > 0 ? connect_ms : kDefaultConnectMs, std::memory_order_relaxed);
    g_responseMs.store(response_ms > 0 ? response_ms : kDefaultResponseMs,
                       std::memory_order_relaxed);
}
