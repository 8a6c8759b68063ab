// vpos-send --load: many requests through the library at a fixed rate (open
// model) or from a fixed number of callers (closed model), with latency
// percentiles, answers by result code and thresholds that set the exit code.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/latency_histogram.h"
#include "cli/vpos_send.h"
#include "link/vpos_library.h"

namespace vpos::cli {

// Each caller is a thread with a connection of its own; past this the
// thread and descriptor limits of an ordinary account come close.
inline constexpr int kMaxCallers = 512;
inline constexpr double kLeastRate = 0.001;  // one request in about 17 minutes
inline constexpr double kMaxRate = 1000000;
inline constexpr double kMaxCount = 1e9;
// A run's schedule, warm-up included, is at most a week: every due time is
// then a few 10^14 ns from the start, far from any overflow.
inline constexpr double kMostScheduleSeconds = 7 * 24 * 3600. + 3600;
// A request that starts this much after it was due counts as late.
inline constexpr int kLateAfterMs = 10;
// A schedule that slipped further than this (or two intervals, if longer)
// was not kept: the run did not send at the asked rate.
inline constexpr int kBehindAfterMs = 500;

// Exit statuses of --load beside 0, 1 (a threshold missed) and 2 (usage).
inline constexpr int kLoadInterrupted = 3;
inline constexpr int kLoadBehindSchedule = 4;

struct LoadOptions {
    bool enabled = false;
    std::optional<double> rate;  // per second: the open model
    std::optional<int> concurrency;
    std::optional<double> seconds;
    std::optional<int64_t> count;
    double warmupSeconds = 0;
    std::string requestsFile;  // --json-requests
    std::optional<double> maxP99Ms;
    std::optional<double> maxErrorPercent;
    std::optional<double> minRate;
};

// What an option's value may be.
enum class LoadValue { None, Number, Whole, Path };

// One option of --load: its name and value for --help, its range, and where
// it goes.
struct LoadOptionEntry {
    const char *name;
    const char *argument;  // as --help names the value
    LoadValue value;
    double min;  // exclusive when 0 (a rate must be above it); -1 allows 0
    double max;
    const char *meaning;  // for --help and the error
    std::function<void(LoadOptions &, double, const std::string &)> store;
};
const std::vector<LoadOptionEntry> &LoadOptionTable();

// The value of one --load option, checked against its range: false with a
// message naming the option.
bool ParseLoadValue(const LoadOptionEntry &entry, const std::string &text, double *value,
                    std::string *error);
// What --load needs beside its own options; false with the message.
bool CheckLoadOptions(const LoadOptions &options, std::string *error);
std::string LoadUsageText();

// One request as it goes to the library, built once before the run.
struct LoadRequest {
    std::string ip;
    int32_t port = 0;
    std::string request;     // 1024 characters in CP949, NUL after
    std::string answerCode;  // the transaction code the kind is answered with
    Expectation expect;      // what counts as the expected answer
};

struct LoadSummary {
    std::string what;  // the kind, or the batch file's requests in turn
    bool open = false;
    double rate = 0;
    int callerLimit = 0;
    int callersUsed = 0;
    std::string callerNote;  // why fewer callers ran than the limit allowed
    double warmupSeconds = 0;
    double seconds = 0;  // the measured part, after the warm-up
    bool interrupted = false;
    uint64_t sent = 0;      // started after the warm-up
    uint64_t finished = 0;  // of those, calls that returned
    uint64_t answered = 0;  // of those, the expected answer
    uint64_t late = 0;
    uint64_t errors = 0;  // every other: a failure, another kind's answer, another code
    double worstLagMs = 0;  // the latest start after its due time (open model)
    LatencyHistogram latency;  // of the expected answers alone
    std::map<std::string, uint64_t> results;      // answers by result code
    std::map<int, uint64_t> failures;             // calls by return value 0 or below
    std::map<std::string, uint64_t> errorKinds;   // errors by their word

    // Expected answers a second: what the agent really did.
    double Throughput() const { return seconds > 0 ? double(answered) / seconds : 0; }
    // Errors in percent of the calls that returned.
    double ErrorPercent() const { return finished ? 100.0 * double(errors) / double(finished) : 0; }
    // How far the schedule slipped when it slipped too far; nullopt when kept.
    std::optional<double> BehindMs() const;
};

// The words of an error that is no failure of the call: an answer, but not
// the kind's, or not with the expected result.
inline constexpr std::string_view kWrongAnswer = "wrong-answer";
inline constexpr std::string_view kUnexpectedCode = "unexpected-code";

struct LoadRun {
    LoadOptions options;
    std::vector<LoadRequest> requests;  // taken in turn
    std::string what;
    std::string libraryPath;
    std::optional<TimeBudget> budget;
    const std::atomic<bool> *interrupted = nullptr;  // Ctrl+C
    // About once a second: the figures so far, seconds since the start and
    // answers per second over the last interval.
    std::function<void(const LoadSummary &, double, double)> progress;
};

// Runs to the end, or to an interruption and the calls in flight returning
// within a grace period. `abandoned` is set when some did not: the caller
// must then leave without running destructors.
LoadSummary RunLoad(const LoadRun &run, bool *abandoned, std::string *error);

std::string ProgressLine(const LoadSummary &sofar, double elapsedSeconds, double intervalRate);
std::string FormatLoadTable(const LoadSummary &summary);
nlohmann::json LoadJson(const LoadSummary &summary);

struct ThresholdCheck {
    std::string name;  // "p99 <= 150 ms"
    bool passed = false;
    std::string measured;  // "p99 812.31 ms"
    std::string option;    // "max-p99-ms": what --json calls it
    double limit = 0;
    std::optional<double> got;  // nullopt when nothing measured it
};
// The thresholds as --json gives them: [{name, limit, got, passed}].
nlohmann::json ThresholdsJson(const std::vector<ThresholdCheck> &checks);
std::vector<ThresholdCheck> CheckThresholds(const LoadOptions &options, const LoadSummary &summary);

// A number for JSON as Qt wrote it: whole values without a fraction.
nlohmann::json JsonNumber(double value);

}  // namespace vpos::cli
