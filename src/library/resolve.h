// Name lookup for the library, bounded by the caller's deadline: c-ares
// where it is (resolve.cpp), a lookup thread on Windows (resolve_windows.cpp).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

#include <chrono>
#include <cstddef>
#include <cstring>
#include <vector>

namespace vpos::resolve {

using Clock = std::chrono::steady_clock;

struct Address {
    sockaddr_storage addr{};
    socklen_t length = 0;

    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&addr); }
};

// Adds one address a resolver gave; one too long for the storage is left out.
inline void AppendAddress(const sockaddr *address, std::size_t length, std::vector<Address> *out)
{
    if (!address || length == 0 || length > sizeof(sockaddr_storage)) return;
    Address a;
    std::memcpy(&a.addr, address, length);
    a.length = static_cast<socklen_t>(length);
    out->push_back(a);
}

// Fills *out with the TCP addresses of host:port, in the order to try them,
// and returns true when there is at least one before the deadline. A numeric
// address is taken at once, without asking the resolver. With c-ares nothing
// of the lookup outlives the call; on Windows a lookup past the deadline
// finishes on its own thread and is then dropped.
// On failure *why, when given, is the resolver's reason: static text.
bool Resolve(const char *host, int port, Clock::time_point deadline, std::vector<Address> *out,
             const char **why = nullptr);

}  // namespace vpos::resolve
