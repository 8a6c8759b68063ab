// Shared by the benchmark programs: a reporter that keeps every figure so a
// program can print its ratios against a baseline from the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vbench {

struct Figure {
    double secondsPerIteration = 0;
    std::map<std::string, double> counters;
    bool failed = false;
};

// Console output as usual, plus every run kept by name. With repetitions the
// median replaces the single runs.
class KeepingReporter : public benchmark::ConsoleReporter {
  public:
    KeepingReporter();
    void ReportRuns(const std::vector<Run> &runs) override;
    const Figure *Find(const std::string &name) const;

  private:
    std::map<std::string, Figure> figures_;
    std::map<std::string, bool> fromMedian_;
};

// One line of the closing summary.
struct Line {
    std::string what;
    double value = 0;
    std::string unit;
    double baseline = 0;  // 0: no baseline, the goal is absolute
    std::string baselineWhat;
    double goal = 0;     // 0: shown for the breakdown, no verdict
    bool atMost = true;  // goal is an upper bound on the ratio (or on the value)
};

inline Line Against(std::string what, double value, std::string unit, double baseline,
                    std::string baselineWhat, double goal = 0, bool atMost = true)
{
    return {std::move(what),         value, std::move(unit), baseline,
            std::move(baselineWhat), goal,  atMost};
}
inline Line Budget(std::string what, double value, std::string unit, double goal)
{
    return {std::move(what), value, std::move(unit), 0, {}, goal, true};
}
inline Line Info(std::string what, double value, std::string unit)
{
    return {std::move(what), value, std::move(unit), 0, {}, 0, true};
}

// Prints the lines; returns true when every goal is met.
bool PrintSummary(const std::string &title, const std::vector<Line> &lines);

// Runs the registered benchmarks with the keeping reporter.
KeepingReporter &RunAll(int *argc, char **argv);

}  // namespace vbench
