// The request journal: one JSON object per line per exchange.
#pragma once

#include <string>
#include <string_view>

#include "agent_core.h"

namespace vagent {

// time, peer, transaction code, every request field by id (decoded from
// CP949), the rule matched or null, the reply and the bytes sent in hex.
std::string JournalLine(std::string_view time, std::string_view peer, std::string_view body,
                        const HandledRequest &handled, int delayMs);

}  // namespace vagent
