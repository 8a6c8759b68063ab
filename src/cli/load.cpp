/*
 * Runs a load test against the agent through the vPOS library, then reports on it. Options come
 * from LoadOptionTable, are range-checked by ParseLoadValue and cross-checked by CheckLoadOptions.
 * RunLoad builds a Runner whose caller threads each bind the library, claim request indices from a
 * shared atomic counter, wait for the due time in the open model (--rate) or send at once in the
 * closed one, and record each measured call in their own mutex-guarded CallerTally. RunLoad polls
 * until the callers end or an interrupt stops them, merges the tallies through Snapshot into a
 * LoadSummary, and the later functions render it as a table, JSON and threshold checks.
 */
#include "cli/load.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "files.h"
#include "layout.h"
#include "link/failure_explanation.h"
#include "transactions/text.h"

namespace vpos::cli {
namespace {

using Clock = std::chrono::steady_clock;

std::string Number(double value, int decimals = 2)
{
    return Fixed(value, decimals);
}

}  // namespace

// Each entry holds the option, its argument name, how its value is read, its bounds, its help line
// and a setter into LoadOptions. ParseLoadValue reads min 0 as "must exceed 0" and -1 as "0 itself
// allowed", so --duration 0 is refused and --warmup 0 accepted.
const std::vector<LoadOptionEntry> &LoadOptionTable()
{
    static const std::vector<LoadOptionEntry> table{
        {"--load", "", LoadValue::None, 0, 0, "measure the agent: many requests, then figures",
         [](LoadOptions &o, double, const std::string &) { o.enabled = true; }},
        {"--rate", "N", LoadValue::Number, kLeastRate, kMaxRate,
         "requests per second, due on schedule",
         [](LoadOptions &o, double v, const std::string &) { o.rate = v; }},
        {"--concurrency", "C", LoadValue::Whole, 1, kMaxCallers,
         "callers: the cap with --rate; alone, each sends when answered",
         [](LoadOptions &o, double v, const std::string &) { o.concurrency = int(v); }},
        {"--duration", "SECONDS", LoadValue::Number, 0, 7 * 24 * 3600.,
         "how long to measure, after the warm-up",
         [](LoadOptions &o, double v, const std::string &) { o.seconds = v; }},
        {"--count", "N", LoadValue::Whole, 1, kMaxCount, "how many requests to measure",
         [](LoadOptions &o, double v, const std::string &) { o.count = int64_t(v); }},
        {"--warmup", "SECONDS", LoadValue::Number, -1, 3600, "sent first and not counted (0)",
         [](LoadOptions &o, double v, const std::string &) { o.warmupSeconds = v; }},
        {"--json-requests", "FILE", LoadValue::Path, 0, 0, "one JSON line per measured request",
         [](LoadOptions &o, double, const std::string &path) { o.requestsFile = path; }},
        {"--max-p99-ms", "MS", LoadValue::Number, 0, 1e9, "threshold: p99 latency at most MS",
         [](LoadOptions &o, double v, const std::string &) { o.maxP99Ms = v; }},
        {"--max-error-rate", "PERCENT", LoadValue::Number, -1, 100,
         "threshold: errors at most PERCENT of the calls returned",
         [](LoadOptions &o, double v, const std::string &) { o.maxErrorPercent = v; }},
        {"--min-rate", "N", LoadValue::Number, -1, kMaxRate,
         "threshold: at least N expected answers a second",
         [](LoadOptions &o, double v, const std::string &) { o.minRate = v; }},
    };
    return table;
}

// Bounds are exclusive where the option's minimum is 0 (a rate must be above
// it) and inclusive otherwise; -1 stands for "0 allowed".
bool ParseLoadValue(const LoadOptionEntry &entry, const std::string &text, double *value,
                    std::string *error)
{
    // A file option needs only a non-empty name; *value is left untouched and the setter takes the
    // text instead.
    if (entry.value == LoadValue::Path) {
        if (!text.empty()) return true;
        *error = std::string(entry.name) + " needs a file name";
        return false;
    }
    const std::optional<double> read = ReadNumber(text);
    // An unreadable number leaves read empty, which fails the test below whatever v holds.
    const double v = read.value_or(0);
    const double low = entry.min < 0 ? 0 : entry.min;
    const bool aboveLow = entry.min == 0 ? v > 0 : v >= low;
    const bool whole = entry.value != LoadValue::Whole || v == std::floor(v);
    // isfinite keeps inf and nan out; the whole-number test applies only to Whole options, so
    // --count 2.5 fails while --rate 2.5 passes.
    if (read && std::isfinite(v) && aboveLow && v <= entry.max && whole) {
        *value = v;
        return true;
    }
    const std::string_view option = entry.name;
    // A well-formed --concurrency over the cap gets its own message naming the thread limit; every
    // other failure gets the generic message with the bounds and the text as given.
    if (option == "--concurrency" && read && whole && v > entry.max)
        *error = Format(
            "--concurrency %1 is more callers than vpos-send holds: at most %2, each a thread "
            "with a connection of its own",
            {text, std::to_string(kMaxCallers)});
    else
        *error = Format("%1 takes %2 %3 %4 to %5, not \"%6\"",
                        {option,
                         entry.value == LoadValue::Whole ? "a whole number" : "a number",
                         entry.min == 0 ? "above" : "from", General(low, 17),
                         General(entry.max, 12), text});
    return false;
}

bool CheckLoadOptions(const LoadOptions &options, std::string *error)
{
    // The two pairs are alternatives within each pair; with both --rate and --concurrency, the
    // concurrency becomes the cap on callers the schedule may add.
    if (!options.rate && !options.concurrency) {
        *error = "--load needs --rate N (requests per second) or --concurrency C (callers)";
        return false;
    }
    if (!options.seconds && !options.count) {
        *error = "--load needs --duration SECONDS or --count N";
        return false;
    }
    // The schedule is known before the first request: one too long to run
    // is refused, whatever --duration would cut it to.
    if (options.rate && options.count) {
        // Example: --count 1000 at --rate 10 with a 5 s warm-up schedules 5 + 100 = 105 s of
        // requests.
        const double seconds = options.warmupSeconds + double(*options.count) / *options.rate;
        if (seconds > kMostScheduleSeconds) {
            *error = Format("--count %1 at --rate %2 a second takes %3 s: a run is at most %4 s",
                            {std::to_string(*options.count), General(*options.rate, 12),
                             General(seconds, 12), General(kMostScheduleSeconds, 12)});
            return false;
        }
    }
    return true;
}

std::optional<double> LoadSummary::BehindMs() const
{
    // A lag counts as behind schedule only past the larger of kBehindAfterMs and two intervals: at
    // 0.5 requests a second an interval is 2000 ms, so up to 4000 ms is allowed. The closed model
    // has no schedule and never reports one.
    const double allowed = std::max<double>(kBehindAfterMs, open && rate > 0 ? 2000 / rate : 0);
    if (!open || worstLagMs <= allowed) return std::nullopt;
    return worstLagMs;
}

std::string LoadUsageText()
{
    std::string out =
        "\nMeasuring an agent (--json: one summary object; --junit: one test case per\n"
        "threshold):\n"
        "  vpos-send --load (--rate N | --concurrency C) (--duration SECONDS | --count N)\n"
        "            [options] KIND [FIELD=VALUE ...] | --batch FILE\n";
    // Lines follow the table's order; the argument is appended only when it is not empty, as for
    // --load.
    for (const LoadOptionEntry &entry : LoadOptionTable()) {
        std::string name = entry.name;
        if (*entry.argument) name += std::string(" ") + entry.argument;
        out += "  " + Aligned(name, -23) + "  " + entry.meaning + "\n";
    }
    out += Format(
        "With --rate alone, callers are added as the schedule needs them, up to %1.\n"
        "Only the expected answers (--expect, 0000) count towards the throughput, the\n"
        "latency percentiles and --min-rate; every other call is an error, named by\n"
        "kind: a failure word, %2 (not the kind's answer) or %3.\n"
        "error_rate in --json is a percentage of the calls that returned.\n"
        "Exit status with --load: %4 stopped early (Ctrl+C, SIGTERM), else %5 the asked\n"
        "rate was not sent (a request started over %6 ms, or two intervals, after it\n"
        "was due), else 1 a threshold missed, else 0; 2 a usage error (nothing sent).\n",
        {std::to_string(kMaxCallers), kWrongAnswer, kUnexpectedCode,
         std::to_string(kLoadInterrupted), std::to_string(kLoadBehindSchedule),
         std::to_string(kBehindAfterMs)});
    return out;
}

namespace {

// Where the result code sits in every response, from the common header.
constexpr int ResultCodeOffset()
{
    // Sums the lengths of the common header's rows up to the one named result; it runs at compile
    // time, and the static_assert below rejects a header without that row.
    int offset = 0;
    for (const ResponseField &row : kCommonResponseHeader) {
        if (row.id == "result") return offset;
        offset += row.length;
    }
    return -1;
}
constexpr int kResultOffset = ResultCodeOffset();
// Codes are read as exactly four characters and kept only when all four are digits.
constexpr int kResultLength = 4;
static_assert(kResultOffset >= 0);

// A code the agent cannot have meant (short answer, control bytes) is kept
// apart without being dropped.
const std::string kNoResultCode = "-";

// One caller's figures, read by the progress line while the caller runs.
struct CallerTally {
    // Guards every field below: the owning caller writes them in Caller and Note, while Snapshot
    // reads them from the main thread.
    std::mutex mutex;
    LatencyHistogram latency;
    // Keyed by the four-digit result code, or kNoResultCode, for each measured call that returned
    // a positive length.
    std::map<std::string, uint64_t> results;
    // Keyed by the library's return value when it was below 1.
    std::map<int, uint64_t> failures;
    // Keyed by the error word Note chose for a call without the expected answer.
    std::map<std::string, uint64_t> errorKinds;
    // sent rises before the call and finished after it, so sent minus finished is what is still
    // out; answered, late and errors are all counted after the call.
    uint64_t sent = 0;
    uint64_t finished = 0;
    uint64_t answered = 0;
    uint64_t late = 0;
    uint64_t errors = 0;
    // The largest gap between a measured request's due time and its start.
    Clock::duration worstLag{};
    // When the latest measured call returned; Snapshot ends the measured time here when every
    // caller is done.
    Clock::time_point lastEnd{};
};

class Runner {
  public:
    ~Runner() { CloseRequestsFile(); }
    // Example: --rate 200 with --warmup 2.5 gives an interval of 5,000,000 ns and 500 warm-up
    // requests. The caller cap is --concurrency, or kMaxCallers when it is absent.
    explicit Runner(const LoadRun &run) : run_(run)
    {
        const LoadOptions &o = run.options;
        open_ = o.rate.has_value();
        limit_ = o.concurrency.value_or(kMaxCallers);
        if (open_) interval_ = 1e9 / *o.rate;
        // Requests due before the warm-up ends are sent and not counted.
        warmupRequests_ = open_ ? int64_t(std::ceil(o.warmupSeconds * o.rate.value_or(0))) : 0;
        // No due time lies beyond the schedule the options allow, so none
        // overflows on its way to the clock.
        horizonNs_ = kMostScheduleSeconds * 1e9;
    }

