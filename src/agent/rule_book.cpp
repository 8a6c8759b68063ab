/*
 * Parses scenario rules on a worker thread and hands each result to the serving loop through its
 * inbox, where RuleBook applies it. A poster submits a change, then waits with Await or
 * AwaitParsed; the worker, the loop and the poster meet on one mutex and one outcome condition
 * variable. Claim decides whether the loop applies a change or its poster cancels it. On the loop,
 * RuleBook swaps the scenario in force, frees the old one on a separate thread, polls the file
 * stamp, and folds reload requests made during a read into a single extra read.
 */
#include "rule_book.h"

#include <ranges>

#include "file_stamp.h"
#include "server.h"

namespace vagent {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Any value the switch does not return for, None included, reads as "none".
std::string_view SourceName(RuleSource source)
{
    switch (source) {
        case RuleSource::File:
            return "file";
        case RuleSource::Put:
            return "put";
        case RuleSource::None:
            break;
    }
    return "none";
}

// --- parsing off the loop ----------------------------------------------------

// What the worker and the posters share; the worker may outlive the owner
// when a stop comes during a long parse, so it holds this and nothing else.
struct RuleChanges::Shared {
    std::mutex mutex;
    std::condition_variable wake;     // the worker: work or stop
    std::condition_variable outcome;  // posters: an outcome or stop
    std::deque<std::shared_ptr<RuleChange>> queue;
    bool stopped = false;
    // Raw pointers: the worker touches owner only under the mutex while stopped is false, and Stop
    // sets stopped under that mutex before the owner goes.
    LoopInbox *inbox = nullptr;
    RuleChanges *owner = nullptr;
    std::string path;
};

RuleChanges::RuleChanges(LoopInbox &inbox, std::string scenarioPath)
    : inbox_(inbox), path_(std::move(scenarioPath)), shared_(std::make_shared<Shared>())
{
    shared_->inbox = &inbox_;
    shared_->owner = this;
    shared_->path = path_;
    // The lambda holds its own copy of shared, so Shared outlives a detached worker.
    worker_ = std::thread([shared = shared_] {
        for (;;) {
            std::shared_ptr<RuleChange> change;
            {
                std::unique_lock lock(shared->mutex);
                shared->wake.wait(lock, [&] { return shared->stopped || !shared->queue.empty(); });
                if (shared->stopped) return;
                change = std::move(shared->queue.front());
                shared->queue.pop_front();
            }
            // The one place rules are parsed, whoever asked.
            try {
                if (change->kind == RuleChange::Kind::UseFile) {
                    // The stamp is taken before the load, so a write made during the load leaves a
                    // newer stamp for the watch to find.
                    change->stamp = vpos::platform::FileStamp(shared->path);
                    change->rules = LoadScenarioFile(shared->path, &change->errors);
                } else {
                    change->rules = Scenario::Parse(change->text, &change->errors);
                    // Swapping with an empty string releases the text's storage once it is parsed.
                    std::string().swap(change->text);
                }
            } catch (const std::exception &e) {
                change->rules.reset();
                change->errors.push_back({0, 0, e.what()});
            }
            const std::lock_guard lock(shared->mutex);
            // After a stop the owner may be gone, so the change is neither marked parsed nor
            // posted; its waiters wake on stopped.
            if (shared->stopped) return;
            change->parsed = true;
            shared->outcome.notify_all();
            // Post is called with the lock held, as it requires.
            shared->owner->Post(change);
        }
    });
}

RuleChanges::~RuleChanges()
{
    Stop();
    // A parse still under way ends on its own: a stop does not wait for it.
    if (worker_.joinable()) worker_.detach();
}

std::shared_ptr<RuleChange> RuleChanges::Submit(RuleChange::Kind kind, std::string origin,
                                                std::string text)
{
    auto change = std::make_shared<RuleChange>(kind, std::move(origin));
    change->text = std::move(text);
    // Drop and Reset need no parse and go straight to the loop.
    const bool parse = kind == RuleChange::Kind::UseFile || kind == RuleChange::Kind::UseText;
    const std::lock_guard lock(shared_->mutex);
    if (shared_->stopped) {
        change->Claim();
        change->outcome = RuleChange::Outcome::Cancelled;
        return change;
    }
    if (parse) {
        shared_->queue.push_back(change);
        shared_->wake.notify_one();
    } else {
        change->parsed = true;
        Post(change);
    }
    return change;
}

// Under the shared lock.
void RuleChanges::Post(const std::shared_ptr<RuleChange> &change)
{
    // Runs on the loop; whichever side claims the change first decides it, so an Await that
    // already cancelled makes this a no-op.
    const bool posted = inbox_.Post([this, change](Server &server) {
        if (!change->Claim()) return;  // its poster gave up: it never runs
        server.Apply(*change);
    });
    // When the inbox takes nothing, the change is cancelled unless the loop or a poster has
    // already claimed it.
    if (!posted && change->Claim()) change->outcome = RuleChange::Outcome::Cancelled;
    shared_->outcome.notify_all();
}

void RuleChanges::Finish(RuleChange &change, RuleChange::Outcome outcome, std::size_t rulesInForce)
{
    // Set under the mutex so Await's predicate sees the outcome together with the wake.
    const std::lock_guard lock(shared_->mutex);
    change.outcome = outcome;
    change.rulesInForce = rulesInForce;
    shared_->outcome.notify_all();
}

RuleChange::Outcome RuleChanges::Await(RuleChange &change, Clock::time_point deadline)
{
    std::unique_lock lock(shared_->mutex);
    const auto decided = [&] {
        return shared_->stopped || change.outcome != RuleChange::Outcome::Waiting;
    };
    shared_->outcome.wait_until(lock, deadline, decided);
    if (change.outcome != RuleChange::Outcome::Waiting) return change.outcome;
    // Claim succeeds only if the loop's task has not claimed it yet; that task then returns
    // without applying.
    if (change.Claim()) {
        change.outcome = RuleChange::Outcome::Cancelled;
        return change.outcome;
    }
    // The loop has taken it and applies it within the round: its outcome
    // is moments away, unless the loop stops first.
    shared_->outcome.wait_for(lock, std::chrono::seconds(5), [&] {
        return change.outcome != RuleChange::Outcome::Waiting;
    });
    return change.outcome == RuleChange::Outcome::Waiting ? RuleChange::Outcome::Applied
                                                          : change.outcome;
}

void RuleChanges::AwaitParsed(RuleChange &change)
{
    std::unique_lock lock(shared_->mutex);
    // No deadline: this returns only once the change is parsed or the worker is stopped.
    shared_->outcome.wait(lock, [&] { return shared_->stopped || change.parsed; });
}

void RuleChanges::Stop()
{
    const std::lock_guard lock(shared_->mutex);
    shared_->stopped = true;
    // Queued changes are dropped unparsed; their posters' Await sees stopped, claims them and
    // reports Cancelled.
    shared_->queue.clear();
    shared_->wake.notify_all();
    shared_->outcome.notify_all();
}

// --- the book, on the loop -----------------------------------------------------

RuleBook::~RuleBook()
{
    // Waits for the last retired scenario to be freed before the book goes.
    if (retiring_.joinable()) retiring_.join();
}

void RuleBook::Swap(std::optional<Scenario> rules, RuleSource source)
{
    std::optional<Scenario> old = std::move(scenario_);
    scenario_ = std::move(rules);
    // With no rules, the source is None whatever was passed.
    source_ = scenario_ ? source : RuleSource::None;
    if (!old) return;
    // One retiring thread at a time: Swap may wait here for the previous scenario to finish
    // freeing.
    if (retiring_.joinable()) retiring_.join();
    try {
        retiring_ = std::thread([old = std::move(old)]() mutable { old.reset(); });
    } catch (const std::system_error &) {
        // No thread to be had: freed here, as it was moved into nothing.
    }
}

void RuleBook::Apply(RuleChange &change, AgentState &state)
{
    using Kind = RuleChange::Kind;
    using Outcome = RuleChange::Outcome;
    Outcome outcome = Outcome::Applied;
    switch (change.kind) {
        case Kind::UseFile:
        case Kind::UseText: {
            const bool file = change.kind == Kind::UseFile;
            // Recorded even when the parse fails, so the watch does not read the same broken file
            // again until it changes.
            if (file) fileStamp_ = seen_ = change.stamp;
            if (!change.rules) {
                outcome = Outcome::Refused;
                // A refused text logs nothing here; its errors stay on the change for its poster.
                if (!file) break;
                log_.Line(change.origin == "start" ? "scenario not loaded:"
                                                   : "scenario not reloaded, the rules in force stay:");
                // FormatErrors' text is logged line by line, with empty pieces skipped.
                for (const auto &line :
                     FormatErrors(changes_.path(), change.errors) | std::views::split('\n'))
                    if (!line.empty()) log_.Line(std::string(line.begin(), line.end()));
                break;
            }
            // Taken before the rules are moved into Swap.
            const std::size_t n = change.rules->size();
            Swap(std::move(change.rules), file ? RuleSource::File : RuleSource::Put);
            const std::string rules = std::to_string(n) + " rules from ";
            if (change.origin == "start")
                log_.Line("scenario: " + rules + changes_.path());
            else if (file)
                log_.Line("scenario reloaded: " + rules + changes_.path() + " (" + change.origin + ")");
            else
                log_.Line("scenario replaced: " + rules + change.origin);
            // The warnings of rules now in force, as --check prints them.
            if (file)
                for (const auto &line :
                     FormatErrors(changes_.path(), change.errors) | std::views::split('\n'))
                    if (!line.empty()) log_.Line(std::string(line.begin(), line.end()));
            break;
        }
        case Kind::Drop:
            Swap(std::nullopt, RuleSource::None);
            log_.Line("scenario dropped by " + change.origin);
            break;
        case Kind::Reset:
            // Reset clears agent state as well as any scenario's own state.
            state = AgentState{};
            if (scenario_) scenario_->Reset();
            log_.Line("approvals, balances and scenario states cleared");
            break;
    }
    // Must follow the swap, so rulesInForce counts the rules now in force.
    changes_.Finish(change, outcome, size());
    // Only the read started by Reread clears reading_; a reload asked for meanwhile then starts,
    // with SIGHUP as its origin.
    if (&change == reread_.get()) {
        reread_.reset();
        reading_ = false;
        if (readAgain_) {
            readAgain_ = false;
            Reread("");
        }
    }
}

void RuleBook::Reread(const std::string &why)
{
    // With no scenario path, neither SIGHUP nor the watch can reload anything.
    if (changes_.path().empty()) {
        log_.Line("SIGHUP: no scenario file to reload");
        return;
    }
    // Any number of requests during a read give one more read; only the first of them is logged.
    if (reading_) {
        // Asked during a read: one more, which reads the file as it is by then.
        if (!readAgain_) log_.Line(why + " during a reload: reloading once more after it");
        readAgain_ = true;
        return;
    }
    reading_ = true;
    log_.Line("reloading " + changes_.path());
    // Kept so Apply can recognise this change as the read in progress.
    reread_ = changes_.Submit(RuleChange::Kind::UseFile, why.empty() ? "SIGHUP" : why);
}

Clock::time_point RuleBook::Watch(Clock::time_point now)
{
    // A quarter second between looks: a save is read within half a second
    // of its last write.
    constexpr auto kLook = milliseconds(250);
    // No file to watch: the loop never needs to wake for it.
    if (changes_.path().empty()) return Clock::time_point::max();
    if (now < nextLook_) return nextLook_;
    nextLook_ = now + kLook;
    const std::string stamp = vpos::platform::FileStamp(changes_.path());
    // Settled means two looks in a row saw the same stamp; a file still being written differs
    // between looks and waits for the next.
    const bool settled = stamp == seen_;
    seen_ = stamp;
    // An empty stamp is never read, and a stamp already in force or already noted is skipped.
    if (stamp.empty() || stamp == fileStamp_ || !settled) return nextLook_;
    if (source_ != RuleSource::File) {
        // Rules from PUT, or none after DELETE: the file is not in force.
        fileStamp_ = stamp;
        log_.Line("scenario file changed: " + changes_.path() + "; not read, the rules in force "
                  "came from " + (source_ == RuleSource::Put ? "PUT /scenario" : "DELETE /scenario") +
                  " (POST /reload or SIGHUP reads it)");
        return nextLook_;
    }
    log_.Line("scenario file changed: " + changes_.path());
    // Set before Reread, so the next looks skip this stamp even while the read is still queued.
    fileStamp_ = stamp;
    Reread("the file watch");
    return nextLook_;
}

}  // namespace vagent
