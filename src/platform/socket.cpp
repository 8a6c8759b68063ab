/*
 * Gives the rest of the program one socket interface over Winsock and POSIX, chosen at compile
 * time. Each system gets its own start-up, error words and error kinds, non-blocking socket
 * creation, accept, send and receive, wake pair and connect checks. The address test, SO_ERROR
 * read, abortive close, deadline arithmetic and PollSet are shared by both. Sockets come out
 * non-blocking and non-inherited, so callers poll them with Poll or PollSet. A connect is finished
 * with WaitConnected, or, in a loop watching many sockets, with ConnectState every ConnectLookMs.
 */
#include "socket.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <mutex>

namespace vpos::net {

#ifdef _WIN32

bool Startup(int *error)
{
    // Never cleaned up: the library cannot know when its host is done with
    // Winsock, and the process's end releases it.
    static std::once_flag once;
    static int status = 0;
    // Only the first call runs WSAStartup; every later call reports that first call's code again.
    std::call_once(once, [] {
        WSADATA data;
        status = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (error) *error = status;
    return status == 0;
}

int LastError()
{
    return ::WSAGetLastError();
}

namespace {

// Winsock's codes in the words Linux gives their POSIX kin: FormatMessage
// has none for them under Wine, and English text only where that language
// is installed.
constexpr struct {
    int code;
    const char *words;
} kWinsockWords[] = {
    {WSAEINTR, "Interrupted system call"},
    {WSAEBADF, "Bad file descriptor"},
    {WSAEACCES, "Permission denied"},
    {WSAEFAULT, "Bad address"},
    {WSAEINVAL, "Invalid argument"},
    {WSAEMFILE, "Too many open files"},
    {WSAEWOULDBLOCK, "Resource temporarily unavailable"},
    {WSAEINPROGRESS, "Operation now in progress"},
    {WSAEALREADY, "Operation already in progress"},
    {WSAENOTSOCK, "Socket operation on non-socket"},
    {WSAEMSGSIZE, "Message too long"},
    {WSAEAFNOSUPPORT, "Address family not supported by protocol"},
    {WSAEADDRINUSE, "Address already in use"},
    {WSAEADDRNOTAVAIL, "Cannot assign requested address"},
    {WSAENETDOWN, "Network is down"},
    {WSAENETUNREACH, "Network is unreachable"},
    {WSAENETRESET, "Network dropped connection on reset"},
    {WSAECONNABORTED, "Software caused connection abort"},
    {WSAECONNRESET, "Connection reset by peer"},
    {WSAENOBUFS, "No buffer space available"},
    {WSAEISCONN, "Transport endpoint is already connected"},
    {WSAENOTCONN, "Transport endpoint is not connected"},
    {WSAESHUTDOWN, "Cannot send after transport endpoint shutdown"},
    {WSAETIMEDOUT, "Connection timed out"},
    {WSAECONNREFUSED, "Connection refused"},
    {WSAEHOSTDOWN, "Host is down"},
    {WSAEHOSTUNREACH, "No route to host"},
    {WSASYSNOTREADY, "Network subsystem is unavailable"},
    {WSAVERNOTSUPPORTED, "Winsock version not supported"},
    {WSANOTINITIALISED, "Winsock not started"},
};

}  // namespace

std::string ErrorText(int error)
{
    // A listed code never reaches FormatMessage, so its words do not depend on the language
    // Windows has installed.
    for (const auto &entry : kWinsockWords)
        if (entry.code == error) return std::string(entry.words) + " (" + std::to_string(error) + ")";
    // Any other code: the system's own words, in its language.
    char text[256] = "";
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, static_cast<DWORD>(error), 0, text, sizeof text,
                                     nullptr);
    // n is the count of characters FormatMessageA wrote, 0 when it failed, so a failed lookup
    // leaves out empty and it becomes "socket error" below.
    std::string out(text, n);
    // Strips the line break, spaces and full stop that the system's text ends with, so the code in
    // parentheses follows the words directly.
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    if (out.empty()) out = "socket error";
    return out + " (" + std::to_string(error) + ")";
}

bool WouldBlock(int error)
{
    return error == WSAEWOULDBLOCK;
}

bool Interrupted(int error)
{
    return error == WSAEINTR;
}

bool ConnectPending(int error)
{
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}

bool OutOfResources(int error)
{
    return error == WSAEMFILE || error == WSAENOBUFS;
}

bool AddressInUse(int error)
{
    return error == WSAEADDRINUSE;
}

bool SetNonBlocking(Handle handle)
{
    u_long on = 1;
    return ::ioctlsocket(handle, FIONBIO, &on) == 0;
}

Handle OpenStream(int family, int *error)
{
    // Winsock must be started before WSASocketW; a refused start hands WSAStartup's code back
    // through *error.
    if (!Startup(error)) return kNoSocket;
    // WSA_FLAG_NO_HANDLE_INHERIT: a program the POS starts keeps no socket.
    const Handle handle = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == kNoSocket) {
        *error = LastError();
        return kNoSocket;
    }
    // A socket that cannot be made non-blocking is closed here, so a caller never holds one that
    // could stall its poll loop.
    if (!SetNonBlocking(handle)) {
        *error = LastError();
        ::closesocket(handle);
        return kNoSocket;
    }
    return handle;
}

void Close(Handle handle)
{
    if (handle != kNoSocket) ::closesocket(handle);
}

std::ptrdiff_t Send(Handle handle, const char *data, std::size_t size)
{
    // Windows raises no signal on a closed peer; sizes over INT_MAX are sent in parts.
    const int n = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
    // Example: a size of 3,000,000,000 sends at most 2,147,483,647 bytes; the count returned tells
    // the caller how much is left.
    return ::send(handle, data, n, 0);
}

std::ptrdiff_t Receive(Handle handle, char *data, std::size_t size)
{
    const int n = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
    return ::recv(handle, data, n, 0);
}

bool Listen(Handle handle, const sockaddr *address, socklen_t length, int *error)
{
    const BOOL on = TRUE;
    ::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on),
                 sizeof on);
    if (::bind(handle, address, length) != 0 || ::listen(handle, SOMAXCONN) != 0) {
        *error = LastError();
        return false;
    }
    return true;
}