    bool Start(std::string *error)
    {
        // Opened before any caller starts, so an unwritable path ends the run with nothing sent.
        if (!run_.options.requestsFile.empty()) {
            std::string why;
            requestsOut_ = platform::OpenFile(run_.options.requestsFile, "w", &why);
            if (!requestsOut_) {
                *error = "cannot write " + run_.options.requestsFile;
                return false;
            }
        }
        start_ = Clock::now();
        // Both ends are fixed from start_; measureEnd_ stays empty without --duration, and Claim
        // then ends the run only by count, by the horizon or by a stop.
        warmupEnd_ = start_ + Nanoseconds(run_.options.warmupSeconds * 1e9);
        if (run_.options.seconds)
            measureEnd_ = warmupEnd_ + Nanoseconds(*run_.options.seconds * 1e9);
        // The closed model starts every caller at once; the open one grows
        // as answers fall behind the schedule.
        const int first = open_ ? 1 : limit_;
        // Stops at the first refusal, by which point Spawn has lowered limit_ and noted why; Start
        // fails only when not a single caller began.
        for (int i = 0; i < first; ++i)
            if (!Spawn()) break;
        if (callers_ == 0) {
            *error = "cannot start a caller: " + callerNote_;
            return false;
        }
        return true;
    }

    // Asks every caller to stop taking requests.
    void Stop()
    {
        // The time is stored before the flag, so Snapshot, which reads the time only after seeing
        // the flag, finds it set.
        stopTime_ = Clock::now();
        stop_ = true;
    }
    // running_ rises in Spawn before the thread exists and falls as a caller leaves its loop, so
    // Done turns true only when every started caller has finished looping.
    bool Done() const { return running_ == 0; }

