#include "control.h"

#include <algorithm>
#include <charconv>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "agent_core.h"
#include "scenario.h"
#include "server.h"
#include "thread.h"

namespace vagent {

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

http::Response Json(int status, const json &body)
{
    return {status, body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"};
}

http::Response Error(int status, const std::string &message)
{
    return Json(status, {{"error", message}});
}

// "LINE:COLUMN: message", as --check prints them without the file name.
json ErrorList(const std::vector<ScenarioError> &errors, int columnShift = 0)
{
    json list = json::array();
    for (const auto &e : errors)
        list.push_back(
            std::to_string(e.line) + ":" +
            std::to_string(e.line == 1 ? std::max(1, e.column - columnShift) : e.column) + ": " +
            e.message);
    return list;
}

// The body as a JSON object whose keys are all known, or the reason.
std::optional<json> ObjectBody(const std::string &text,
                               std::initializer_list<std::string_view> keys, std::string *error)
{
    // Deeper than any rule may go is refused while parsing: no value that
    // deep is ever built, copied or freed.
    bool tooDeep = false;
    json body = json::parse(
        text,
        [&tooDeep](int depth, json::parse_event_t, json &) {
            if (depth > kMaxNesting) tooDeep = true;
            return !tooDeep;
        },
        false);
    if (tooDeep) {
        *error = "nested too deep (at most " + std::to_string(kMaxNesting) +
                 " objects and arrays inside each other)";
        return std::nullopt;
    }
    if (body.is_discarded()) {
        *error = "malformed JSON";
        return std::nullopt;
    }
    if (!body.is_object()) {
        *error = "the body must be a JSON object";
        return std::nullopt;
    }
    for (const auto &[key, value] : body.items())
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            *error = "unknown key \"" + key + "\"";
            return std::nullopt;
        }
    return body;
}

// A whole number in [min, max] from a JSON value or a query text.
std::optional<std::int64_t> Bounded(const json &value, std::int64_t min, std::int64_t max)
{
    if (!value.is_number_integer()) return std::nullopt;
    const auto v = value.get<std::int64_t>();
    if (v < min || v > max) return std::nullopt;
    return v;
}

std::optional<std::int64_t> BoundedText(std::string_view text, std::int64_t min, std::int64_t max)
{
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max)
        return std::nullopt;
    return v;
}

// One rule holding the match, so that counting uses the scenario's own
// matcher. The match is put on the first line, and the columns of its
// errors are given within it.
constexpr std::string_view kProbeHead = R"({"rules":[{"name":"match","reply":{},"match":)";

std::optional<Scenario> Probe(const json &match, std::vector<ScenarioError> *errors)
{
    const std::string text = std::string(kProbeHead) + match.dump() + "}]}";
    return Scenario::Parse(text, errors);
}

// The journal's object with the sequence number first.
json Record(const Received &r)
{
    json out = {{"seq", r.seq}};
    const json record = json::parse(r.record, nullptr, false);
    if (record.is_object())
        for (const auto &[key, value] : record.items()) out[key] = value;
    return out;
}

std::string Trimmed(std::string_view text)
{
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

json MatchValue(const ValueMatch &m)
{
    switch (m.kind) {
        case ValueMatch::Kind::Exact:
            return m.text;
        case ValueMatch::Kind::Prefix:
            return {{"prefix", m.text}};
        case ValueMatch::Kind::Regex:
            return {{"regex", m.text}};
        case ValueMatch::Kind::Range: {
            json range = json::object();
            if (m.min) range["min"] = *m.min;
            if (m.max) range["max"] = *m.max;
            return range;
        }
    }
    return nullptr;
}

// The rules in force in the file grammar, so GET's answer can be PUT back.
json RulesJson(const Scenario *scenario)
{
    json rules = json::array();
    if (!scenario) return {{"rules", rules}};
    for (const Rule &rule : scenario->rules()) {
        json r = {{"name", rule.name}};
        if (!rule.match.empty()) {
            json match = json::object();
            for (const auto &m : rule.match) match[m.field] = MatchValue(m);
            r["match"] = match;
        }
        if (rule.times) r["times"] = *rule.times;
        if (!rule.scenario.empty()) {
            r["scenario"] = rule.scenario;
            r["state"] = rule.state;
            if (!rule.nextState.empty()) r["next_state"] = rule.nextState;
        }
        json reply = json::object();
        if (rule.reply.result) reply["result"] = *rule.reply.result;
        if (!rule.reply.fields.empty()) {
            json fields = json::object();
            for (const auto &[id, text] : rule.reply.fields) fields[id] = text;
            reply["fields"] = fields;
        }
        if (rule.reply.delayMaxMs > rule.reply.delayMinMs)
            reply["delay_ms"] = {{"min", rule.reply.delayMinMs}, {"max", rule.reply.delayMaxMs}};
        else if (rule.reply.delayMinMs > 0)
            reply["delay_ms"] = rule.reply.delayMinMs;
        if (rule.reply.dripMs > 0) reply["drip_ms"] = rule.reply.dripMs;
        if (rule.reply.fault != Fault::None) reply["fault"] = FaultName(rule.reply.fault);
        r["reply"] = reply;
        rules.push_back(r);
    }
    return {{"rules", rules}};
}

}  // namespace

