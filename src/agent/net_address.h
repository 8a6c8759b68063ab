// Socket addresses as the agent names them in its log.
#pragma once

#include <string>
#include <vector>

#include "socket.h"

namespace vagent {

// "127.0.0.1:19011" or "[::1]:19011".
std::string AddressText(const sockaddr *sa);

// 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104: reachable from this machine only.
bool IsLoopback(const sockaddr *sa);

// Every address a host text names (a number, or a name the system resolves;
// "localhost" from the hosts file), or none with *error.
std::vector<sockaddr_storage> AddressesOf(const std::string &host, std::string *error);

// The length of the address proper, as bind takes it.
socklen_t AddressLength(const sockaddr_storage &address);

// Whether connecting to address reaches a listener bound at listening: the
// same port, and the same address or a listener on every address.
bool Reaches(const sockaddr_storage &address, const sockaddr_storage &listening);

// The same address with another port.
sockaddr_storage WithPort(const sockaddr_storage &address, int port);

}  // namespace vagent
