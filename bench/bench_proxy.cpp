// What forwarding costs: one exchange through a proxying agent to another
// agent, against two exchanges straight to that agent (the client's leg and
// the proxy's leg, each a whole exchange on its own).
#include <signal.h>

#include <cstdio>
#include <string>

#include "DorvVirtualDll.h"
#include "agent_process.h"
#include "bench_support.h"
#include "card_family.h"
#include "layout.h"

namespace {

// Both agents run the same executable. Only g_proxy gets the --proxy argument, which aims it at
// g_upstream's port, so the proxied benchmark measures library -> proxy -> upstream.
vbench::AgentProcess g_upstream{VIRTUAL_AGENT_PATH};
vbench::AgentProcess g_proxy{VIRTUAL_AGENT_PATH};

// A card approval in the console's 1024-character buffer.
std::string CardRequest()
{
    // Builds the request field by field from vpos::card::kRequest. Each value is padded to its
    // field width: zeros on the left for LeftZero fields, spaces on the right otherwise. For
    // example, "1004" in a LeftZero field of width 8 becomes "00001004". Fields with no value here
    // are all padding.
    std::string message;
    for (const auto &f : vpos::card::kRequest) {
        std::string value;
        if (f.input == vpos::Input::TransactionCode)
            value = vpos::KindDoing(vpos::card::kFamily, vpos::Operation::Approve).transactionCode;
        else if (f.id == vpos::kTerminalField.id)
            value = "B000000001";
        else if (f.id == "amount")
            value = "1004";
        // Each value must fit its field, because the pad length is the width minus the value's
        // size.
        const std::string pad(static_cast<std::size_t>(f.width) - value.size(),
                              f.fill == vpos::Fill::LeftZero ? '0' : ' ');
        message += f.fill == vpos::Fill::LeftZero ? pad + value : value + pad;
    }
    // Pads, or cuts, the message to exactly 1024 characters with spaces, whatever the field widths
    // add up to.
    message.resize(1024, ' ');
    return message;
}

const std::string g_request = CardRequest();
// A successful exchange must return exactly this count. Any other return from DorvVirtualPosS
// counts as a failure.
const int g_answerBytes = vpos::CoveredBytes(vpos::card::kResponse);

// Each iteration is one whole call. Failures do not stop the loop; they are counted, and the run
// is marked failed afterwards. Find then hides the figure, so the summary shows no figure and the
// goal is not met.
void Exchanges(benchmark::State &state, int port)
{
    // The response buffer is 1024 bytes, the same size as the request buffer.
    char response[1024];
    std::int64_t errors = 0;
    for (auto _ : state)
        if (DorvVirtualPosS("127.0.0.1", port, g_request.c_str(), response) != g_answerBytes)
            ++errors;
    if (errors) state.SkipWithError("exchanges failed");
}

void BM_Exchange_Direct(benchmark::State &state)
{
    Exchanges(state, g_upstream.port());
}

void BM_Exchange_Proxied(benchmark::State &state)
{
    Exchanges(state, g_proxy.port());
}

}  // namespace

BENCHMARK(BM_Exchange_Direct)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Exchange_Proxied)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    DorvVirtualSetTimeouts(3000, 5000);
    // The upstream must start first, because the proxy's argument embeds the upstream's port.
    if (!g_upstream.Start() ||
        !g_proxy.Start({"--proxy", "127.0.0.1:" + std::to_string(g_upstream.port())})) {
        std::fprintf(stderr, "bench-proxy: cannot start %s\n", VIRTUAL_AGENT_PATH);
        return 1;
    }
    // Both agents stay up for every registered benchmark. They are stopped only afterwards, and
    // the figures are read from the returned reporter.
    auto &results = vbench::RunAll(&argc, argv);
    g_proxy.Stop();
    g_upstream.Stop();
    // Microseconds per iteration, or 0 when the benchmark is absent or failed. PrintSummary
    // reports 0 as no figure.
    auto us = [&](const char *name) {
        const auto *f = results.Find(name);
        return f ? f->secondsPerIteration * 1e6 : 0.0;
    };
    // The verdict is that the proxied exchange takes at most 1.2 times two direct exchanges. For
    // example, direct 50 us gives a baseline of 100 us, so the goal is met at or below 120 us.
    const bool met = vbench::PrintSummary(
        "an exchange through the proxy",
        {
            vbench::Against("library -> proxy -> agent", us("BM_Exchange_Proxied"), "us",
                            2 * us("BM_Exchange_Direct"), "two exchanges library -> agent", 1.2,
                            true),
            vbench::Info("  one exchange library -> agent", us("BM_Exchange_Direct"), "us"),
        });
    // Exit status 3 means a goal was missed or a figure is absent, which keeps it apart from 1,
    // the agents failing to start.
    return met ? 0 : 3;
}
