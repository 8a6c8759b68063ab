/*
 * Renders socket addresses as log text, tests them for loopback, resolves host text into IPv4 and
 * IPv6 addresses, and decides whether a connect address lands on a listener. Addresses travel as
 * sockaddr_storage copies: those AddressesOf returns get a port from WithPort and a length from
 * AddressLength, and Reaches compares ports and address bytes as stored, in network order.
 */
#include "net_address.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vagent {

std::string AddressText(const sockaddr *sa)
{
    // Stays "?" for a family that is neither IPv4 nor IPv6, which then prints as "[?]:0".
    char host[INET6_ADDRSTRLEN] = "?";
    if (sa->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(sa);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
    }
    int port = 0;
    if (sa->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
    }
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

bool IsLoopback(const sockaddr *sa)
{
    if (sa->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(sa);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (sa->sa_family == AF_INET6) {
        const auto &a = reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    return false;
}

std::vector<sockaddr_storage> AddressesOf(const std::string &host, std::string *error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    std::vector<sockaddr_storage> out;
    // Asking for stream sockets keeps an address from coming back again for datagram or raw use;
    // error must not be null.
    if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list); rc != 0) {
        *error = host + ": " + ::gai_strerror(rc);
        return out;
    }
    for (const addrinfo *ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        sockaddr_storage a{};
        // The copy is capped at the storage size.
        std::memcpy(&a, ai->ai_addr, std::min<std::size_t>(ai->ai_addrlen, sizeof a));
        out.push_back(a);
    }
    ::freeaddrinfo(list);
    // Also reached when every result had another family.
    if (out.empty()) *error = host + ": no address";
    return out;
}

socklen_t AddressLength(const sockaddr_storage &address)
{
    // Any family other than IPv4 gets the IPv6 length.
    return address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

bool Reaches(const sockaddr_storage &address, const sockaddr_storage &listening)
{
    const auto port = [](const sockaddr_storage &a) {
        return a.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in &>(a).sin_port
                                      : reinterpret_cast<const sockaddr_in6 &>(a).sin6_port;
    };
    const auto host = [](const sockaddr_storage &a) {
        return a.ss_family == AF_INET
                   ? std::string(reinterpret_cast<const char *>(
                                     &reinterpret_cast<const sockaddr_in &>(a).sin_addr),
                                 sizeof(in_addr))
                   : std::string(reinterpret_cast<const char *>(
                                     &reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr),
                                 sizeof(in6_addr));
    };
    if (port(address) != port(listening)) return false;
    const std::string bound = host(listening);
    const bool everywhere = bound.find_first_not_of('\0') == std::string::npos;
    return everywhere || (address.ss_family == listening.ss_family && host(address) == bound);
}

sockaddr_storage WithPort(const sockaddr_storage &address, int port)
{
    sockaddr_storage a = address;
    // Other families come back unchanged; the cast keeps the low 16 bits.
    if (a.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in *>(&a)->sin_port = htons(static_cast<std::uint16_t>(port));
    else if (a.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

}  // namespace vagent
