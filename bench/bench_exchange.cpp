// One exchange, and 64 clients at once, through the library to the local
// agent, each against the same traffic to the minimal in-process server.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DorvVirtualDll.h"
#include "bench_support.h"
#include "card_family.h"
#include "agent_process.h"
#include "layout.h"
#include "loopback_server.h"

// The current environment, for posix_spawn.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLoadClients = 64;
constexpr double kLoadSeconds = 1.0;

// The minimal server again, in a child process of its own: separates what
// crossing a process costs from what the agent itself does.
class MinimalServerProcess {
  public:
    // Kills the child if Stop has not done so already.
    ~MinimalServerProcess() { Stop(); }

    // Call before any thread exists: the child is a plain fork.
    bool Start()
    {
        // The child writes its port into this pipe, and the parent reads it.
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::close(fds[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            vbench::MinimalServer server;
            const int port = server.Start() ? server.port() : 0;
            // Writes 0 when the server fails to start, so the parent's Start then returns false.
            if (::write(fds[1], &port, sizeof port) != sizeof port || port == 0) ::_exit(1);
            ::close(fds[1]);
            ::pause();
            ::_exit(0);
        }
        ::close(fds[1]);
        // Waits at most 5 s; if nothing arrives, port_ stays 0, and a short read also sets it to
        // 0.
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 5000) == 1 && ::read(fds[0], &port_, sizeof port_) != sizeof port_)
            port_ = 0;
        ::close(fds[0]);
        return port_ > 0;
    }

    void Stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Started in main before the benchmarks run and stopped right after them.
vbench::AgentProcess g_agent{VIRTUAL_AGENT_PATH};
vbench::MinimalServer g_minimal;
MinimalServerProcess g_minimalProcess;

// A card approval in the console's 1024-character buffer.
std::string CardRequest()
{
    std::string message;
    for (const auto &f : vpos::card::kRequest) {
        std::string value;
        // The first field written gets "S0" whatever its id. No value is cut to size, so each
        // value must fit its field's width.
        if (message.empty())
            value = "S0";
        else if (f.id == vpos::kTerminalField.id)
            value = "B000000001";
        else if (f.id == "amount")
            value = "1004";
        const std::string pad(static_cast<std::size_t>(f.width) - value.size(),
                              f.fill == vpos::Fill::LeftZero ? '0' : ' ');
        message += f.fill == vpos::Fill::LeftZero ? pad + value : value + pad;
    }
    message.resize(1024, ' ');
    return message;
}

// Built once at startup and shared read-only by every benchmark thread.
const std::string g_request = CardRequest();
const int g_agentAnswerBytes = vpos::CoveredBytes(vpos::card::kResponse);
// What the library returns for the minimal server's answer: the bare frame size less 4.
constexpr int kMinimalAnswerBytes = vbench::kBareFrameBytes - 4;

// Success means only that the byte count matches; the response contents are not checked.
bool LibraryExchange(int port, int expectedBytes)
{
    char response[1024];
    return DorvVirtualPosS("127.0.0.1", port, g_request.c_str(), response) == expectedBytes;
}

// Counts failed exchanges inside the timed loop and marks the whole run as errored afterwards if
// any failed.
template <typename ExchangeFn>
void OneExchange(benchmark::State &state, ExchangeFn exchange)
{
    std::int64_t errors = 0;
    for (auto _ : state)
        if (!exchange()) ++errors;
    if (errors) state.SkipWithError("exchanges failed");
}

void BM_Exchange_AgentViaLibrary(benchmark::State &state)
{
    OneExchange(state, [] { return LibraryExchange(g_agent.port(), g_agentAnswerBytes); });
}

void BM_Exchange_MinimalViaBareSocket(benchmark::State &state)
{
    OneExchange(state, [] { return vbench::BareExchange(g_minimal.port()); });
}

// Splits the gap: the library's own cost against the same minimal server.
void BM_Exchange_MinimalViaLibrary(benchmark::State &state)
{
    OneExchange(state, [] { return LibraryExchange(g_minimal.port(), kMinimalAnswerBytes); });
}

void BM_Exchange_MinimalProcessViaLibrary(benchmark::State &state)
{
    OneExchange(state,
                [] { return LibraryExchange(g_minimalProcess.port(), kMinimalAnswerBytes); });
}