    // Joins whatever has ended; true when every caller has.
    bool Join(Clock::time_point until)
    {
        // Threads are joined in spawn order, waiting on each one's finished flag in 5 ms steps
        // rather than inside join, so a call held in the library cannot keep Join past until.
        // joined_ keeps the place between calls, and the lock is held only to read entries whose
        // addresses stay fixed as callers are added.
        for (;;) {
            std::thread *thread = nullptr;
            std::atomic<bool> *finished = nullptr;
            {
                std::lock_guard lock(spawnMutex_);
                if (joined_ == threads_.size()) return true;
                thread = &threads_[joined_];
                finished = finished_[joined_].get();
            }
            while (!finished->load()) {
                if (Clock::now() >= until) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            thread->join();
            ++joined_;
        }
    }

    LoadSummary Snapshot()
    {
        LoadSummary s;
        s.what = run_.what;
        s.open = open_;
        s.rate = run_.options.rate.value_or(0);
        s.callerLimit = limit_;
        s.warmupSeconds = run_.options.warmupSeconds;
        // True only when the stop came from the interrupt flag rather than from the run ending.
        s.interrupted = stop_ && run_.interrupted && run_.interrupted->load();
        Clock::time_point lastEnd{};
        {
            // Each tally is locked in turn inside spawnMutex_, so no caller is added mid-merge and
            // no tally changes while it is read.
            std::lock_guard lock(spawnMutex_);
            s.callersUsed = int(tallies_.size());
            s.callerNote = callerNote_;
            for (CallerTally &t : tallies_) {
                std::lock_guard tallyLock(t.mutex);
                s.latency.Add(t.latency);
                for (const auto &[code, n] : t.results) s.results[code] += n;
                for (const auto &[rv, n] : t.failures) s.failures[rv] += n;
                for (const auto &[kind, n] : t.errorKinds) s.errorKinds[kind] += n;
                s.sent += t.sent;
                s.finished += t.finished;
                s.answered += t.answered;
                s.late += t.late;
                s.errors += t.errors;
                s.worstLagMs = std::max(
                    s.worstLagMs, std::chrono::duration<double, std::milli>(t.worstLag).count());
                lastEnd = std::max(lastEnd, t.lastEnd);
            }
        }
        // The measured time runs to the last answer, or to the stop when
        // calls were still out.
        Clock::time_point end = Done() ? lastEnd : Clock::now();
        // After a stop the end is at least the stop time, capped at now; the floor at warmupEnd_
        // keeps the result from going negative, so a stop during the warm-up measures 0 s.
        if (stop_) end = std::max(end, std::min(stopTime_.load(), Clock::now()));
        if (end < warmupEnd_) end = warmupEnd_;
        s.seconds = std::chrono::duration<double>(end - warmupEnd_).count();
        return s;
    }

    double Elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    void CloseRequestsFile()
    {
        std::lock_guard lock(requestsMutex_);
        if (requestsOut_) std::fclose(requestsOut_);
        requestsOut_ = nullptr;
    }

  private:
    static Clock::duration Nanoseconds(double ns)
    {
        // Truncates to whole nanoseconds through int64_t; Claim's horizon test keeps scheduled
        // offsets within kMostScheduleSeconds.
        return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(int64_t(ns)));
    }

