// What --check takes for 25 000 to 200 000 rules, and what a scenario
// costs the agent per request: 200 rules tried in order,
// none matching (the worst case, with and without the closest rule worked
// out) and the last one matching, against the same request handled without
// a scenario; and the worst pattern for a
// backtracking engine against the text that makes it backtrack.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "agent_core.h"
#include "families.h"
#include "scenario.h"

namespace {

const vagent::Stamp kNow{2024, 5, 17, 9, 30, 15};

// Rules of every matcher kind, on terminals the requests never use, and a
// last rule that does match.
std::string Rules(int count)
{
    std::string text = "{\"rules\": [";
    for (int i = 0; i < count - 1; ++i) {
        const std::string n = std::to_string(100000 + i);
        switch (i % 4) {
            case 0:
                text += R"({"name": "exact )" + n + R"(", "match": {"terminal": "T)" + n +
                        R"(000"}, "reply": {"result": "8004"}},)";
                break;
            case 1:
                text += R"({"name": "prefix )" + n +
                        R"(", "match": {"txcode": "S0", "terminal": {"prefix": "P)" + n +
                        R"("}}, "reply": {"delay_ms": 5}},)";
                break;
            case 2:
                text += R"({"name": "range )" + n +
                        R"(", "match": {"txcode": "S0", "terminal": "R)" + n +
                        R"(000", "amount": {"min": 1000000}}, "reply": {"fault": "close"}},)";
                break;
            default:
                text += R"({"name": "regex )" + n + R"(", "match": {"terminal": {"regex": "^X)" +
                        n + R"("}}, "reply": {"fields": {"message1": "x"}}},)";
        }
    }
    text +=
        R"({"name": "last", "match": {"terminal": "MATCH00001"}, "reply": {"result": "0000"}}]})";
    return text;
}

std::string Request(const std::string &terminal)
{
    return "S0" + terminal + "00000001000000000000000000000000                   N";
}

void HandleWith(benchmark::State &state, bool withScenario, const std::string &terminal)
{
    std::vector<vagent::ScenarioError> errors;
    auto scenario = vagent::Scenario::Parse(Rules(200), &errors);
    if (!scenario) {
        state.SkipWithError("rules did not parse");
        return;
    }
    vagent::AgentState agent;
    const std::string body = Request(terminal);
    for (auto _ : state) {
        auto handled =
            vagent::HandleRequest(agent, body, kNow, withScenario ? &*scenario : nullptr, 7);
        benchmark::DoNotOptimize(handled);
    }
}

void BM_MatchOnly200RulesNoneMatch(benchmark::State &state)
{
    std::vector<vagent::ScenarioError> errors;
    auto scenario = vagent::Scenario::Parse(Rules(200), &errors);
    const std::string body = Request("NOMATCH001");
    for (auto _ : state) benchmark::DoNotOptimize(scenario->Match(body));
}

// The same, working out the closest rule as the agent does for its journal
// and log: every rule tried again, counting the entries that hold.
void BM_MatchOnly200RulesNoneMatchNearMiss(benchmark::State &state)
{
    std::vector<vagent::ScenarioError> errors;
    auto scenario = vagent::Scenario::Parse(Rules(200), &errors);
    const std::string body = Request("NOMATCH001");
    for (auto _ : state) {
        std::optional<vagent::NearMiss> nearMiss;
        benchmark::DoNotOptimize(scenario->Match(body, &nearMiss));
        benchmark::DoNotOptimize(nearMiss);
    }
}

// "^([A-Z0-9]+-?)*$" on 40 letters and a "!": exponential when backtracking.
void BM_MatchNestedQuantifierHostileText(benchmark::State &state)
{
    std::vector<vagent::ScenarioError> errors;
    auto scenario = vagent::Scenario::Parse(
        R"({"rules": [{"name": "campaign", "match": {"campaign": {"regex": "^([A-Z0-9]+-?)*$"}},
            "reply": {"result": "8200"}}]})",
        &errors);
    if (!scenario) {
        state.SkipWithError("rule did not parse");
        return;
    }
    // A point earn whose 304-byte campaign holds the hostile text.
    std::string request;
    for (const auto &f : vpos::RequestFieldsFor("Y0")) {
        std::string value = f.id == "txcode"     ? "Y0"
                            : f.id == "terminal" ? "REDOS00001"
                            : f.id == "campaign" ? std::string(40, 'A') + "!"
                                                 : "";
        value.resize(static_cast<std::size_t>(f.width), ' ');
        request += value;
    }
    for (auto _ : state) benchmark::DoNotOptimize(scenario->Match(request));
}

void BM_HandleNoScenario(benchmark::State &state)
{
    HandleWith(state, false, "NOMATCH001");
}
void BM_Handle200RulesNoneMatch(benchmark::State &state)
{
    HandleWith(state, true, "NOMATCH001");
}
void BM_Handle200RulesLastMatches(benchmark::State &state)
{
    HandleWith(state, true, "MATCH00001");
}

// A file of `count` rules as --check reads it: exact, range and regex
// entries, every rule with an error when `wrong` (each then placed by its
// line and column).
std::string CheckedRules(std::int64_t count, bool wrong)
{
    std::string text = "{\"rules\": [\n";
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        text += R"({"name": "rule )" + n + R"(", "match": {"txcode": "S0", "terminal": "T)" + n +
                R"(", "amount": )" + (wrong ? std::string(R"("seven")") : R"({"min": )" + n + "}") +
                R"(, "reserved": {"regex": "^R)" + n + R"("}}, "reply": {"result": "8009"}})" +
                (i + 1 < count ? ",\n" : "]}");
    }
    return text;
}

// What --check takes for a file: linear in its rules, errors or none.
void BM_CheckRules(benchmark::State &state)
{
    const std::string text = CheckedRules(state.range(0), state.range(1) != 0);
    for (auto _ : state) {
        std::vector<vagent::ScenarioError> errors;
        benchmark::DoNotOptimize(vagent::Scenario::Parse(text, &errors));
    }
    state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_CheckRules)
    ->ArgsProduct({{25000, 50000, 200000}, {0, 1}})
    ->ArgNames({"rules", "wrong"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_MatchOnly200RulesNoneMatch);
BENCHMARK(BM_MatchOnly200RulesNoneMatchNearMiss);
BENCHMARK(BM_MatchNestedQuantifierHostileText);
BENCHMARK(BM_HandleNoScenario);
BENCHMARK(BM_Handle200RulesNoneMatch);
BENCHMARK(BM_Handle200RulesLastMatches);
BENCHMARK_MAIN();
