// The request journal: one JSON object per line per exchange.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent_core.h"

namespace vagent {

// One request and the plan made for it: all the journal and the received
// requests read, copied when the request arrived.
struct Exchange {
    std::string arrived;  // local time the request was complete
    std::string peer;
    std::string body;
    ReplyPlan plan;
};

// time, peer, transaction code, every request field by id (decoded from
// CP949), the rule matched or null, the reply and the bytes sent in hex:
// `sent` when given (what went out before the exchange ended), else the
// whole frame the plan calls for.
std::string JournalLine(std::string_view time, const Exchange &exchange,
                        std::optional<std::string_view> sent = std::nullopt);

// A received request as the control interface lists it: the journal's
// object with its sequence number first and its arrival time, and the
// bytes the plan calls for.
nlohmann::ordered_json ReceivedRecord(std::uint64_t seq, const Exchange &exchange);

}  // namespace vagent
