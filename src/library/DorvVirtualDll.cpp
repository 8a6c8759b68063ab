#include "DorvVirtualDll.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame.h"
#include "resolve.h"
#include "socket.h"
#include "time_budget.h"

namespace {

using Clock = vpos::net::Clock;

// The defaults the window and vpos-send name: one type for all three.
constexpr int32_t kDefaultConnectMs = vpos::TimeBudget::kDefaultConnectMs;
constexpr int32_t kDefaultResponseMs = vpos::TimeBudget::kDefaultResponseMs;

std::atomic<int32_t> g_connectMs{kDefaultConnectMs};
std::atomic<int32_t> g_responseMs{kDefaultResponseMs};

static_assert(DORV_VIRTUAL_RESPONSE_SIZE == vpos::kResponseBytes);
static_assert(vpos::frame::kMaxResponseBody == DORV_VIRTUAL_RESPONSE_SIZE);

// 1 ready, 0 deadline passed, -1 error with *error set.
int WaitFor(vpos::net::Handle handle, short events, Clock::time_point deadline, int *error,
            short *revents = nullptr)
{
    for (;;) {
        const int ms = vpos::net::RemainingMs(deadline);
        if (ms == 0) return 0;
        vpos::net::PollEntry p{};
        p.fd = handle;
        p.events = events;
        const int n = vpos::net::Poll(&p, 1, ms);
        if (n < 0) {
            *error = vpos::net::LastError();
            if (vpos::net::Interrupted(*error)) continue;
            return -1;
        }
        if (n == 0) continue;  // re-check the clock; poll may wake a little early
        if (revents) *revents = p.revents;
        return 1;
    }
}

// The last call's outcome, per thread: the caller reads it after the call
// without a lock, and writing it never allocates.
thread_local char t_lastError[320] = "ok: no call on this thread yet";

// mingw builds use their own C99 printf (__USE_MINGW_ANSI_STDIO), which has %zu.
#ifdef __MINGW32__
#define VPOS_NOTE_FORMAT gnu_printf
#else
#define VPOS_NOTE_FORMAT printf
#endif
[[gnu::format(VPOS_NOTE_FORMAT, 1, 2)]] void Note(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(t_lastError, sizeof t_lastError, format, args);
    va_end(args);
    // Outside bytes come escaped (Shown); this keeps the line one line
    // should a system text ever hold a control character.
    for (char *c = t_lastError; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) *c = '?';
}

// Bytes the caller or the peer chose, as readable text whatever they hold:
// printable ASCII as it is, a backslash as \\, anything else as \xHH; cut
// with "..." when it does not fit. Never allocates.
template <std::size_t Room>
class Shown {
  public:
    Shown(const char *data, std::size_t size)
    {
        static constexpr char kHex[] = "0123456789abcdef";
        std::size_t at = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const auto byte = static_cast<unsigned char>(data[i]);
            char piece[4] = {static_cast<char>(byte)};
            std::size_t length = 1;
            if (byte == '\\') {
                piece[1] = '\\';
                length = 2;
            } else if (byte < 0x20 || byte >= 0x7f) {
                piece[0] = '\\';
                piece[1] = 'x';
                piece[2] = kHex[byte >> 4];
                piece[3] = kHex[byte & 0xf];
                length = 4;
            }
            if (at + length > Room - 4) {
                std::memcpy(text_ + at, "...", 3);
                at += 3;
                break;
            }
            std::memcpy(text_ + at, piece, length);
            at += length;
        }
        text_[at] = '\0';
    }
    const char *c_str() const { return text_; }

  private:
    char text_[Room];
};

// The peer as the caller named it, for every message of one call.
struct Peer {
    const char *host;
    int32_t port;
    Shown<128> shown{host, ::strnlen(host, 128)};
};

// Connected non-blocking socket, or kNoSocket with *error the system's
// error (0 when the deadline passed first).
vpos::net::Handle ConnectOne(const vpos::resolve::Address &address, Clock::time_point deadline,
                             int *error)
{
    namespace net = vpos::net;
    *error = 0;
    const net::Handle handle = net::OpenStream(address.get()->sa_family, error);
    if (handle == net::kNoSocket) return handle;
    if (::connect(handle, address.get(), address.length) == 0) return handle;
    *error = net::LastError();
    if (!net::ConnectPending(*error)) {
        net::Close(handle);
        return net::kNoSocket;
    }
    // The budget is kept here, not by the system: a wait that reports
    // nothing ends at the deadline all the same.
    if (net::WaitConnected(handle, deadline, error) != 1) {
        net::Close(handle);
        return net::kNoSocket;
    }
    return handle;
}

