// Where the agent is found unless told otherwise, and how a port is read:
// the window, vpos-send, the link and the agent all go by these.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vpos {

inline constexpr std::string_view kDefaultAgentHost = "127.0.0.1";
inline constexpr std::string_view kDefaultAgentPort = "19011";

// A port as written: decimal digits after an optional sign, blanks around
// them allowed. Its value, whatever its range, so a caller can say why it
// refuses one; nullopt for anything else or more than 18 digits.
constexpr std::optional<std::int64_t> ReadPort(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    const bool negative = text.front() == '-';
    if (text.front() == '-' || text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// A port a client connects to; a listener also takes 0, any free port.
constexpr bool IsConnectPort(std::int64_t port)
{
    return port >= 1 && port <= 65535;
}
constexpr bool IsListenPort(std::int64_t port)
{
    return port >= 0 && port <= 65535;
}

static_assert(ReadPort(kDefaultAgentPort) && IsConnectPort(*ReadPort(kDefaultAgentPort)));
static_assert(ReadPort(" +80 ") == 80 && ReadPort("-1") == -1 && !ReadPort("8o") && !ReadPort(""));

}  // namespace vpos
