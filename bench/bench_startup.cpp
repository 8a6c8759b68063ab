// Start to first paint, and peak memory, of the console's window against a
// bare QWidget of the same size. Every sample is a fresh process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"

// Passed to posix_spawn so the probe inherits this process's environment, including the
// QT_QPA_PLATFORM that main sets before any benchmark runs.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Each benchmark runs kSamples repetitions of one iteration, so every sample is a separate
// process. Only the aggregates are reported, and the reporter keeps their median.
constexpr int kSamples = 15;
// The whole wait for the probe's line is measured from just before the spawn, not per read.
constexpr int kProbeTimeoutMs = 15000;

// One probe's figures. The two times are in microseconds: one seen from this process, one measured
// by the probe from its own main().
struct Sample {
    double spawnToPaintUs = 0;
    double mainToPaintUs = 0;
    double maxRssKib = 0;  // ru_maxrss of the child
    double hwmKib = 0;     // the child's own VmHWM, a cross-check
};

// Spawns START_PROBE_PATH with the mode, its stdout sent into a pipe, and reads until the first
// newline. Returns false if the spawn fails, the line is missing or malformed, or the child exits
// other than with 0.
bool RunProbe(const char *mode, Sample *out)
{
    int pipeFds[2];
    // Both ends are close-on-exec. dup2 clears that flag on the child's new stdout, so the child
    // keeps only fd 1 open on the pipe.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    char arg0[] = START_PROBE_PATH;
    std::string modeArg = mode;
    char *argv[] = {arg0, modeArg.data(), nullptr};
    pid_t pid = -1;
    // Taken just before posix_spawn, so spawn-to-paint includes process creation and exec.
    const auto start = Clock::now();
    const int rc = ::posix_spawn(&pid, arg0, &actions, nullptr, argv, environ);
    // The parent must close its own write end; otherwise read would never see end of file once the
    // child exits without writing a line.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return false;
    }
    std::string text;
    Clock::time_point painted{};
    const auto deadline = start + std::chrono::milliseconds(kProbeTimeoutMs);
    // The poll waits at most 100 ms, so the deadline is rechecked even when the child writes
    // nothing.
    while (text.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        // Zero means end of file: the child closed its stdout, usually by exiting.
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // Stamped on every chunk, so once the loop ends it holds the time of the chunk that
        // completed the line.
        painted = Clock::now();
    }
    ::close(pipeFds[0]);
    // A child that never wrote a full line in time is killed, so that wait4 below cannot block
    // forever.
    if (text.find('\n') == std::string::npos) ::kill(pid, SIGKILL);
    int status = 0;
    // wait4 both reaps the child and fills this with its resource usage; on Linux ru_maxrss is in
    // kilobytes.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    long long mainUs = 0;
    long hwm = 0;
    // Both numbers must parse from the line the probe prints, and the child must have exited
    // normally with status 0.
    if (std::sscanf(text.c_str(), "painted main_us=%lld hwm_kib=%ld", &mainUs, &hwm) != 2 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    out->spawnToPaintUs = std::chrono::duration<double, std::micro>(painted - start).count();
    out->mainToPaintUs = static_cast<double>(mainUs);
    out->maxRssKib = static_cast<double>(usage.ru_maxrss);
    out->hwmKib = static_cast<double>(hwm);
    return true;
}

// Each iteration is one probe process. The counters are overwritten on every iteration, which is
// sound here because each repetition runs one iteration.
void Startup(benchmark::State &state, const char *mode)
{
    for (auto _ : state) {
        Sample s;
        if (!RunProbe(mode, &s)) {
            state.SkipWithError("probe failed");
            return;
        }
        // With UseManualTime, this spawn-to-paint time is what gets reported, not the wall time
        // that also includes waiting for the child to exit.
        state.SetIterationTime(s.spawnToPaintUs / 1e6);
        state.counters["main_to_paint_us"] = s.mainToPaintUs;
        state.counters["peak_rss_kib"] = s.maxRssKib;
        state.counters["vm_hwm_kib"] = s.hwmKib;
    }
}

void BM_Startup_Console(benchmark::State &state)
{
    Startup(state, "--console");
}

void BM_Startup_BareWindow(benchmark::State &state)
{
    Startup(state, "--bare");
}

void BM_Startup_BareWindowWithText(benchmark::State &state)
{
    Startup(state, "--bare-text");
}

}  // namespace

// The first of the three startup benchmarks, each run as kSamples single-iteration repetitions on
// manual time.
BENCHMARK(BM_Startup_Console)
    ->Iterations(1)
    ->Repetitions(kSamples)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Startup_BareWindow)
    ->Iterations(1)
    ->Repetitions(kSamples)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Startup_BareWindowWithText)
    ->Iterations(1)
    ->Repetitions(kSamples)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Alternate the two kinds of sample so that drift hits both alike.
    std::vector<char *> args(argv, argv + argc);
    // Random interleaving is added only when no --benchmark_enable_random... flag was given. The
    // 25 compared characters are exactly the length of "--benchmark_enable_random".
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool given = false;
    for (char *a : args) given = given || std::strncmp(a, "--benchmark_enable_random", 25) == 0;
    if (!given) args.push_back(interleave.data());
    // The count excludes the terminating nullptr pushed next, so argv keeps its usual
    // null-terminated form.
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    auto &results = vbench::RunAll(&count, args.data());

    const auto *console = results.Find("BM_Startup_Console");
    const auto *bare = results.Find("BM_Startup_BareWindow");
    const auto *bareText = results.Find("BM_Startup_BareWindowWithText");
    // A missing or failed figure gives 0, which PrintSummary shows as no figure and counts as not
    // met.
    auto us = [](const vbench::Figure *f) { return f ? f->secondsPerIteration * 1e6 : 0.0; };
    auto counter = [](const vbench::Figure *f, const char *name) {
        if (!f) return 0.0;
        const auto it = f->counters.find(name);
        return it == f->counters.end() ? 0.0 : it->second;
    };
    // Only two lines carry verdicts: console spawn-to-paint at most 1.5 times the bare window, and
    // peak RSS at most 1.3 times. For example, bare 200 ms allows the console 300 ms. The rest are
    // breakdown lines.
    const bool met = vbench::PrintSummary(
        "start to first paint, medians of " + std::to_string(kSamples) + " processes each",
        {
            vbench::Against("console, spawn -> painted", us(console), "us", us(bare),
                            "bare QWidget 1219x685", 1.5, true),
            vbench::Against("  console, main() -> painted", counter(console, "main_to_paint_us"),
                            "us", counter(bare, "main_to_paint_us"), "bare QWidget 1219x685"),
            vbench::Against("  console, spawn -> painted", us(console), "us", us(bareText),
                            "QWidget + one Hangul label"),
            vbench::Against("console peak RSS (ru_maxrss)", counter(console, "peak_rss_kib"), "KiB",
                            counter(bare, "peak_rss_kib"), "bare QWidget 1219x685", 1.3, true),
            vbench::Against("  console VmHWM", counter(console, "vm_hwm_kib"), "KiB",
                            counter(bare, "vm_hwm_kib"), "bare QWidget 1219x685"),
            vbench::Against("  console peak RSS (ru_maxrss)", counter(console, "peak_rss_kib"),
                            "KiB", counter(bareText, "peak_rss_kib"), "QWidget + one Hangul label"),
        });
    // Exit status 3 when either goal is missed or any figure is absent.
    return met ? 0 : 3;
}
