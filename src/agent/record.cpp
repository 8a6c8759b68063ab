#include "record.h"

#include <re2/re2.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent_core.h"
#include "files.h"
#include "cp949.h"
#include "families.h"
#include "frame.h"

namespace vagent {

namespace {

using json = nlohmann::ordered_json;

std::string Dump(const json &value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A request field as a rule compares it: trailing blanks dropped, decoded
// from CP949 (bytes that are not CP949 stay as they came, and fail the
// probe below).
std::string FieldText(std::string_view bytes)
{
    while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
    return vpos::Cp949ToUtf8Strict(bytes).value_or(std::string(bytes));
}

// Whether a rule reads as `--check` reads it and matches the request:
// the scenario code itself decides, so a recorded rule is one it takes.
bool Holds(const json &rule, std::string_view body)
{
    std::vector<ScenarioError> errors;
    auto scenario = Scenario::Parse(Dump(json{{"rules", json::array({rule})}}), &errors);
    return scenario && scenario->Match(body) != nullptr;
}

json Probe(const json &match, const json &reply = json::object())
{
    return {{"name", "probe"}, {"match", match}, {"reply", reply}};
}

// The longest delay a reply may hold.
constexpr int kMostDelayMs = 3600000;

}  // namespace

bool ParseRecordMatch(std::string_view list, std::vector<std::string> *ids, std::string *error)
{
    ids->clear();
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string id(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        bool known = false;
        for (const vpos::Family *family : vpos::Families())
            for (const vpos::Kind &kind : family->kinds)
                known = known || static_cast<bool>(vpos::FindField(kind.request, id));
        if (!known) {
            *error = "--record-match: no request has a field \"" + id +
                     "\" (vpos-send --list KIND shows a kind's fields)";
            return false;
        }
        if (std::find(ids->begin(), ids->end(), id) == ids->end()) ids->push_back(id);
    }
    if (ids->empty()) {
        *error = "--record-match takes field ids: txcode,terminal,amount,...";
        return false;
    }
    return true;
}

// One distinct request, and its answers in turn: a run per answer that
// came back the same, one after another.
struct RecordBook::Group {
    struct Run {
        std::string answer;  // the reply without its delay: runs differ by it
        json reply;
        std::string name;
        std::int64_t count = 0;
    };
    json match;
    std::vector<Run> runs;
};

RecordBook::RecordBook(RecordOptions options) : options_(std::move(options)) {}
RecordBook::~RecordBook() = default;
RecordBook::RecordBook(RecordBook &&) noexcept = default;

void RecordBook::Add(const RecordedExchange &x, std::vector<std::string> *notes)
{
    const std::string_view body = x.body;
    const auto codeOf = [](std::string_view bytes) {
        return vpos::FindField(vpos::kCommonRequestHeader, vpos::kTransactionCodeField.id).In(bytes);
    };
    const std::string_view code = codeOf(body);
    const vpos::Kind *kind = vpos::FindKindByTransactionCode(code);
    if (!kind) {
        notes->push_back("record: not kept: no kind has the transaction code " + QuotedField(code));
        return;
    }
    ++exchanges_;

    // The match: each chosen field as the request carries it, in the
    // kind's order; a value a rule cannot hold as text (a zero-filled field
    // that is not digits, a list value no entry sends) as an anchored
    // pattern of its exact text.
    const std::string txcode(vpos::kTransactionCodeField.id);
    json match = {{txcode, std::string(code)}};
    std::string key = std::string(code);
    for (const auto &field : kind->request) {
        const std::string id(field.id);
        if (id == txcode) continue;
        const bool chosen = options_.match.empty()
                                ? !field.todayInCancel
                                : std::find(options_.match.begin(), options_.match.end(), id) !=
                                      options_.match.end();
        if (!chosen) continue;
        const std::string text = FieldText(vpos::FindField(kind->request, id).In(body));
        json value = text;
        if (!Holds(Probe({{txcode, std::string(code)}, {id, value}}), body)) {
            value = {{"regex", "^" + RE2::QuoteMeta(text) + "$"}};
            if (!Holds(Probe({{txcode, std::string(code)}, {id, value}}), body)) {
                notes->push_back("record: " + std::string(kind->name) + ": field " + id + " " +
                                 QuotedField(text) + " cannot be written as a match; left out");
                continue;
            }
        }
        key += '\x1f' + id + '\x1f' + Dump(value);
        match[id] = std::move(value);
    }

    // The reply: the answer's bytes, or the fault the client was answered with.
    std::string terminal = FieldText(vpos::FindField(vpos::kCommonRequestHeader,
                                                     vpos::kTerminalField.id)
                                         .In(body));
    if (terminal.empty()) terminal = "(blank terminal)";
    std::string what;
    json reply = json::object();
    if (x.fault == Fault::None) {
        reply["frame_hex"] = HexOf(x.frame);
        const std::string_view answer =
            std::string_view(x.frame).substr(std::min(x.frame.size(), vpos::frame::kHeaderSize));
        if (!answer.starts_with(kind->responseTransactionCode)) reply["fault"] = "wrong_txcode";
        what = "answered " + FieldText(ResultCodeOf(answer));
        if (!Holds(Probe({{txcode, std::string(code)}}, reply), body)) {
            notes->push_back("record: " + std::string(kind->name) + " " + terminal +
                             ": the answer (" + std::to_string(answer.size()) +
                             " bytes) is no answer of its kind; kept as the fault garbage");
            reply = {{"fault", "garbage"}};
            what = "answered with no answer of its kind";
        }
    } else {
        reply["fault"] = std::string(FaultName(x.fault));
        what = "upstream: " + x.ended;
    }
    const std::string answer = Dump(reply);
    if (options_.timing && x.fault != Fault::Silence && x.ms > 0)
        reply["delay_ms"] = std::min(x.ms, kMostDelayMs);
    std::string name = std::string(kind->name) + " " + terminal + " " + x.arrived.substr(0, 19) +
                       " " + what;

    const auto [at, added] = byRequest_.try_emplace(key, groups_.size());
    Group *group = added ? nullptr : &groups_[at->second];
    if (group && !group->runs.empty() && group->runs.back().answer == answer) {
        ++group->runs.back().count;
        return;
    }
    const std::size_t size = Dump(match).size() + Dump(reply).size() + name.size() + 64;
    if (full_ || rules_ + 1 > kMaxRules || bytes_ + size > kMaxFileBytes - 1024) {
        if (!full_)
            notes->push_back("record: the file holds as many rules as a scenario may; later "
                             "answers are not kept");
        full_ = true;
        if (added) byRequest_.erase(at);
        --exchanges_;
        return;
    }
    if (added) {
        json rule = Probe(match, reply);
        if (!Holds(rule, body)) {
            // The scenario code refuses what was put together: never a file it cannot read.
            notes->push_back("record: not kept: " + name + " does not check");
            byRequest_.erase(at);
            --exchanges_;
            return;
        }
        groups_.push_back({std::move(match), {}});
        group = &groups_.back();
    }
    group->runs.push_back({answer, std::move(reply), std::move(name), 1});
    ++rules_;
    bytes_ += size;
}

std::string RecordBook::Text() const
{
    std::string out = "{\n  \"rules\": [";
    bool first = true;
    for (const Group &group : groups_) {
        for (std::size_t i = 0; i < group.runs.size(); ++i) {
            const Group::Run &run = group.runs[i];
            out += first ? "\n" : ",\n";
            first = false;
            out += "    {\n      \"name\": " + Dump(run.name) + ",\n";
            out += "      \"match\": " + Dump(group.match) + ",\n";
            // The last answer stays: a request asked again gets it again.
            if (i + 1 < group.runs.size()) out += "      \"times\": " + std::to_string(run.count) + ",\n";
            out += "      \"reply\": " + Dump(run.reply) + "\n    }";
        }
    }
    out += first ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

struct Recorder::Shared {
    explicit Shared(RecordOptions options) : path(options.path), book(std::move(options)) {}

    std::mutex mutex;
    std::condition_variable wake;  // the writer: exchanges or the stop
    std::condition_variable idle;  // Stop: the writer is done
    std::deque<RecordedExchange> queue;
    bool stopping = false;
    bool finished = false;
    bool detached = false;  // Stop gave up waiting: no more notes
    std::function<void(const std::string &)> note;
    const std::string path;
    std::string failure;  // the last write's, empty when it was written
    std::size_t rulesWritten = 0;
    std::size_t exchangesWritten = 0;
    std::thread thread;

    // The writer's alone.
    RecordBook book;

    void Write(std::vector<std::string> notes)
    {
        std::string error;
        const bool written = vpos::platform::WriteFileAtomically(path, book.Text(), &error);
        const std::lock_guard lock(mutex);
        if (!written && failure.empty())
            notes.push_back("record: " + error + "; tried again with the next exchange");
        if (written && !failure.empty()) notes.push_back("record: writing " + path + " again");
        failure = written ? std::string() : error;
        if (written) {
            rulesWritten = book.rules();
            exchangesWritten = book.exchanges();
        }
        if (!detached && note)
            for (const auto &line : notes) note(line);
    }

    void Run()
    {
        for (;;) {
            std::deque<RecordedExchange> batch;
            bool again = false;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                if (queue.empty()) {
                    // The stop: a file that could not be written is tried once more.
                    again = !failure.empty();
                    if (!again) {
                        finished = true;
                        idle.notify_all();
                        return;
                    }
                }
                batch.swap(queue);
            }
            // Exchanges that came meanwhile are written together, once.
            std::vector<std::string> notes;
            for (const auto &exchange : batch) book.Add(exchange, &notes);
            Write(std::move(notes));
            if (again) {
                const std::lock_guard lock(mutex);
                finished = true;
                idle.notify_all();
                return;
            }
        }
    }
};

Recorder::Recorder(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::unique_ptr<Recorder> Recorder::Open(RecordOptions options,
                                         std::function<void(const std::string &)> note,
                                         std::string *error)
{
    auto shared = std::make_shared<Shared>(std::move(options));
    if (!vpos::platform::WriteFileAtomically(shared->path, shared->book.Text(), error))
        return nullptr;
    shared->note = std::move(note);
    shared->thread = std::thread([shared] { shared->Run(); });
    return std::unique_ptr<Recorder>(new Recorder(shared));
}

Recorder::~Recorder()
{
    if (shared_->thread.joinable()) Stop(Clock::now() + std::chrono::seconds(1));
}

void Recorder::Add(RecordedExchange exchange)
{
    {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->stopping) return;
        shared_->queue.push_back(std::move(exchange));
    }
    shared_->wake.notify_one();
}

std::string Recorder::Stop(Clock::time_point deadline)
{
    Shared &s = *shared_;
    {
        const std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.wake.notify_one();
    bool finished = false;
    std::string line;
    {
        std::unique_lock lock(s.mutex);
        finished = s.idle.wait_until(lock, deadline, [&] { return s.finished; });
        if (!finished) s.detached = true;
        const std::string held = std::to_string(s.rulesWritten) + " rules from " +
                                 std::to_string(s.exchangesWritten) + " exchanges";
        if (!finished)
            line = "record: " + s.path + " was still being written at the stop; it holds " + held;
        else if (!s.failure.empty())
            line = "record: " + s.failure + "; the file holds " + held + " as last written";
        else
            line = "record: " + held + " in " + s.path;
    }
    // A writer held up by the disk is left to end with the process: the
    // file is whole either way.
    if (finished)
        s.thread.join();
    else
        s.thread.detach();
    return line;
}

}  // namespace vagent
