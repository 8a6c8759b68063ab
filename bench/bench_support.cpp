/*
 * Keeps benchmark figures in memory and turns them into a summary with goals. RunAll runs every
 * registered benchmark through one static KeepingReporter, which prints the usual console table
 * and records each benchmark's seconds per iteration and counters under its function name,
 * preferring the median when repetitions are aggregated. Programs then look up names with Find and
 * pass the values to PrintSummary, which prints one line each and returns whether every goal was
 * met. A failed run is stored, but Find hides it, so its figure reads as missing.
 */
#include "bench_support.h"

#include <unistd.h>

#include <cstdio>

namespace vbench {

// Colour is used only when stdout is a terminal.
KeepingReporter::KeepingReporter()
    : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular)
{
}

void KeepingReporter::ReportRuns(const std::vector<Run> &runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        // Aggregates other than the median, such as mean or stddev, are skipped.
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type == Run::RT_Aggregate && !median) continue;
        // Keyed by function name: the runs and their median share it.
        const std::string name = run.run_name.function_name;
        // Once a median is stored for a name, later single runs do not overwrite it.
        if (!median && fromMedian_[name]) continue;
        Figure f;
        f.failed = run.error_occurred;
        // Real time per iteration. A run with zero iterations keeps 0, which the summary treats as
        // no figure.
        if (run.iterations > 0)
            f.secondsPerIteration = run.real_accumulated_time / static_cast<double>(run.iterations);
        // Only each counter's value is kept, not its flags.
        for (const auto &[key, counter] : run.counters) f.counters[key] = counter.value;
        figures_[name] = f;
        fromMedian_[name] = median;
    }
}

const Figure *KeepingReporter::Find(const std::string &name) const
{
    const auto it = figures_.find(name);
    return it == figures_.end() || it->second.failed ? nullptr : &it->second;
}

bool PrintSummary(const std::string &title, const std::vector<Line> &lines)
{
    bool allMet = true;
    std::printf("\n== %s ==\n", title.c_str());
    for (const Line &l : lines) {
        // A line that names a baseline but has none measured, or has no value, fails the whole
        // summary.
        if (l.value <= 0 || (l.baselineWhat.size() && l.baseline <= 0)) {
            std::printf("%-44s  no figure (benchmark failed)\n", l.what.c_str());
            allMet = false;
            continue;
        }
        const bool relative = !l.baselineWhat.empty();
        if (l.goal <= 0) {
            // A breakdown figure with no goal of its own.
            if (relative)
                std::printf("%-44s %10.1f %-4s vs %-30s %10.1f %-4s ratio %5.2f\n", l.what.c_str(),
                            l.value, l.unit.c_str(), l.baselineWhat.c_str(), l.baseline,
                            l.unit.c_str(), l.value / l.baseline);
            else
                std::printf("%-44s %10.1f %s\n", l.what.c_str(), l.value, l.unit.c_str());
            continue;
        }
        // When relative, the ratio value / baseline is compared with the goal. Otherwise the value
        // itself is compared and the ratio is only printed. For example, value 120, baseline 100
        // and goal 1.2 give a ratio of 1.20, which is at most 1.2 and so MET.
        const double ratio = relative ? l.value / l.baseline : l.value / l.goal;
        const double compared = relative ? ratio : l.value;
        const bool met = l.atMost ? compared <= l.goal : compared >= l.goal;
        allMet = allMet && met;
        if (relative)
            std::printf("%-44s %10.1f %-4s vs %-30s %10.1f %-4s ratio %5.2f (goal %s %.2f) %s\n",
                        l.what.c_str(), l.value, l.unit.c_str(), l.baselineWhat.c_str(), l.baseline,
                        l.unit.c_str(), ratio, l.atMost ? "<=" : ">=", l.goal,
                        met ? "MET" : "NOT MET");
        else
            std::printf("%-44s %10.1f %-4s vs budget %.0f %s: ratio %5.2f (goal %s %.0f %s) %s\n",
                        l.what.c_str(), l.value, l.unit.c_str(), l.goal, l.unit.c_str(), ratio,
                        l.atMost ? "<=" : ">=", l.goal, l.unit.c_str(), met ? "MET" : "NOT MET");
    }
    std::fflush(stdout);
    return allMet;
}

KeepingReporter &RunAll(int *argc, char **argv)
{
    // Static, so the returned reference outlives the call; a second RunAll would keep the earlier
    // figures.
    static KeepingReporter reporter;
    benchmark::Initialize(argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter;
}

}  // namespace vbench