Handle Accept(Handle listener, sockaddr_storage *peer, int *error)
{
    int length = sizeof *peer;
    const Handle handle = ::accept(listener, reinterpret_cast<sockaddr *>(peer), &length);
    if (handle == kNoSocket) {
        *error = LastError();
        return kNoSocket;
    }
    // An accepted socket inherits the listener's non-blocking mode; handle
    // inheritance is switched off on its own.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
    // The accepted socket is set non-blocking again and closed if that fails, so every handle
    // returned here is non-blocking.
    if (!SetNonBlocking(handle)) {
        *error = LastError();
        ::closesocket(handle);
        return kNoSocket;
    }
    return handle;
}

bool MakeWakePair(Handle pair[2])
{
    // No socketpair on Windows: a loopback connection to a listener that
    // lives only as long as this call.
    pair[0] = pair[1] = kNoSocket;
    int error = 0;
    // The listener is a Socket, so every return below closes it; only the two ends of the pair
    // outlive the call.
    Socket listener(OpenStream(AF_INET, &error));
    if (!listener.valid()) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // The zeroed address has port 0, so bind picks a free loopback port, and getsockname writes
    // that port back into address for the connect.
    if (::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    Handle sender = OpenStream(AF_INET, &error);
    if (sender == kNoSocket) return false;
    // The sender is non-blocking, so connect normally reports a pending connect rather than
    // success; only other errors give up on the pair.
    if (::connect(sender, reinterpret_cast<sockaddr *>(&address), length) != 0 &&
        !ConnectPending(LastError())) {
        Close(sender);
        return false;
    }
    // Five seconds bound both the accept loop and the wait for the sender's connect to finish.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    Handle receiver = kNoSocket;
    while (receiver == kNoSocket && RemainingMs(deadline) > 0) {
        sockaddr_storage peer{};
        receiver = Accept(listener.get(), &peer, &error);
        // Any accept error other than would-block ends the loop; would-block sleeps 1 ms and tries
        // again while time remains.
        if (receiver == kNoSocket && !WouldBlock(error)) break;
        if (receiver == kNoSocket) ::Sleep(1);
    }
    if (receiver == kNoSocket || WaitConnected(sender, deadline, &error) != 1) {
        Close(receiver);
        Close(sender);
        return false;
    }
    // The accepted end is the one that reads and the connecting end the one that sends.
    pair[0] = receiver;
    pair[1] = sender;
    return true;
}

int Poll(PollEntry *entries, std::size_t count, int timeoutMs)
{
    return ::WSAPoll(entries, static_cast<ULONG>(count), timeoutMs);
}

int WaitConnected(Handle handle, Clock::time_point deadline, int *error)
{
    *error = 0;
    for (;;) {
        // RemainingMs rounds up, so ms reaches 0 only once the deadline has passed; a select that
        // times out earlier just loops.
        const int ms = RemainingMs(deadline);
        if (ms == 0) return 0;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(handle, &writable);
        FD_SET(handle, &failed);
        timeval wait{ms / 1000, (ms % 1000) * 1000};
        // Winsock ignores select's first argument, so 0 is passed.
        const int n = ::select(0, nullptr, &writable, &failed, &wait);
        if (n < 0) {
            *error = LastError();
            return -1;
        }
        if (n == 0) continue;  // re-check the clock
        if (FD_ISSET(handle, &failed) || !FD_ISSET(handle, &writable)) {
            *error = PendingError(handle);
            // When SO_ERROR reads 0 even though the exception set fired, the connect still fails
            // with WSAECONNREFUSED, so -1 always comes with a non-zero *error.
            if (*error == 0) *error = WSAECONNREFUSED;
            return -1;
        }
        *error = PendingError(handle);
        // Writable with no pending error means connected; writable with one means the connect
        // failed after all.
        return *error == 0 ? 1 : -1;
    }
}

void ShutdownSend(Handle handle)
{
    ::shutdown(handle, SD_SEND);
}

std::size_t RaiseOpenFileLimit()
{
    return 0;  // sockets are handles, bounded by memory alone
}

int ConnectState(Handle handle, int *error)
{
    *error = 0;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(handle, &writable);
    FD_SET(handle, &failed);
    timeval now{0, 0};
    // A zero time-out makes this a look, not a wait: no socket selected means the connect is still
    // under way.
    const int n = ::select(0, nullptr, &writable, &failed, &now);
    if (n < 0) {
        *error = LastError();
        return -1;
    }
    if (n == 0) return 0;
    *error = PendingError(handle);
    if (FD_ISSET(handle, &failed) && *error == 0) *error = WSAECONNREFUSED;
    return *error == 0 ? 1 : -1;
}

int ConnectLookMs()
{
    // Poll loops look with ConnectState every 50 ms, because WSAPoll may never report the
    // connect's failure.
    return 50;
}

#else

bool Startup(int *error)
{
    // POSIX sockets need no start-up, so this always succeeds and clears *error.
    if (error) *error = 0;
    return true;
}

int LastError()
{
    return errno;
}

std::string ErrorText(int error)
{
    return std::strerror(error);
}

bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool Interrupted(int error)
{
    return error == EINTR;
}

bool ConnectPending(int error)
{
    // A connect cut short by a signal carries on in the background, so EINTR counts as pending
    // just as EINPROGRESS does.
    return error == EINPROGRESS || error == EINTR;
}

bool OutOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

bool AddressInUse(int error)
{
    return error == EADDRINUSE;
}

bool SetNonBlocking(Handle handle)
{
    const int flags = ::fcntl(handle, F_GETFL);
    return flags >= 0 && ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) == 0;
}