    bool Spawn()
    {
        std::lock_guard lock(spawnMutex_);
        // Refused at the cap or after a stop; Start and any caller that was the last one idle call
        // this, and it always runs under spawnMutex_.
        if (callers_ >= limit_ || stop_) return false;
        tallies_.emplace_back();
        finished_.push_back(std::make_unique<std::atomic<bool>>(false));
        ++waiting_;  // on the new caller's behalf, before it runs
        ++running_;
        try {
            // The deques keep the tally's and the flag's addresses valid for the thread's whole
            // life while more callers are pushed.
            threads_.emplace_back(&Runner::Caller, this, &tallies_.back(), finished_.back().get());
        } catch (const std::system_error &e) {
            // Undoes each count and entry made above, so the books match only the callers actually
            // running.
            --waiting_;
            --running_;
            tallies_.pop_back();
            finished_.pop_back();
            // Stay with the callers there are, and say so in the summary.
            limit_ = callers_;
            callerNote_ = "the system refused another thread (" + std::string(e.what()) + ")";
            return false;
        }
        ++callers_;
        return true;
    }

    // Sleeps to `due` in short steps, so a stop is seen at once.
    bool WaitUntil(Clock::time_point due)
    {
        for (;;) {
            if (stop_) return false;
            const auto now = Clock::now();
            if (now >= due) return true;
            // Wakes at least every 20 ms; returning false on a stop drops the claimed request
            // unsent.
            std::this_thread::sleep_until(std::min(due, now + std::chrono::milliseconds(20)));
        }
    }

