// The request journal: one JSON object per line per exchange.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent_core.h"

namespace vagent {

// time, peer, transaction code, every request field by id (decoded from
// CP949), the rule matched or null, the reply and the bytes sent in hex:
// `sent` when given (what went out before the exchange ended), else the
// whole frame the answer called for.
std::string JournalLine(std::string_view time, std::string_view peer, std::string_view body,
                        const HandledRequest &handled, int delayMs,
                        std::optional<std::string_view> sent = std::nullopt);

}  // namespace vagent
