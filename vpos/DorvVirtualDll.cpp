/*
 * Implements the client call. It validates the arguments, resolves the agent's address within the
 * connect budget, tries each resolved address with a non-blocking connect, sends one
 * length-prefixed frame and feeds received chunks to a frame reader until it reports a complete
 * body, which is copied into the caller's buffer. Every wait is bounded by a steady_clock
 * deadline, so wall-clock jumps neither stretch nor cut time-outs. Time-outs sit in two atomics
 * read once per call, so DorvVirtualSetTimeouts affects only later calls. Lookups still running
 * past their deadline are parked in a global list, which a later Abandon sweeps.
 */
#include "DorvVirtualDll.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kDefaultConnectMs = 3000;
constexpr int32_t kDefaultResponseMs = 60000;

std::atomic<int32_t> g_connectMs{kDefaultConnectMs};
std::atomic<int32_t> g_responseMs{kDefaultResponseMs};

// These keep the caller's buffer size, the protocol's response size and the reader's body cap
// equal, so the memcpy in SendAndReceive cannot write past what the caller was told to provide.
static_assert(DORV_VIRTUAL_RESPONSE_SIZE == vpos::kResponseBytes);
static_assert(vpos::frame::kMaxResponseBody == DORV_VIRTUAL_RESPONSE_SIZE);

// Owns one descriptor and closes it on scope exit, so every early return after connecting releases
// it; copying is deleted so it can never be closed twice.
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

// Owns a getaddrinfo result list and frees it once on destruction, whether it came from the
// synchronous call or was taken from the async request.
class AddrList {
  public:
    AddrList() = default;
    AddrList(const AddrList &) = delete;
    AddrList &operator=(const AddrList &) = delete;
    ~AddrList()
    {
        if (list) ::freeaddrinfo(list);
    }
    addrinfo *list = nullptr;
};

// One name lookup in the resolver's own threads. Its buffers must outlive
// the lookup, which may go on after the caller has given up on it.
struct Lookup {
    std::string name;
    std::string service;
    addrinfo hints{};
    gaicb request{};
};

// Lookups given up on, freed once the resolver is done with them.
std::mutex g_abandonedMutex;
std::vector<std::unique_ptr<Lookup>> g_abandoned;

// First sweeps earlier abandoned lookups, freeing the result of each finished one and dropping its
// Lookup. Then it tries to cancel the new one. If it already finished or was cancelled, its result
// is freed and it dies here. Only a lookup still in progress is kept, since the resolver may still
// write into request and read name, service and hints.
void Abandon(std::unique_ptr<Lookup> lookup)
{
    std::lock_guard lock(g_abandonedMutex);
    std::erase_if(g_abandoned, [](const std::unique_ptr<Lookup> &l) {
        if (::gai_error(&l->request) == EAI_INPROGRESS) return false;
        if (l->request.ar_result) ::freeaddrinfo(l->request.ar_result);
        return true;
    });
    if (::gai_cancel(&lookup->request) == EAI_ALLDONE ||
        ::gai_error(&lookup->request) != EAI_INPROGRESS) {
        if (lookup->request.ar_result) ::freeaddrinfo(lookup->request.ar_result);
        return;
    }
    g_abandoned.push_back(std::move(lookup));
}

// Fills out and returns true when ip:service resolves before the deadline.
// A numeric address needs no resolver and is taken at once.
bool Resolve(const char *ip, const std::string &service, Clock::time_point deadline, AddrList *out)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // A literal IPv4 or IPv6 address resolves synchronously with no network traffic; any failure,
    // for example a host name, falls through to the async lookup.
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    if (::getaddrinfo(ip, service.c_str(), &hints, &out->list) == 0) return out->list != nullptr;

    auto lookup = std::make_unique<Lookup>();
    lookup->name = ip;
    lookup->service = service;
    lookup->hints = hints;
    // Dropping AI_NUMERICHOST lets the async lookup consult the resolver; the port stays numeric
    // because it came from to_string.
    lookup->hints.ai_flags = AI_NUMERICSERV;
    lookup->request.ar_name = lookup->name.c_str();
    lookup->request.ar_service = lookup->service.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb *list[] = {&lookup->request};
    // With GAI_NOWAIT this returns at once; nonzero means nothing was queued, so the Lookup can be
    // freed directly.
    if (::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) return false;
    for (;;) {
        const int state = ::gai_error(&lookup->request);
        if (state != EAI_INPROGRESS) {
            // Taking ar_result and nulling it hands ownership to AddrList, so the list is freed
            // exactly once.
            out->list = lookup->request.ar_result;
            lookup->request.ar_result = nullptr;
            return state == 0 && out->list != nullptr;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) break;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // For example, 1.5 s left gives {1, 500000000}. An early return from gai_suspend just
        // loops to recheck the state and the clock.
        const timespec wait{static_cast<time_t>(ns / 1000000000),
                            static_cast<long>(ns % 1000000000)};
        const gaicb *const waiting[] = {&lookup->request};
        ::gai_suspend(waiting, 1, &wait);
    }
    Abandon(std::move(lookup));
    return false;
}