// kLoadClients threads exchanging back to back for kLoadSeconds.
template <typename ExchangeFn>
void Load(benchmark::State &state, ExchangeFn exchange)
{
    // Each benchmark is registered with Iterations(1), so each repetition is one pass: 64 fresh
    // threads run for kLoadSeconds.
    for (auto _ : state) {
        std::atomic<std::int64_t> done{0};
        std::atomic<std::int64_t> errors{0};
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(kLoadSeconds));
        std::vector<std::thread> threads;
        for (int i = 0; i < kLoadClients; ++i)
            threads.emplace_back([&] {
                std::int64_t mine = 0;
                std::int64_t bad = 0;
                while (Clock::now() < end) {
                    if (exchange())
                        ++mine;
                    else if (++bad > 100)
                        break;  // a dead server must not turn into a busy loop
                }
                // Each thread adds to the shared atomics once, at the end, so the loop itself has
                // no contention.
                done += mine;
                errors += bad;
            });
        for (auto &t : threads) t.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Manual time includes starting and joining the threads, not only kLoadSeconds.
        state.SetIterationTime(seconds);
        // E.g. 128000 successes across all threads in 1.0 s gives 128000 per second.
        state.counters["exchanges_per_s"] = static_cast<double>(done) / seconds;
        state.counters["errors"] = static_cast<double>(errors);
        if (errors) state.SkipWithError("exchanges failed under load");
    }
}

void BM_Load64_AgentViaLibrary(benchmark::State &state)
{
    Load(state, [] { return LibraryExchange(g_agent.port(), g_agentAnswerBytes); });
}

void BM_Load64_MinimalViaLibrary(benchmark::State &state)
{
    Load(state, [] { return LibraryExchange(g_minimal.port(), kMinimalAnswerBytes); });
}

void BM_Load64_MinimalProcessViaLibrary(benchmark::State &state)
{
    Load(state, [] { return LibraryExchange(g_minimalProcess.port(), kMinimalAnswerBytes); });
}

void BM_Load64_MinimalViaBareSocket(benchmark::State &state)
{
    Load(state, [] { return vbench::BareExchange(g_minimal.port()); });
}

}  // namespace

// Three repetitions each; only their aggregates are reported.
BENCHMARK(BM_Exchange_AgentViaLibrary)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Exchange_MinimalViaBareSocket)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Exchange_MinimalViaLibrary)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Exchange_MinimalProcessViaLibrary)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
// Under UseManualTime, each repetition's time is the SetIterationTime value reported by Load.
BENCHMARK(BM_Load64_AgentViaLibrary)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load64_MinimalViaLibrary)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load64_MinimalProcessViaLibrary)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load64_MinimalViaBareSocket)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    // Forked first, before the agent or the in-process server is started, as Start requires.
    if (!g_minimalProcess.Start()) {
        std::fprintf(stderr, "bench-exchange: cannot start the minimal server process\n");
        return 1;
    }
    // Set before any library call is made.
    DorvVirtualSetTimeouts(3000, 5000);
    if (!g_agent.Start()) {
        std::fprintf(stderr, "bench-exchange: cannot start %s\n", VIRTUAL_AGENT_PATH);
        return 1;
    }
    if (!g_minimal.Start()) {
        std::fprintf(stderr, "bench-exchange: cannot start the minimal server\n");
        return 1;
    }
    auto &results = vbench::RunAll(&argc, argv);
    // All three servers are stopped before the summary is printed.
    g_minimal.Stop();
    g_agent.Stop();
    g_minimalProcess.Stop();

    auto us = [&](const char *name) {
        const auto *f = results.Find(name);
        return f ? f->secondsPerIteration * 1e6 : 0.0;
    };
    // The counter set by Load, or 0 if the benchmark or its counter is missing.
    auto rate = [&](const char *name) {
        const auto *f = results.Find(name);
        if (!f) return 0.0;
        const auto it = f->counters.find("exchanges_per_s");
        return it == f->counters.end() ? 0.0 : it->second;
    };
    const bool met = vbench::PrintSummary(
        "exchange over loopback",
        {
            vbench::Against("one exchange, library -> agent", us("BM_Exchange_AgentViaLibrary"),
                            "us", us("BM_Exchange_MinimalViaBareSocket"), "bare socket -> minimal",
                            1.3, true),
            vbench::Against("  library -> minimal server", us("BM_Exchange_MinimalViaLibrary"),
                            "us", us("BM_Exchange_MinimalViaBareSocket"), "bare socket -> minimal"),
            vbench::Against("  library -> minimal server process",
                            us("BM_Exchange_MinimalProcessViaLibrary"), "us",
                            us("BM_Exchange_MinimalViaBareSocket"), "bare socket -> minimal"),
            vbench::Against("64 clients, library -> agent", rate("BM_Load64_AgentViaLibrary"), "/s",
                            rate("BM_Load64_MinimalViaLibrary"), "library -> minimal", 0.8, false),
            vbench::Against("  same, against bare socket -> minimal",
                            rate("BM_Load64_AgentViaLibrary"), "/s",
                            rate("BM_Load64_MinimalViaBareSocket"), "bare socket -> minimal"),
            vbench::Against("  same, against library -> minimal process",
                            rate("BM_Load64_AgentViaLibrary"), "/s",
                            rate("BM_Load64_MinimalProcessViaLibrary"), "library -> min. process"),
        });
    // Exits with 3 when the summary reports a target missed, and with 1 when a server fails to
    // start.
    return met ? 0 : 3;
}