bool SendAll(vpos::net::Handle handle, const char *data, std::size_t size,
             Clock::time_point deadline, int32_t budgetMs)
{
    namespace net = vpos::net;
    std::size_t sent = 0;
    while (sent < size) {
        // Checked on every pass: a peer taking a few bytes at a time must
        // not stretch the budget either.
        if (net::RemainingMs(deadline) == 0) {
            Note("send: not sent in full within %d ms (sent %zu of %zu bytes)", budgetMs, sent,
                 size);
            return false;
        }
        const std::ptrdiff_t n = net::Send(handle, data + sent, size - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int error = n < 0 ? net::LastError() : 0;
        if (n < 0 && net::Interrupted(error)) continue;
        if (n < 0 && net::WouldBlock(error)) {
            short revents = 0;
            int waitError = 0;
            const int ready = WaitFor(handle, POLLOUT, deadline, &waitError, &revents);
            if (ready < 0) {
                Note("send: poll: %s (sent %zu of %zu bytes)", net::ErrorText(waitError).c_str(),
                     sent, size);
                return false;
            }
            if (ready == 0) continue;  // the check above words it
            if (revents & (POLLERR | POLLNVAL)) {
                const int pending = net::PendingError(handle);
                Note("send: %s (sent %zu of %zu bytes)",
                     pending ? net::ErrorText(pending).c_str() : "socket error", sent, size);
                return false;
            }
            continue;
        }
        Note("send: %s (sent %zu of %zu bytes)",
             n < 0 ? net::ErrorText(error).c_str() : "nothing sent", sent, size);
        return false;
    }
    return true;
}

// How much of the response frame has come, for the receive messages.
void NoteReceive(const char *what, const vpos::frame::Reader &reader, int32_t budgetMs = 0)
{
    const std::size_t got = reader.header().size() + reader.body().size();
    char want[48] = "";
    if (reader.header().size() == vpos::frame::kHeaderSize)
        std::snprintf(want, sizeof want, " of %zu", vpos::frame::kHeaderSize + reader.expected());
    if (budgetMs > 0)
        Note("receive: no complete response within %d ms (got %zu%s bytes)", budgetMs, got, want);
    else
        Note("receive: %s (got %zu%s bytes)", what, got, want);
}

int32_t SendAndReceive(const Peer &peer, const char *request, char *response, int32_t connectMs,
                       int32_t responseMs)
{
    // strnlen keeps a missing terminator from running away.
    const std::size_t bodySize = ::strnlen(request, vpos::frame::kMaxEncodable + 1);
    if (bodySize == 0 || bodySize > vpos::frame::kMaxEncodable) {
        Note("send: the request is %s", bodySize == 0 ? "empty" : "longer than 9999 bytes");
        return DORV_VIRTUAL_INVALID_ARGUMENT;
    }

    // Looking the name up counts against the connect budget: a resolver
    // that never answers must not hold the caller longer than a peer would.
    const auto connectDeadline = Clock::now() + std::chrono::milliseconds(connectMs);
    std::vector<vpos::resolve::Address> addresses;
    const char *why = nullptr;
    if (!vpos::resolve::Resolve(peer.host, peer.port, connectDeadline, &addresses, &why)) {
        Note("resolve: '%s': %s (connect time-out %d ms)", peer.shown.c_str(), why, connectMs);
        return DORV_VIRTUAL_UNRESOLVED;
    }
    namespace net = vpos::net;
    net::Handle handle = net::kNoSocket;
    int error = 0;
    // The last address tried speaks for them all.
    for (std::size_t i = 0; i < addresses.size() && handle == net::kNoSocket; ++i)
        handle = ConnectOne(addresses[i], connectDeadline, &error);
    if (handle == net::kNoSocket) {
        if (error != 0)
            Note("connect: %s (%s:%d)", net::ErrorText(error).c_str(), peer.shown.c_str(),
                 peer.port);
        else
            Note("connect: no connection within %d ms (%s:%d)", connectMs, peer.shown.c_str(),
                 peer.port);
        return DORV_VIRTUAL_NO_CONNECTION;
    }
    const net::Socket socket(handle);

    // One budget for sending and receiving together: the caller's figure
    // is the longest the exchange can take once connected.
    const auto deadline = Clock::now() + std::chrono::milliseconds(responseMs);
    std::string frame(vpos::frame::kHeaderSize, '0');
    vpos::frame::EncodeLength(bodySize, frame.data());
    frame.append(request, bodySize);
    if (!SendAll(handle, frame.data(), frame.size(), deadline, responseMs))
        return DORV_VIRTUAL_SEND_FAILED;

    vpos::frame::Reader reader(vpos::frame::kMaxResponseBody);
    char chunk[2048];
    for (;;) {
        short revents = 0;
        int waitError = 0;
        const int ready = WaitFor(handle, POLLIN, deadline, &waitError, &revents);
        if (ready == 0) {
            NoteReceive(nullptr, reader, responseMs);
            return DORV_VIRTUAL_TIMED_OUT;
        }
        if (ready < 0) {
            char what[96];
            std::snprintf(what, sizeof what, "poll: %s", net::ErrorText(waitError).c_str());
            NoteReceive(what, reader);
            return DORV_VIRTUAL_BROKEN_RESPONSE;
        }
        const std::ptrdiff_t n = net::Receive(handle, chunk, sizeof chunk);
        if (n == 0) {
            NoteReceive("the peer closed the connection", reader);
            return DORV_VIRTUAL_BROKEN_RESPONSE;
        }
        if (n < 0) {
            const int receiveError = net::LastError();
            if (net::Interrupted(receiveError) || net::WouldBlock(receiveError)) continue;
            NoteReceive(net::ErrorText(receiveError).c_str(), reader);
            return DORV_VIRTUAL_BROKEN_RESPONSE;
        }
        const auto status = reader.Feed({chunk, static_cast<std::size_t>(n)});
        if (status == vpos::frame::Reader::Status::BadLength) {
            const auto field = reader.header();
            const Shown<24> shown(field.data(), field.size());
            if (vpos::frame::ParseLength(field) < 0)
                Note("frame: length field '%s' is not a number", shown.c_str());
            else
                Note("frame: length field '%s' is outside 1..%zu", shown.c_str(),
                     vpos::frame::kMaxResponseBody);
            return DORV_VIRTUAL_BROKEN_RESPONSE;
        }
        if (status == vpos::frame::Reader::Status::Complete) break;
    }
    const auto body = reader.body();
    std::memcpy(response, body.data(), body.size());
    Note("ok: %zu bytes from %s:%d", body.size(), peer.shown.c_str(), peer.port);
    return static_cast<int32_t>(body.size());
}

int32_t Exchange(const char *ip, int32_t port, const char *request, char *response,
                 int32_t connectMs, int32_t responseMs)
{
    if (!ip || ip[0] == '\0') {
        Note("resolve: no server address was given");
        return DORV_VIRTUAL_INVALID_ARGUMENT;
    }
    if (port < 1 || port > 65535) {
        Note("connect: port %d is outside 1..65535 (%s)", port,
             Shown<128>(ip, ::strnlen(ip, 128)).c_str());
        return DORV_VIRTUAL_INVALID_ARGUMENT;
    }
    if (!request || !response) {
        Note(request ? "receive: no response buffer was given" : "send: no request was given");
        return DORV_VIRTUAL_INVALID_ARGUMENT;
    }
    if (connectMs <= 0) connectMs = g_connectMs.load(std::memory_order_relaxed);
    if (responseMs <= 0) responseMs = g_responseMs.load(std::memory_order_relaxed);
    try {
        return SendAndReceive(Peer{ip, port}, request, response, connectMs, responseMs);
    } catch (...) {
        // Only allocation can throw here; the caller is C.
        Note("send: out of memory");
        return DORV_VIRTUAL_SEND_FAILED;
    }
}

}  // namespace

extern "C" int32_t DORV_VIRTUAL_CALL DorvVirtualPosS(const char *ip, int32_t port,
                                                     const char *request, char *response)
{
    return Exchange(ip, port, request, response, 0, 0);
}

extern "C" int32_t DORV_VIRTUAL_CALL DorvVirtualPosSTimed(const char *ip, int32_t port,
                                                          const char *request, char *response,
                                                          int32_t connect_ms, int32_t response_ms)
{
    return Exchange(ip, port, request, response, connect_ms, response_ms);
}

extern "C" const char *DORV_VIRTUAL_CALL DorvVirtualLastError(void)
{
    return t_lastError;
}

extern "C" const char *DORV_VIRTUAL_CALL DorvVirtualVersion(void)
{
    return VPOS_VERSION;
}

extern "C" void DORV_VIRTUAL_CALL DorvVirtualSetTimeouts(int32_t connect_ms, int32_t response_ms)
{
    g_connectMs.store(connect_ms > 0 ? connect_ms : kDefaultConnectMs, std::memory_order_relaxed);
    g_responseMs.store(response_ms > 0 ? response_ms : kDefaultResponseMs,
                       std::memory_order_relaxed);
}