    // The next request's index, or -1 when the run is over.
    int64_t Claim(Clock::time_point *due, bool *counted)
    {
        if (stop_) return -1;
        // Each index is handed out once across all callers through the atomic next_; it also picks
        // the request.
        const int64_t index = next_++;
        if (open_) {
            // Example: --rate 100 --warmup 1 --count 500 hands out indices 0 to 599: 0 to 99 are
            // warm-up, due in the first second, 100 to 599 are measured, and index 600 ends the
            // caller.
            if (run_.options.count && index >= warmupRequests_ + *run_.options.count) return -1;
            const double offset = double(index) * interval_;
            // The horizon and --duration end the schedule at the first due time past either.
            if (offset > horizonNs_) return -1;
            *due = start_ + Nanoseconds(offset);
            if (measureEnd_ && *due >= *measureEnd_) return -1;
            *counted = index >= warmupRequests_;
            return index;
        }
        *due = Clock::now();
        if (measureEnd_ && *due >= *measureEnd_) return -1;
        *counted = *due >= warmupEnd_;
        // Closed model: counted_ is post-incremented, so with --count 5 the values 0 to 4 pass and
        // the sixth counted claim ends the caller; warm-up claims never touch it.
        if (*counted && run_.options.count && counted_++ >= *run_.options.count) return -1;
        return index;
    }

    void Caller(CallerTally *tally, std::atomic<bool> *finished)
    {
        // Each caller binds the library for itself: its own last error, its
        // own budget, nothing shared with the other callers.
        LoadedVposLibrary library(run_.libraryPath, "vpos-send");
        if (run_.budget) library.SetBudget(*run_.budget);
        library.Load();
        // One byte past kResponseBytes, zeroed before each call so that no byte of an earlier
        // answer is read and a short answer shows zeros to the two-byte kind check.
        std::vector<char> response(size_t(kResponseBytes) + 1);
        for (;;) {
            Clock::time_point due;
            bool counted = false;
            const int64_t index = Claim(&due, &counted);
            // A claimed request is dropped if the stop comes during the wait. Past it, waiting_
            // counts callers free to take a request; when this caller was the last, the open model
            // adds one, which Spawn refuses at the cap.
            if (index < 0 || !WaitUntil(due)) break;
            // Nobody left to take the next due request: one more caller.
            if (--waiting_ == 0 && open_) Spawn();
            // Requests cycle by index: with three requests, index 7 sends the second.
            const LoadRequest &request = run_.requests[size_t(index) % run_.requests.size()];
            const auto started = Clock::now();
            if (counted) {
                std::lock_guard lock(tally->mutex);
                ++tally->sent;
            }
            std::fill(response.begin(), response.end(), '\0');
            const int32_t rv = library.DorvVirtualPosS(request.ip.c_str(), request.port,
                                                       request.request.c_str(), response.data());
            const auto ended = Clock::now();
            ++waiting_;
            // Warm-up calls are made but leave no trace in the tally or the requests file.
            if (!counted) continue;
            Note(tally, request, due, started, ended, rv, response);
        }
        // Balances the waiting_ increment from Spawn or the last call; finished is set last, so
        // Join treats a caller as done only after its counters are settled.
        --waiting_;
        --running_;
        finished->store(true);
    }

    void Note(CallerTally *tally, const LoadRequest &request, Clock::time_point due,
              Clock::time_point started, Clock::time_point ended, int32_t rv,
              const std::vector<char> &response)
    {
        // Counted from when the request was due: a caller that got to it
        // late does not hide the wait.
        const auto latency = std::chrono::duration_cast<std::chrono::nanoseconds>(ended - due);
        // A start more than kLateAfterMs after due counts as late; in the closed model due is the
        // claim time, so only the gap before the call can make one late.
        const bool late = started - due > std::chrono::milliseconds(kLateAfterMs);
        std::string code;
        // A positive return shorter than offset plus four, or a code with a non-digit, is filed
        // under kNoResultCode; a return below 1 leaves the code empty and is filed by return value
        // instead.
        if (rv >= kResultOffset + kResultLength) {
            code.assign(response.data() + kResultOffset, kResultLength);
            const bool digits =
                std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!digits) code = kNoResultCode;
        } else if (rv >= 1) {
            code = kNoResultCode;
        }
        // A frame of another kind is no answer to this one, whatever code it holds.
        const bool kindsAnswer =
            rv >= 2 && std::string_view(response.data(), 2) == request.answerCode;
        // The return value is clamped into int16_t before Met; the code is offered only for the
        // kind's own frame holding four digits.
        const bool expected =
            request.expect.Met(int16_t(std::clamp(rv, -32768, 32767)),
                               kindsAnswer && code != kNoResultCode ? std::optional(code)
                                                                    : std::nullopt);
        std::string_view error;
        // The error word: the library's failure word for a return below 1, kWrongAnswer for
        // another kind's frame, and otherwise kUnexpectedCode.
        if (!expected)
            error = rv < 1          ? FailureWordOf(rv).word
                    : !kindsAnswer ? kWrongAnswer
                                   : kUnexpectedCode;
        {
            std::lock_guard lock(tally->mutex);
            ++tally->finished;
            if (late) ++tally->late;
            tally->worstLag = std::max(tally->worstLag, started - due);
            if (rv >= 1)
                ++tally->results[code];
            else
                ++tally->failures[rv];
            if (expected) {
                // Only the expected answer says how fast the agent answers.
                ++tally->answered;
                // Latency is clamped at 0 before the conversion to unsigned.
                tally->latency.Record(uint64_t(std::max<int64_t>(latency.count(), 0)));
            } else {
                ++tally->errors;
                ++tally->errorKinds[std::string(error)];
            }
            tally->lastEnd = std::max(tally->lastEnd, ended);
        }
        // The unlocked test only skips the formatting when there is no file; the file is checked
        // again under the lock because CloseRequestsFile may close it while calls are out.
        if (!requestsOut_) return;
        auto ms = [this](Clock::time_point t) {
            return std::chrono::duration<double, std::milli>(t - start_).count();
        };
        // result is the quoted code, or JSON null when the library returned below 1; every time is
        // in ms since start_.
        const std::string result = rv >= 1 ? "\"" + code + "\"" : "null";
        std::lock_guard lock(requestsMutex_);
        if (requestsOut_)
            std::fprintf(requestsOut_,
                         "{\"due_ms\":%.3f,\"start_ms\":%.3f,\"latency_ms\":%.3f,\"return\":%d,"
                         "\"result\":%s}\n",
                         ms(due), ms(started), double(latency.count()) / 1e6, int(rv),
                         result.c_str());
    }

