// Stream sockets for the library and the agent: one interface over Winsock
// and POSIX, so the logic above it is written once.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
// Addresses and name lookups come with the sockets on both systems.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vpos::net {

#ifdef _WIN32
using Handle = SOCKET;
using PollEntry = WSAPOLLFD;
constexpr Handle kNoSocket = INVALID_SOCKET;
#else
using Handle = int;
using PollEntry = pollfd;
constexpr Handle kNoSocket = -1;
#endif

using Clock = std::chrono::steady_clock;

// Starts the socket library once per process (WSAStartup); a no-op on
// POSIX. False when Windows refuses, with *error its code.
bool Startup(int *error = nullptr);

// The calling thread's last socket error: WSAGetLastError or errno.
int LastError();

// Words for a socket error, on one line; on Windows the same words as on
// Linux, then the code: "Address already in use (10048)".
std::string ErrorText(int error);

// Error kinds the callers branch on, spelled differently by each system.
bool WouldBlock(int error);      // try again when ready
bool Interrupted(int error);     // a signal came; try again at once
bool ConnectPending(int error);  // a non-blocking connect has begun
bool OutOfResources(int error);  // no descriptor or buffer to be had: wait a little
bool AddressInUse(int error);    // another socket holds the address being bound

// Whether host is written as an address of the family (AF_INET: a number
// such as 127.0.0.1, AF_INET6: one such as ::1), never asking a resolver.
bool IsAddressNumber(const std::string &host, int family);

// A non-blocking TCP socket that is not inherited by child programs, or
// kNoSocket with *error set.
Handle OpenStream(int family, int *error);
void Close(Handle handle);

bool SetNonBlocking(Handle handle);

// Binds and listens with the system's idea of a reusable port: SO_REUSEADDR
// on POSIX, SO_EXCLUSIVEADDRUSE on Windows (whose SO_REUSEADDR would let
// another program take the port). False with *error set.
bool Listen(Handle handle, const sockaddr *address, socklen_t length, int *error);

// A non-blocking, non-inherited connection from a listener, or kNoSocket
// with *error set (WouldBlock when none is waiting).
Handle Accept(Handle listener, sockaddr_storage *peer, int *error);

// Closing sends a reset rather than the usual end of stream.
void SetAbortiveClose(Handle handle);

// Ends what this side sends (the peer reads end of stream) and keeps
// receiving.
void ShutdownSend(Handle handle);

// Raises the process's soft limit on open descriptors to its hard limit;
// the limit now in force (0 where there is none to raise, as on Windows).
std::size_t RaiseOpenFileLimit();

// Two connected non-blocking sockets, to wake a poll from another thread
// or a console handler: a byte sent on [1] makes [0] readable.
bool MakeWakePair(Handle pair[2]);

// Pending error of a socket (SO_ERROR), 0 when none.
int PendingError(Handle handle);

// send and recv with no SIGPIPE on a closed peer: -1 with LastError().
std::ptrdiff_t Send(Handle handle, const char *data, std::size_t size);
std::ptrdiff_t Receive(Handle handle, char *data, std::size_t size);

// poll or WSAPoll with a time-out in milliseconds (-1 waits for ever).
int Poll(PollEntry *entries, std::size_t count, int timeoutMs);

// A poll set with a slot per watched thing, in the order Watch is called,
// whether or not it is watched this round: WSAPoll takes no placeholder
// entries, so only watched ones go in and each slot remembers its entry.
class PollSet {
  public:
    void Clear();
    void Watch(Handle handle, bool wanted, short events);
    int Poll(int timeoutMs);
    // What came for a slot; 0 for one not watched this round.
    short Revents(std::size_t slot) const;

  private:
    std::vector<PollEntry> entries_;
    std::vector<std::ptrdiff_t> slots_;
};

// Milliseconds left until deadline, rounded up so a wait never spins at 0.
int RemainingMs(Clock::time_point deadline);

// Waits for a connect begun on a non-blocking socket. 1 connected, 0 the
// deadline passed, -1 failed with *error. On Windows select() watches the
// exception set: WSAPoll does not report a failed connect on every version.
int WaitConnected(Handle handle, Clock::time_point deadline, int *error);

// A look at a connect begun on a non-blocking socket, without waiting: 1
// connected, 0 still under way, -1 failed with *error. For a poll loop
// that watches many sockets and cannot wait on one.
int ConnectState(Handle handle, int *error);
// How often a poll loop must look with ConnectState at a connect under way:
// WSAPoll does not report a failed connect on every Windows version. 0
// where the poll always reports it.
int ConnectLookMs();

// Closes the socket when it goes out of scope.
class Socket {
  public:
    explicit Socket(Handle handle = kNoSocket) : handle_(handle) {}
    ~Socket() { Close(handle_); }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    Handle get() const { return handle_; }
    bool valid() const { return handle_ != kNoSocket; }

  private:
    Handle handle_;
};

}  // namespace vpos::net