Handle OpenStream(int family, int *error)
{
    // The socket is created non-blocking and close-on-exec in one call, so no later step can fail
    // with it open and no child started meanwhile inherits it.
    const Handle handle = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (handle < 0) *error = errno;
    return handle < 0 ? kNoSocket : handle;
}

void Close(Handle handle)
{
    if (handle >= 0) ::close(handle);
}

std::ptrdiff_t Send(Handle handle, const char *data, std::size_t size)
{
    // With MSG_NOSIGNAL, a send to a closed peer returns -1 with EPIPE instead of raising SIGPIPE.
    return ::send(handle, data, size, MSG_NOSIGNAL);
}

std::ptrdiff_t Receive(Handle handle, char *data, std::size_t size)
{
    return ::recv(handle, data, size, 0);
}

bool Listen(Handle handle, const sockaddr *address, socklen_t length, int *error)
{
    // SO_REUSEADDR lets a restart bind the port while connections from the last run still linger
    // in TIME_WAIT.
    const int one = 1;
    ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(handle, address, length) != 0 || ::listen(handle, SOMAXCONN) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

Handle Accept(Handle listener, sockaddr_storage *peer, int *error)
{
    socklen_t length = sizeof *peer;
    // accept4 sets non-blocking and close-on-exec in the same call, as OpenStream does for its
    // sockets.
    const Handle handle = ::accept4(listener, reinterpret_cast<sockaddr *>(peer), &length,
                                    SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (handle < 0) {
        *error = errno;
        return kNoSocket;
    }
    return handle;
}

bool MakeWakePair(Handle pair[2])
{
    // An AF_UNIX pair needs no listener or port; on failure both slots read kNoSocket.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) == 0)
        return true;
    pair[0] = pair[1] = kNoSocket;
    return false;
}

int Poll(PollEntry *entries, std::size_t count, int timeoutMs)
{
    return ::poll(entries, static_cast<nfds_t>(count), timeoutMs);
}

int WaitConnected(Handle handle, Clock::time_point deadline, int *error)
{
    *error = 0;
    for (;;) {
        const int ms = RemainingMs(deadline);
        if (ms == 0) return 0;
        pollfd p{handle, POLLOUT, 0};
        const int n = ::poll(&p, 1, ms);
        if (n < 0) {
            // A signal ends poll early without ending the wait; the loop retries with whatever
            // time is left.
            if (errno == EINTR) continue;
            *error = errno;
            return -1;
        }
        if (n == 0) continue;  // re-check the clock; poll may wake a little early
        *error = PendingError(handle);
        // poll also reports POLLERR and POLLHUP unasked, so any wake means the connect has ended;
        // SO_ERROR tells which way.
        return *error == 0 ? 1 : -1;
    }
}

void ShutdownSend(Handle handle)
{
    ::shutdown(handle, SHUT_WR);
}

std::size_t RaiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        // If raising fails, the limit is read again, so the value returned is the one in force,
        // not the one that was refused.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

int ConnectState(Handle handle, int *error)
{
    *error = 0;
    pollfd p{handle, POLLOUT, 0};
    const int n = ::poll(&p, 1, 0);
    if (n < 0) {
        *error = errno == EINTR ? 0 : errno;
        return *error ? -1 : 0;
    }
    if (n == 0) return 0;
    *error = PendingError(handle);
    return *error == 0 ? 1 : -1;
}

int ConnectLookMs()
{
    return 0;
}

#endif

bool IsAddressNumber(const std::string &host, int family)
{
    // As getaddrinfo reads numbers (127.1 and 2130706433 are 127.0.0.1 too),
    // with the resolver kept out.
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *found = nullptr;
    // AI_NUMERICHOST makes getaddrinfo fail on any name instead of looking it up, so success alone
    // answers the question; the list found is freed unread.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
    ::freeaddrinfo(found);
    return true;
}

int PendingError(Handle handle)
{
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) != 0)
        return LastError();
    return err;
}