    const LoadRun &run_;
    bool open_ = false;
    double interval_ = 0;  // ns between due times
    // The first index that is measured in the open model.
    int64_t warmupRequests_ = 0;
    // The largest due offset in ns that Claim will schedule.
    double horizonNs_ = 0;
    Clock::time_point start_;
    Clock::time_point warmupEnd_;
    std::optional<Clock::time_point> measureEnd_;
    std::atomic<bool> stop_{false};
    // Read only after stop_ is seen set.
    std::atomic<Clock::time_point> stopTime_{};
    // Shared next request index, taken by Claim.
    std::atomic<int64_t> next_{0};
    // Measured claims so far, used only by the closed model's --count.
    std::atomic<int64_t> counted_{0};
    // Callers free to take a request; the open model adds a caller when it falls to 0.
    std::atomic<int> waiting_{0};
    std::atomic<int> running_{0};

    // Guards limit_, callers_, callerNote_ and the three deques; joined_ is used only by the
    // thread calling Join.
    std::mutex spawnMutex_;
    int limit_ = 0;
    int callers_ = 0;
    std::string callerNote_;
    // Deques: a caller's tally and thread stay where they are while others are added.
    std::deque<CallerTally> tallies_;
    std::deque<std::unique_ptr<std::atomic<bool>>> finished_;
    std::deque<std::thread> threads_;
    size_t joined_ = 0;

    std::mutex requestsMutex_;
    // Guarded by requestsMutex_, and null once closed.
    std::FILE *requestsOut_ = nullptr;
};

}  // namespace

LoadSummary RunLoad(const LoadRun &run, bool *abandoned, std::string *error)
{
    *abandoned = false;
    // Left behind on purpose when calls are still out at the end: they
    // write into it until the process exits.
    auto runner = std::make_unique<Runner>(run);
    // A failed Start returns an empty summary with *error set and nothing sent.
    if (!runner->Start(error)) return {};
    auto lastProgress = Clock::now();
    uint64_t lastFinished = 0;
    while (!runner->Done()) {
        if (run.interrupted && run.interrupted->load()) {
            runner->Stop();
            break;
        }
        // Polled every 50 ms; an interrupt is seen within that time and passed on as Stop, which
        // callers notice within a 20 ms wait step or after their current call.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto now = Clock::now();
        if (run.progress && now - lastProgress >= std::chrono::seconds(1)) {
            const LoadSummary sofar = runner->Snapshot();
            const double interval = std::chrono::duration<double>(now - lastProgress).count();
            // The rate of the last interval, not of the whole run: 240 calls finished over 1.2 s
            // shows 200/s.
            const double rate = double(sofar.finished - lastFinished) / interval;
            lastFinished = sofar.finished;
            lastProgress = now;
            run.progress(sofar, runner->Elapsed(), rate);
        }
    }
    // Calls out when Ctrl+C came get a moment to return; the library's own
    // time-outs could hold them for a minute.
    const bool joined = runner->Join(Clock::now() + std::chrono::seconds(2));
    // Taken after the grace period, so calls that returned during it are counted; the file is
    // closed before the Runner may be let go, so nothing more is written to it.
    LoadSummary summary = runner->Snapshot();
    runner->CloseRequestsFile();
    if (!joined) {
        *abandoned = true;
        runner.release();
    }
    return summary;
}