// --- the inbox -------------------------------------------------------------

LoopInbox::LoopInbox()
{
    if (!vpos::net::MakeWakePair(wake_)) wake_[0] = wake_[1] = vpos::net::kNoSocket;
}

LoopInbox::~LoopInbox()
{
    for (const vpos::net::Handle handle : wake_)
        if (handle != vpos::net::kNoSocket) vpos::net::Close(handle);
}

bool LoopInbox::Post(std::function<void(Server &)> work)
{
    {
        const std::lock_guard lock(mutex_);
        if (closed_ || wake_[1] == vpos::net::kNoSocket) return false;
        work_.push_back(std::move(work));
    }
    const char byte = 1;
    if (vpos::net::Send(wake_[1], &byte, 1) != 1) {
        // Full buffer: the loop is already woken.
    }
    return true;
}

void LoopInbox::RunAll(Server &server)
{
    char sink[64];
    while (vpos::net::Receive(wake_[0], sink, sizeof sink) > 0) {
    }
    std::deque<std::function<void(Server &)>> work;
    {
        const std::lock_guard lock(mutex_);
        work.swap(work_);
    }
    for (auto &w : work) {
        try {
            w(server);
        } catch (const std::exception &) {
            // Its promise goes unkept: the request answers 503, serving goes on.
        }
    }
}

void LoopInbox::Close()
{
    std::deque<std::function<void(Server &)>> dropped;
    const std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(work_);
}

// --- the endpoints ---------------------------------------------------------

Control::Control(const ControlOptions &options)
    : options_(options),
      received_(options.keep),
      endpoint_(options.limits, [this](const http::Request &r) { return Handle(r); })
{
}

Control::~Control()
{
    Stop();
}