void SetAbortiveClose(Handle handle)
{
    // Linger on with a zero time-out: close discards unsent data and sends a reset.
    const linger abort{1, 0};
    ::setsockopt(handle, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abort),
                 sizeof abort);
}

int RemainingMs(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Example: 1.2 ms left gives 2, not 1; anything past INT_MAX ms is capped there to fit poll's
    // int time-out.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

void PollSet::Clear()
{
    // Must run before each round's Watch calls, or the new slots would be numbered after the last
    // round's.
    entries_.clear();
    slots_.clear();
}

void PollSet::Watch(Handle handle, bool wanted, short events)
{
    // A slot is added on every call, watched or not, so slot numbers follow the order of Watch
    // calls whatever is skipped.
    slots_.push_back(-1);
    if (!wanted || handle == kNoSocket || events == 0) return;
    // Example: Watch(a, true), Watch(b, false), Watch(c, true) gives slots {0, -1, 1} and entries
    // {a, c}; Revents(1) is then 0.
    slots_.back() = static_cast<std::ptrdiff_t>(entries_.size());
    PollEntry entry{};
    entry.fd = handle;
    entry.events = events;
    entries_.push_back(entry);
}

int PollSet::Poll(int timeoutMs)
{
    return net::Poll(entries_.data(), entries_.size(), timeoutMs);
}

short PollSet::Revents(std::size_t slot) const
{
    // A slot number past the end reads as 0, like one not watched this round.
    return slot >= slots_.size() || slots_[slot] < 0
               ? 0
               : entries_[static_cast<std::size_t>(slots_[slot])].revents;
}

}  // namespace vpos::net