std::string ProgressLine(const LoadSummary &sofar, double elapsedSeconds, double intervalRate)
{
    // p99 is converted from nanoseconds to ms.
    return Format("%1 s  sent %2  rate %3/s  p99 %4 ms  errors %5",
                  {Number(elapsedSeconds, 1), std::to_string(sofar.sent), Number(intervalRate, 1),
                   Number(double(sofar.latency.Percentile(99)) / 1e6),
                   std::to_string(sofar.errors)});
}

namespace {

struct PercentileColumn {
    const char *json;   // key in latency_ms
    const char *label;  // in the table
    double p;           // -1 min, 101 max
};
// -1 and 101 lie outside 0..100, so LatencyMs reads the exact Min and Max for them instead of a
// percentile.
constexpr PercentileColumn kPercentiles[] = {
    {"min", "min", -1}, {"p50", "p50", 50},      {"p90", "p90", 90},
    {"p99", "p99", 99}, {"p999", "p99.9", 99.9}, {"max", "max", 101},
};

double LatencyMs(const LatencyHistogram &h, double p)
{
    const uint64_t ns = p < 0 ? h.Min() : p > 100 ? h.Max() : h.Percentile(p);
    return double(ns) / 1e6;
}

std::string Model(const LoadSummary &s)
{
    // A whole rate is shown without decimals, 200 as "200", and any other with two, 12.5 as
    // "12.50".
    if (s.open)
        return Format("open model at %1/s, up to %2 callers (%3 used)",
                      {Number(s.rate, s.rate == std::floor(s.rate) ? 0 : 2),
                       std::to_string(s.callerLimit), std::to_string(s.callersUsed)});
    return Format("closed model, %1 callers", {std::to_string(s.callersUsed)});
}

std::string Row(std::string_view label, std::string_view value)
{
    return Aligned(label, -14) + ' ' + std::string(value) + '\n';
}

double Rounded(double value, double scale)
{
    // Rounded(1.23456, 1000) is 1.235.
    return std::round(value * scale) / scale;
}

}  // namespace

// 9.0e15 stays below 2^53, where every integer is exact in a double, so the conversion loses
// nothing: 200.0 becomes 200 while 12.5 stays 12.5.
nlohmann::json JsonNumber(double value)
{
    // Whole values as integers, as a JSON reader written for integers expects.
    if (std::isfinite(value) && value == std::floor(value) && std::abs(value) < 9.0e15)
        return int64_t(value);
    return value;
}

namespace {

// What an error's word means, for the table.
std::string ErrorMeaning(std::string_view word)
{
    if (word == kWrongAnswer) return "not the kind's answer";
    if (word == kUnexpectedCode) return "not the expected answer";
    for (const FailureWord &failure : FailureWords())
        if (failure.word == word) return std::string(failure.summary);
    // A word not otherwise known stands for itself.
    return std::string(word);
}

}  // namespace

std::string FormatLoadTable(const LoadSummary &s)
{
    std::string out = Format("%1: %2, %3 s measured after %4 s warm-up%5\n",
                             {s.what, Model(s), Number(s.seconds), Number(s.warmupSeconds, 1),
                              s.interrupted ? " (stopped early)" : ""});
    if (!s.callerNote.empty()) out += Row("callers", s.callerNote);
    // sent and finished count only measured calls, so their difference is what was still out at
    // the end.
    out += Row("requests", Format("%1 sent, %2 returned, %3 still out; %4 with the expected answer",
                                  {std::to_string(s.sent), std::to_string(s.finished),
                                   std::to_string(s.sent - s.finished),
                                   std::to_string(s.answered)}));
    out += Row("throughput", Number(s.Throughput(), 1) + "/s (expected answers)");
    if (s.open)
        out += Row("late starts",
                   Format("%1 (started over %2 ms after due; latency counts from due)",
                          {std::to_string(s.late), std::to_string(kLateAfterMs)}));
    out += Row("errors", Format("%1 (%2 %; every call without the expected answer)",
                                {std::to_string(s.errors), Number(s.ErrorPercent())}));
    // One line per error word, in the map's sorted order.
    for (const auto &[word, n] : s.errorKinds)
        out += "  " + Aligned(word, -20) + " " + Aligned(std::to_string(n), 8) + "  " +
               ErrorMeaning(word) + '\n';
    std::string labels;
    std::string values;
    for (const PercentileColumn &c : kPercentiles) {
        labels += Aligned(c.label, 10);
        values += Aligned(Number(LatencyMs(s.latency, c.p)), 10);
    }
    out += Row("", labels) + Row("latency ms", values);
    for (const auto &[code, n] : s.results) out += Row("result " + code, std::to_string(n));
    for (const auto &[rv, n] : s.failures)
        out += Row("return " + std::to_string(rv),
                   std::to_string(n) + "  " + std::string(FailureWordOf(rv).summary));
    return out;
}

