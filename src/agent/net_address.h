// Socket addresses as the agent names them in its log.
#pragma once

#include <string>

#include "socket.h"

namespace vagent {

// "127.0.0.1:19011" or "[::1]:19011".
std::string AddressText(const sockaddr *sa);

// 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104: reachable from this machine only.
bool IsLoopback(const sockaddr *sa);

}  // namespace vagent
