// How long a call to the library waits for a connection and for the whole
// response: one type with one range for the window, vpos-send and the
// library's defaults.
#pragma once

#include <cstdint>

namespace vpos {

struct TimeBudget {
    static constexpr int32_t kDefaultConnectMs = 3000;
    static constexpr int32_t kDefaultResponseMs = 60000;
    // From a millisecond to an hour: beyond that a wait is a hang.
    static constexpr int32_t kLeastMs = 1;
    static constexpr int32_t kMostMs = 3'600'000;

    int32_t connectMs = kDefaultConnectMs;
    int32_t responseMs = kDefaultResponseMs;

    static constexpr bool InRange(int64_t ms) { return ms >= kLeastMs && ms <= kMostMs; }
    constexpr bool InRange() const { return InRange(connectMs) && InRange(responseMs); }
    constexpr bool operator==(const TimeBudget &) const = default;
};

static_assert(TimeBudget{}.InRange());

}  // namespace vpos