nlohmann::json LoadJson(const LoadSummary &s)
{
    nlohmann::json latency = nlohmann::json::object();
    for (const PercentileColumn &c : kPercentiles)
        latency[c.json] = JsonNumber(Rounded(LatencyMs(s.latency, c.p), 1000));
    nlohmann::json results = nlohmann::json::object();
    for (const auto &[code, n] : s.results) results[code] = n;
    nlohmann::json failures = nlohmann::json::object();
    for (const auto &[rv, n] : s.failures) failures[std::to_string(rv)] = n;
    nlohmann::json errorKinds = nlohmann::json::object();
    for (const auto &[word, n] : s.errorKinds) errorKinds[word] = n;
    nlohmann::json object{
        {"what", s.what},
        {"model", s.open ? "open" : "closed"},
        {"callers", s.callersUsed},
        {"seconds", JsonNumber(Rounded(s.seconds, 1000))},
        {"sent", s.sent},
        {"returned", s.finished},
        {"answered", s.answered},
        {"throughput", JsonNumber(Rounded(s.Throughput(), 100))},
        {"latency_ms", latency},
        {"results", results},
        {"failures", failures},
        {"errors", s.errors},
        {"error_kinds", errorKinds},
        {"error_rate", JsonNumber(Rounded(s.ErrorPercent(), 1000))},
        {"late", s.late},
        {"interrupted", s.interrupted},
    };
    // rate, worst_lag_ms and behind_schedule appear only in the open model, since the closed one
    // has no schedule.
    if (s.open) {
        object["rate"] = JsonNumber(s.rate);
        object["worst_lag_ms"] = JsonNumber(Rounded(s.worstLagMs, 1000));
        object["behind_schedule"] = s.BehindMs().has_value();
    }
    if (!s.callerNote.empty()) object["callers_note"] = s.callerNote;
    return object;
}

std::vector<ThresholdCheck> CheckThresholds(const LoadOptions &o, const LoadSummary &s)
{
    std::vector<ThresholdCheck> checks;
    // An unset threshold option adds no check, so the list holds only the thresholds asked for.
    if (o.maxP99Ms) {
        const double p99 = LatencyMs(s.latency, 99);
        // No expected answer says nothing about latency: that is a miss.
        const bool measured = s.answered > 0;
        checks.push_back({"p99 <= " + General(*o.maxP99Ms, 12) + " ms",
                          measured && p99 <= *o.maxP99Ms,
                          measured ? "p99 " + Number(p99) + " ms" : "no expected answer",
                          "max-p99-ms", *o.maxP99Ms,
                          measured ? std::optional(Rounded(p99, 1000)) : std::nullopt});
    }
    if (o.maxErrorPercent) {
        // With nothing returned the rate is shown as 100 % and the check fails, with no measured
        // value.
        const double percent = s.finished ? s.ErrorPercent() : 100;
        checks.push_back({"error rate <= " + General(*o.maxErrorPercent, 12) + " %",
                          s.finished > 0 && percent <= *o.maxErrorPercent,
                          Format("error rate %1 % (%2 of %3)",
                                 {Number(percent), std::to_string(s.errors),
                                  std::to_string(s.finished)}),
                          "max-error-rate", *o.maxErrorPercent,
                          s.finished ? std::optional(Rounded(percent, 1000)) : std::nullopt});
    }
    // Unlike the other two, min-rate always reports the measured throughput.
    if (o.minRate)
        checks.push_back({"throughput >= " + General(*o.minRate, 12) + "/s",
                          s.Throughput() >= *o.minRate,
                          "throughput " + Number(s.Throughput()) + "/s", "min-rate", *o.minRate,
                          Rounded(s.Throughput(), 100)});
    return checks;
}

nlohmann::json ThresholdsJson(const std::vector<ThresholdCheck> &checks)
{
    nlohmann::json list = nlohmann::json::array();
    // got becomes JSON null when nothing was measured; whole limits and values become integers
    // through JsonNumber.
    for (const ThresholdCheck &check : checks)
        list.push_back({{"name", check.option},
                        {"limit", JsonNumber(check.limit)},
                        {"got", check.got ? JsonNumber(*check.got) : nlohmann::json()},
                        {"passed", check.passed}});
    return list;
}

}  // namespace vpos::cli
