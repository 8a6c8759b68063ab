// Name lookup for the library, bounded by the caller's deadline: c-ares
// where it is (resolve.cpp), a lookup thread on Windows (resolve_windows.cpp).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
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

// The reasons both backends give in the same words.
inline constexpr const char kReservedInvalid[] = "a reserved name that never resolves (RFC 6761)";
inline constexpr const char kNoAnswerInTime[] = "the resolver did not answer in time";

// True when name is domain or a name under it: ASCII case ignored, as DNS
// does, and one trailing dot, which names the same fully qualified name.
inline bool UnderDomain(std::string_view name, std::string_view domain)
{
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.size() < domain.size()) return false;
    const std::string_view tail = name.substr(name.size() - domain.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c =
            tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
        if (c != domain[i]) return false;
    }
    return name.size() == domain.size() || name[name.size() - domain.size() - 1] == '.';
}

// RFC 6761 names, answered here without asking any resolver: a name under
// "invalid" never resolves, and "localhost" and the names under it are this
// machine's loopback, 127.0.0.1 and then ::1 (a local agent listens on the
// first). Resolve's result for such a name; nothing for any other.
inline std::optional<bool> ResolveReserved(const char *host, int port, std::vector<Address> *out,
                                           const char **why)
{
    if (UnderDomain(host, "invalid")) {
        *why = kReservedInvalid;
        return false;
    }
    if (!UnderDomain(host, "localhost")) return std::nullopt;
    const auto networkPort = htons(static_cast<std::uint16_t>(port));
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = networkPort;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    AppendAddress(reinterpret_cast<const sockaddr *>(&v4), sizeof v4, out);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = networkPort;
    v6.sin6_addr.s6_addr[15] = 1;
    AppendAddress(reinterpret_cast<const sockaddr *>(&v6), sizeof v6, out);
    return true;
}

// Fills *out with the TCP addresses of host:port, in the order to try them,
// and returns true when there is at least one before the deadline. A numeric
// address and a reserved name (ResolveReserved) are taken at once, without
// asking the resolver. With c-ares nothing
// of the lookup outlives the call; on Windows a lookup past the deadline
// finishes on its own thread and is then dropped.
// On failure *why, when given, is the resolver's reason: static text.
bool Resolve(const char *host, int port, Clock::time_point deadline, std::vector<Address> *out,
             const char **why = nullptr);

}  // namespace vpos::resolve