// Milliseconds left until deadline, rounded up so poll never spins at 0.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // For example, 0.3 ms left gives 1, not 0, so only a passed deadline yields 0, which WaitFor
    // treats as a time-out; larger values are clamped because poll takes an int.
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
            // The retry recomputes the timeout from the same deadline, so signals cannot extend
            // it.
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) continue;  // re-check the clock; poll may wake a little early
        if (revents) *revents = p.revents;
        return 1;
    }
}

// Connected non-blocking socket, or -1.
int ConnectOne(const addrinfo *ai, Clock::time_point deadline)
{
    // Non-blocking from creation so connect can be bounded by the deadline.
    const int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) return -1;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return fd;
    // A connect interrupted by a signal keeps going in the background, so it is awaited like
    // EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR) {
        ::close(fd);
        return -1;
    }
    if (WaitFor(fd, POLLOUT, deadline) != 1) {
        ::close(fd);
        return -1;
    }
    // Writability only means the attempt ended; SO_ERROR says whether it succeeded, for example a
    // refusal shows up here.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. A send returning 0
// falls through to failure.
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
    // Scanning one byte past kMaxEncodable makes bodySize exceed the limit exactly when the
    // request is too long.
    if (bodySize == 0 || bodySize > vpos::frame::kMaxEncodable)
        return DORV_VIRTUAL_INVALID_ARGUMENT;

    const int32_t connectMs = g_connectMs.load(std::memory_order_relaxed);
    const int32_t responseMs = g_responseMs.load(std::memory_order_relaxed);

    // Looking the name up counts against the connect budget: a resolver
    // that never answers must not hold the caller longer than a peer would.
    const auto connectDeadline = Clock::now() + std::chrono::milliseconds(connectMs);
    AddrList addrs;
    if (!Resolve(ip, std::to_string(port), connectDeadline, &addrs)) return DORV_VIRTUAL_UNRESOLVED;
    int fd = -1;
    // All addresses share one connect deadline, so a slow first address can leave no time for the
    // rest.
    for (const addrinfo *ai = addrs.list; ai && fd < 0; ai = ai->ai_next)
        fd = ConnectOne(ai, connectDeadline);
    if (fd < 0) return DORV_VIRTUAL_NO_CONNECTION;
    Socket sock(fd);

    std::string frame(vpos::frame::kHeaderSize, '0');
    vpos::frame::EncodeLength(bodySize, frame.data());
    frame.append(request, bodySize);
    // Sending shares the response budget: a stuck peer must not hold us forever.
    if (!SendAll(fd, frame.data(), frame.size(),
                 Clock::now() + std::chrono::milliseconds(responseMs)))
        return DORV_VIRTUAL_SEND_FAILED;

    // The response deadline restarts after sending, so with the defaults a call can take up to
    // 3000 + 60000 + 60000 = 123000 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(responseMs);
    vpos::frame::Reader reader(vpos::frame::kMaxResponseBody);
    char chunk[2048];
    for (;;) {
        short revents = 0;
        const int ready = WaitFor(fd, POLLIN, deadline, &revents);
        if (ready == 0) return DORV_VIRTUAL_TIMED_OUT;
        if (ready < 0) return DORV_VIRTUAL_BROKEN_RESPONSE;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // A return of 0 means the peer closed before a complete frame arrived.
        if (n == 0) return DORV_VIRTUAL_BROKEN_RESPONSE;
        if (n < 0) {
            // Readiness can be spurious; the loop waits again against the same deadline.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return DORV_VIRTUAL_BROKEN_RESPONSE;
        }
        const auto status = reader.Feed({chunk, static_cast<std::size_t>(n)});
        if (status == vpos::frame::Reader::Status::BadLength) return DORV_VIRTUAL_BROKEN_RESPONSE;
        if (status == vpos::frame::Reader::Status::Complete) break;
    }
    const auto body = reader.body();
    // Only body.size() bytes are written, which the static_asserts bound by the response size,
    // leaving the rest of the caller's buffer untouched.
    std::memcpy(response, body.data(), body.size());
    return static_cast<int32_t>(body.size());
}

}  // namespace

extern "C" int32_t DorvVirtualPosS(const char *ip, int32_t port, const char *request,
                                   char *response)
{
    // Only pointers, the empty address and the port range are checked here; the request's length
    // is checked in SendAndReceive.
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
    // A non-positive value restores the default instead of making every later wait time out at
    // once.
    g_connectMs.store(connect_ms > 0 ? connect_ms : kDefaultConnectMs, std::memory_order_relaxed);
    g_responseMs.store(response_ms > 0 ? response_ms : kDefaultResponseMs,
                       std::memory_order_relaxed);
}
