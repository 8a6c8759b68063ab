// Arbitrary scenario files: the loader must report errors with positions
// inside the text or give rules that match requests without failing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent_core.h"
#include "check.h"
#include "scenario.h"

namespace {

const vagent::Stamp kNow{2024, 5, 17, 9, 30, 15};

// One request of each header shape; the fields are short, as on the wire.
constexpr std::string_view kRequests[] = {
    "S0TERMINAL0100000500000000000000000000000               N",
    "Y0RETRY00001010000005000",
    "I3",
    "X",
};

int Lines(std::string_view text)
{
    int lines = 1;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<vagent::ScenarioError> errors;
    auto scenario = vagent::Scenario::Parse(text, &errors);
    // Warnings come with rules or without, placed as errors are.
    for (const auto &e : errors) {
        FUZZ_CHECK(e.line >= 1 && e.line <= Lines(text));
        FUZZ_CHECK(e.column >= 1);
        FUZZ_CHECK(!e.message.empty());
    }
    FUZZ_CHECK(vagent::HasErrors(errors) == !scenario);
    if (!scenario) return 0;
    vagent::AgentState state(16);
    for (int round = 0; round < 2; ++round)
        for (const auto request : kRequests) {
            const auto handled = vagent::HandleRequest(state, request, kNow, &*scenario, 42);
            FUZZ_CHECK(!handled.summary.empty());
            // A record names a result only when its bytes are in the frame.
            if (const auto result = vagent::ResultSent(handled, handled.frame.size()))
                FUZZ_CHECK(handled.frame.find(*result) != std::string::npos);
            // A near miss comes only without a match, and says what differed.
            if (handled.nearMiss) FUZZ_CHECK(!handled.rule && !handled.nearMiss->differs.empty());
        }
    scenario->Reset();
    return 0;
}