bool Control::IsLoopbackHost(const std::string &host)
{
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

std::optional<std::string> Control::Bind(std::string *error)
{
    if (!options_.anyAddress && !IsLoopbackHost(options_.host)) {
        *error = options_.host + " is beyond loopback; --control-any allows it";
        return std::nullopt;
    }
    const int port = endpoint_.Bind(options_.host, options_.port);
    if (port < 0) {
        *error = "cannot listen on " + options_.host + ":" + std::to_string(options_.port);
        return std::nullopt;
    }
    const bool v6 = options_.host.find(':') != std::string::npos;
    return (v6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(port);
}

void Control::Start()
{
    endpoint_.Start();
}

void Control::Stop()
{
    inbox_.Close();
    received_.Stop();
    endpoint_.Stop();
}

namespace {

// Runs work on the serving loop and waits a bounded time for its answer.
template <typename Work>
std::optional<json> OnLoop(LoopInbox &inbox, int waitMs, Work work)
{
    auto promise = std::make_shared<std::promise<json>>();
    auto answer = promise->get_future();
    if (!inbox.Post([promise, work](Server &server) { promise->set_value(work(server)); }))
        return std::nullopt;
    if (answer.wait_for(std::chrono::milliseconds(waitMs)) != std::future_status::ready)
        return std::nullopt;
    try {
        return answer.get();
    } catch (const std::future_error &) {
        return std::nullopt;  // dropped: the loop stopped first
    }
}

http::Response LoopGone()
{
    return Error(503, "the agent is stopping or not serving");
}

}  // namespace

http::Response Control::Handle(const http::Request &request)
{
    // Exchanges come first when the two share a core: a count over the whole
    // ring must not slow the clients down.
    thread_local const bool behind = vpos::platform::LowerThisThreadsPriority();
    (void)behind;
    const std::string &method = request.method;
    const std::string &path = request.path;
    const int loopMs = options_.loopAnswerMs;

    auto health = [&]() -> http::Response {
        const auto books = OnLoop(inbox_, loopMs, [](Server &s) {
            return json{{"rules", s.scenario() ? s.scenario()->size() : 0},
                        {"connections", s.open()}};
        });
        if (!books) return LoopGone();
        const auto uptime =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count();
        return Json(200, {{"version", options_.version},
                          {"uptime_s", uptime},
                          {"rules", (*books)["rules"]},
                          {"connections", (*books)["connections"]},
                          {"received", received_.last()}});
    };

    auto use = [&](std::optional<Scenario> scenario, const std::string &from) -> http::Response {
        // The parsed rules move into the work; shared so the work can be copied.
        auto held = std::make_shared<std::optional<Scenario>>(std::move(scenario));
        const auto done = OnLoop(inbox_, loopMs, [held, from](Server &s) {
            const std::size_t rules = *held ? (*held)->size() : 0;
            s.UseScenario(std::move(*held), from);
            return json{{"rules", rules}};
        });
        return done ? Json(200, *done) : LoopGone();
    };

    auto putScenario = [&]() -> http::Response {
        std::vector<ScenarioError> errors;
        auto scenario = Scenario::Parse(request.body, &errors);
        if (!scenario) return Json(400, {{"errors", ErrorList(errors)}});
        return use(std::move(scenario), "PUT /scenario");
    };

    auto getScenario = [&]() -> http::Response {
        const auto rules =
            OnLoop(inbox_, loopMs, [](Server &s) { return RulesJson(s.scenario()); });
        return rules ? Json(200, *rules) : LoopGone();
    };

    auto reset = [&]() -> http::Response {
        const auto done = OnLoop(inbox_, loopMs, [](Server &s) {
            s.Forget();
            return json::object();
        });
        return done ? Json(200, json::object()) : LoopGone();
    };

    auto reload = [&]() -> http::Response {
        if (options_.scenarioPath.empty()) return Error(409, "no --scenario file to reload");
        std::vector<ScenarioError> errors;
        auto scenario = LoadScenarioFile(options_.scenarioPath, &errors);
        if (!scenario) return Json(400, {{"errors", ErrorList(errors)}});
        return use(std::move(scenario), options_.scenarioPath);
    };

    auto listRequests = [&]() -> http::Response {
        std::uint64_t since = 0;
        std::size_t limit = 0;
        std::string txcode, terminal, rule;
        std::set<std::string> filters;
        for (const auto &[key, value] : request.query) {
            if (key == "since") {
                const auto v = BoundedText(value, 0, INT64_MAX);
                if (!v) return Error(400, "since is a sequence number");
                since = static_cast<std::uint64_t>(*v);
            } else if (key == "limit") {
                const auto v = BoundedText(value, 1, 1000000);
                if (!v) return Error(400, "limit is a number from 1");
                limit = static_cast<std::size_t>(*v);
            } else if (key == "txcode") {
                txcode = value;
            } else if (key == "terminal") {
                terminal = Trimmed(value);
            } else if (key == "rule") {
                rule = value;
            } else {
                return Error(400, "unknown parameter \"" + key +
                                      "\" (txcode, terminal, rule, since, limit)");
            }
            filters.insert(key);
        }
        auto field = [](const Received &r, std::string_view id) {
            return Trimmed(RequestFieldOf(r.body, id).value_or(""));
        };
        std::vector<const Received *> kept;
        // Unfiltered, only the newest are wanted: copy no more of the ring.
        const ReceivedList all =
            received_.Since(since, filters.contains("txcode") || filters.contains("terminal") ||
                                           filters.contains("rule") || !limit
                                       ? SIZE_MAX
                                       : limit);
        for (const auto &r : all) {
            if (filters.contains("txcode") && r->body.substr(0, 2) != txcode) continue;
            if (filters.contains("terminal") && field(*r, "terminal") != terminal) continue;
            if (filters.contains("rule") && r->rule != rule) continue;
            kept.push_back(r);
        }
        // Newest last; a limit keeps the newest.
        if (limit && kept.size() > limit) kept.erase(kept.begin(), kept.end() - limit);
        json list = json::array();
        for (const auto *r : kept) list.push_back(Record(*r));
        return Json(200, {{"requests", list}, {"last", received_.last()}});
    };

    auto clearRequests = [&]() -> http::Response {
        received_.Clear();
        return Json(200, {{"last", received_.last()}});
    };

    // The match of a count or wait, parsed as a scenario rule's.
    auto probeOf = [&](const json &body,
                       std::optional<Scenario> *probe) -> std::optional<http::Response> {
        if (!body.contains("match") || !body["match"].is_object())
            return Error(400, "\"match\" must be an object of field ids and values");
        std::vector<ScenarioError> errors;
        *probe = Probe(body["match"], &errors);
        if (!*probe)
            return Json(400, {{"errors", ErrorList(errors, static_cast<int>(kProbeHead.size()))}});
        return std::nullopt;
    };

    auto count = [&]() -> http::Response {
        std::string why;
        const auto body = ObjectBody(request.body, {"match", "since"}, &why);
        if (!body) return Error(400, why);
        std::uint64_t since = 0;
        if (body->contains("since")) {
            const auto v = Bounded((*body)["since"], 0, INT64_MAX);
            if (!v) return Error(400, "\"since\" is a sequence number");
            since = static_cast<std::uint64_t>(*v);
        }
        std::optional<Scenario> probe;
        if (auto refused = probeOf(*body, &probe)) return *refused;
        std::size_t n = 0;
        for (const auto &r : received_.Since(since))
            if (probe->Match(r->body)) ++n;
        return Json(200, {{"count", n}});
    };

    auto wait = [&]() -> http::Response {
        std::string why;
        const auto body = ObjectBody(request.body, {"match", "timeout_ms", "since", "count"}, &why);
        if (!body) return Error(400, why);
        std::optional<Scenario> probe;
        if (auto refused = probeOf(*body, &probe)) return *refused;
        const json &b = *body;
        const auto timeoutMs =
            b.contains("timeout_ms") ? Bounded(b["timeout_ms"], 0, options_.maxWaitMs) : 10000;
        if (!timeoutMs)
            return Error(400, "\"timeout_ms\" is 0 to " + std::to_string(options_.maxWaitMs));
        const auto since = b.contains("since") ? Bounded(b["since"], 0, INT64_MAX) : 0;
        if (!since) return Error(400, "\"since\" is a sequence number");
        const auto wanted = b.contains("count") ? Bounded(b["count"], 1, 1000000) : 1;
        if (!wanted) return Error(400, "\"count\" is a number from 1");
        // Waits hold a serving thread each: some are always left for the rest.
        {
            const std::lock_guard lock(waitersMutex_);
            if (waiters_ + 2 >= options_.limits.threads)
                return Error(503, "too many waits at once");
            ++waiters_;
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(*timeoutMs);
        auto seen = static_cast<std::uint64_t>(*since);
        std::int64_t n = 0;
        json last;
        for (;;) {
            for (const auto &r : received_.Since(seen)) {
                seen = r->seq;
                if (probe->Match(r->body)) {
                    ++n;
                    last = Record(*r);
                }
            }
            if (n >= *wanted || !received_.WaitAfter(seen, deadline)) break;
        }
        {
            const std::lock_guard lock(waitersMutex_);
            --waiters_;
        }
        if (n >= *wanted) return Json(200, {{"count", n}, {"request", last}});
        return Json(408, {{"error", "no matching request in " + std::to_string(*timeoutMs) + " ms"},
                          {"count", n}});
    };

    struct Route {
        std::string_view method;
        std::string_view path;
        std::function<http::Response()> serve;
    };
    const Route routes[] = {
        {"GET", "/health", health},
        {"PUT", "/scenario", putScenario},
        {"GET", "/scenario", getScenario},
        {"DELETE", "/scenario", [&] { return use(std::nullopt, "DELETE /scenario"); }},
        {"POST", "/reset", reset},
        {"POST", "/reload", reload},
        {"GET", "/requests", listRequests},
        {"DELETE", "/requests", clearRequests},
        {"POST", "/requests/count", count},
        {"POST", "/requests/wait", wait},
    };
    bool pathKnown = false;
    for (const Route &route : routes) {
        if (route.path != path) continue;
        pathKnown = true;
        if (route.method == method) return route.serve();
    }
    if (pathKnown) return Error(405, method + " is not served on " + path);
    return Error(404, "no endpoint " + path + " (docs/CONTROL.md lists them)");
}

}  // namespace vagent
