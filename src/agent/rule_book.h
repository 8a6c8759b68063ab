// The rules in force and every way of changing them. Each change is one
// operation: its rules are parsed off the serving loop by one worker, then
// it is posted to the loop, which alone applies it. A poster that stops
// waiting cancels it, and the two agree atomically whether it ran.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent_core.h"
#include "log_sink.h"
#include "loop_inbox.h"
#include "scenario.h"

namespace vagent {

// Where the rules in force came from. Rules from PUT /scenario stay until
// DELETE /scenario, POST /reload or SIGHUP: saving the file does not
// replace them. The file watch follows the file only while its rules are
// in force.
enum class RuleSource { None, File, Put };
std::string_view SourceName(RuleSource source);  // "none", "file", "put"

class RuleChange {
  public:
    enum class Kind {
        UseFile,  // read the --scenario file
        UseText,  // rules from PUT /scenario
        Drop,     // no rules
        Reset,    // forget approvals, balances, scenario states and counts
    };
    enum class Outcome { Waiting, Applied, Refused, Cancelled };

    RuleChange(Kind kind, std::string origin) : kind(kind), origin(std::move(origin)) {}

    const Kind kind;
    const std::string origin;  // who asked: "SIGHUP", "POST /reload", ...
    std::string text;          // UseText: the rules' JSON

    // Filled by the parser: the rules or why there are none, and the
    // file's stamp as it was read.
    std::optional<Scenario> rules;
    std::vector<ScenarioError> errors;
    std::string stamp;

    // The loop takes it or its poster cancels it: whoever is first.
    bool Claim() { return !claimed_.exchange(true); }

    // Set once it ran, under RuleChanges' lock.
    Outcome outcome = Outcome::Waiting;
    std::size_t rulesInForce = 0;
    bool parsed = false;

  private:
    std::atomic<bool> claimed_{false};
};

// Parses off the loop, posts to the loop, and tells waiting posters the
// outcome. Lives longer than the server and the control interface.
class RuleChanges {
  public:
    RuleChanges(LoopInbox &inbox, std::string scenarioPath);
    ~RuleChanges();
    RuleChanges(const RuleChanges &) = delete;
    RuleChanges &operator=(const RuleChanges &) = delete;

    const std::string &path() const { return path_; }

    // Queues a change: parsed first when it carries rules, then posted.
    std::shared_ptr<RuleChange> Submit(RuleChange::Kind kind, std::string origin,
                                       std::string text = {});
    // Until it ran, was refused or the deadline passed; then it is
    // cancelled unless the loop has taken it, whose outcome is waited for.
    RuleChange::Outcome Await(RuleChange &change, std::chrono::steady_clock::time_point deadline);
    // Until its rules are parsed (at start, before the loop runs).
    void AwaitParsed(RuleChange &change);
    // On the loop, after applying it.
    void Finish(RuleChange &change, RuleChange::Outcome outcome, std::size_t rulesInForce);
    // No more parsing or posting; every waiter is answered.
    void Stop();

  private:
    struct Shared;
    void Post(const std::shared_ptr<RuleChange> &change);
    void Work();

    LoopInbox &inbox_;
    const std::string path_;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

// The rules in force, on the serving loop only.
class RuleBook {
  public:
    RuleBook(RuleChanges &changes, LogSink &log) : changes_(changes), log_(log) {}
    ~RuleBook();

    Scenario *scenario() { return scenario_ ? &*scenario_ : nullptr; }
    const Scenario *scenario() const { return scenario_ ? &*scenario_ : nullptr; }
    RuleSource source() const { return source_; }
    std::size_t size() const { return scenario_ ? scenario_->size() : 0; }

    // Applies a change that its poster has not cancelled.
    void Apply(RuleChange &change, AgentState &state);
    // SIGHUP: rereads the file; one more after a read in progress.
    void Reread(const std::string &why);
    // Looks at the file now and then; rereads it once it changed and stayed
    // the same for a look. Returns when to look next.
    std::chrono::steady_clock::time_point Watch(std::chrono::steady_clock::time_point now);

  private:
    void Swap(std::optional<Scenario> rules, RuleSource source);

    RuleChanges &changes_;
    LogSink &log_;
    std::optional<Scenario> scenario_;
    RuleSource source_ = RuleSource::None;
    // The file as last read, and as the watch last saw it.
    std::string fileStamp_;
    std::string seen_;
    std::chrono::steady_clock::time_point nextLook_{};
    bool reading_ = false;    // a read for SIGHUP or the watch is under way
    std::shared_ptr<RuleChange> reread_;
    bool readAgain_ = false;  // asked for during it
    // Frees replaced rules, as freeing a big file's rules takes a while too.
    std::thread retiring_;
};

}  // namespace vagent
