/*
 * Serves the agent's HTTP control endpoint: Handle routes each request by path and method to one
 * handler, and every answer is a JSON body. Rule changes are submitted to RuleChanges and awaited
 * up to a deadline, while reads of the serving loop's state (health, rules in force) are posted
 * through LoopInbox and awaited the same bounded way. Received requests are listed, counted and
 * waited for from the ReceivedRing; counting and waiting match with a one-rule scenario parsed
 * from the request's "match", so they match exactly as rules do. Bind refuses an address beyond
 * loopback unless anyAddress is set, and Stop closes the rule changes, the inbox, the ring and the
 * endpoint, in that order.
 */
#include "control.h"

#include <algorithm>
#include <charconv>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "agent_core.h"
#include "journal.h"
#include "net_address.h"
#include "scenario.h"
#include "server.h"

namespace vagent {

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Compact output; invalid UTF-8 in any string is replaced instead of throwing, so text taken from
// request bytes cannot make an answer fail. The trailing newline ends the body as a line.
http::Response Json(int status, const json &body)
{
    return {status, body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"};
}

// Every error answer has the same shape, {"error": message}, whatever its status.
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
            (e.warning ? "warning: " : "") + e.message);
    return list;
}

// The body as a JSON object whose keys are all known, or the reason.
std::optional<json> ObjectBody(const std::string &text,
                               std::initializer_list<std::string_view> keys, std::string *error)
{
    // Deeper than any rule may go is refused while parsing: no value that
    // deep is ever built, copied or freed.
    bool tooDeep = false;
    // The callback sees each value's depth; once one passes kMaxNesting, every later value is
    // refused too. The final false turns parse errors into a discarded value instead of an
    // exception.
    json body = json::parse(
        text,
        [&tooDeep](int depth, json::parse_event_t, json &) {
            if (depth > kMaxNesting) tooDeep = true;
            return !tooDeep;
        },
        false);
    // Checked before is_discarded, so a body cut short by the depth rule is reported for its depth
    // rather than as malformed JSON.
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
    // Only top-level keys are checked; ordered_json keeps the body's order, so the first unknown
    // key in the text is the one named.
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
    // A float such as 5.0 is refused even when whole; only JSON integers pass.
    if (!value.is_number_integer()) return std::nullopt;
    const auto v = value.get<std::int64_t>();
    if (v < min || v > max) return std::nullopt;
    return v;
}

std::optional<std::int64_t> BoundedText(std::string_view text, std::int64_t min, std::int64_t max)
{
    std::int64_t v = 0;
    // The whole text must be the number: an empty text, a leading space or '+', trailing bytes or
    // a value past int64 all fail, and so does anything outside [min, max].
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
    // The match becomes the body of one rule with an empty reply, so Scenario::Parse checks it
    // with the same grammar and limits as a scenario file.
    const std::string text = std::string(kProbeHead) + match.dump() + "}]}";
    return Scenario::Parse(text, errors);
}

// The journal's object with the sequence number and arrival first.
json Record(const Received &r)
{
    // Each entry of the ring holds a shared exchange; its sequence number is kept next to it.
    return ReceivedRecord(r.seq, *r.exchange);
}

std::string Trimmed(std::string_view text)
{
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

json MatchValue(const ValueMatch &m)
{
    // An exact match is written as a bare string and the other kinds as one-key objects, the same
    // forms the rule grammar reads.
    switch (m.kind) {
        case ValueMatch::Kind::Exact:
            return m.text;
        case ValueMatch::Kind::Prefix:
            return {{"prefix", m.text}};
        case ValueMatch::Kind::Regex:
            return {{"regex", m.text}};
        case ValueMatch::Kind::Range: {
            json range = json::object();
            // A range writes only the bounds it has, so an open-ended range stays open when it is
            // PUT back.
            if (m.min) range["min"] = *m.min;
            if (m.max) range["max"] = *m.max;
            return range;
        }
    }
    // Reached only for a kind value outside the enumeration.
    return nullptr;
}

// The rules in force in the file grammar, so GET's answer can be PUT back.
json RulesJson(const std::vector<Rule> &inForce)
{
    // Optional parts are written only when set, so the output holds no defaults that were never in
    // the rule.
    json rules = json::array();
    for (const Rule &rule : inForce) {
        json r = {{"name", *rule.name}};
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
        // Example: min 10, max 50 gives {"min":10,"max":50}; min 20, max 20 gives 20; min 0, max 0
        // writes no delay at all.
        if (rule.reply.delayMaxMs > rule.reply.delayMinMs)
            reply["delay_ms"] = {{"min", rule.reply.delayMinMs}, {"max", rule.reply.delayMaxMs}};
        else if (rule.reply.delayMinMs > 0)
            reply["delay_ms"] = rule.reply.delayMinMs;
        if (rule.reply.dripMs > 0) reply["drip_ms"] = rule.reply.dripMs;
        if (rule.reply.fault != Fault::None) reply["fault"] = FaultName(rule.reply.fault);
        // A verbatim frame is written as hex, since its bytes need not be text at all.
        if (!rule.reply.frame.empty()) reply["frame_hex"] = HexOf(rule.reply.frame);
        r["reply"] = reply;
        rules.push_back(r);
    }
    return {{"rules", rules}};
}


// What a count or wait over the received requests cannot answer truly.
std::optional<http::Response> Unanswerable(const ReceivedRing &ring, const ReceivedList &list)
{
    // With nothing kept, any count would read zero, so the question is refused outright instead of
    // answered falsely.
    if (ring.keep() == 0)
        return Error(409, "no requests are kept (--keep 0): nothing to count or wait for; "
                          "start the agent with --keep N");
    if (list.complete()) return std::nullopt;
    // The "since" field repeats lostTo so a client can retry at once from the first request the
    // count can see whole.
    return Json(410, {{"error", "requests " + std::to_string(list.lostFrom) + " to " +
                                    std::to_string(list.lostTo) +
                                    " are no longer kept (--keep " +
                                    std::to_string(ring.keep()) +
                                    "): a count over them would be short; pass a \"since\" of at "
                                    "least " + std::to_string(list.lostTo)},
                       {"since", list.lostTo}});
}

// Runs work on the serving loop and waits a bounded time for its answer.
template <typename Work>
std::optional<json> OnLoop(LoopInbox &inbox, int waitMs, Work work)
{
    // The promise is shared with the posted closure, so it stays alive after this call gives up
    // waiting. If the loop drops the work without running it, the promise dies unset and get()
    // throws future_error.
    auto promise = std::make_shared<std::promise<json>>();
    auto answer = promise->get_future();
    // Post fails once the inbox is closed; the work is then never run.
    if (!inbox.Post([promise, work](Server &server) { promise->set_value(work(server)); }))
        return std::nullopt;
    // A timeout and a refused post look the same to callers: both become LoopGone.
    if (answer.wait_for(std::chrono::milliseconds(waitMs)) != std::future_status::ready)
        return std::nullopt;
    try {
        return answer.get();
    } catch (const std::future_error &) {
        return std::nullopt;  // dropped: the loop stopped first
    }
}

// Used whenever the serving loop did not answer in time or no longer takes work.
http::Response LoopGone()
{
    return Error(503, "the agent is stopping or not serving");
}

// A wait's or count's "match", parsed as a scenario rule's.
std::optional<http::Response> ProbeOf(const json &body, std::optional<Scenario> *probe)
{
    // Checked here because an absent or non-object match would otherwise reach the probe text as
    // some other JSON value.
    if (!body.contains("match") || !body["match"].is_object())
        return Error(400, "\"match\" must be an object of field ids and values");
    std::vector<ScenarioError> errors;
    *probe = Probe(body["match"], &errors);
    // The shift makes column numbers count from the start of the client's own match instead of the
    // probe's prefix.
    if (!*probe)
        return Json(400, {{"errors", ErrorList(errors, static_cast<int>(kProbeHead.size()))}});
    return std::nullopt;
}

}  // namespace

// The endpoint's handler calls back into Handle, so every HTTP request goes through the route
// table; the ring keeps options.keep requests.
Control::Control(const ControlOptions &options, LoopInbox &inbox, RuleChanges &changes)
    : options_(options),
      inbox_(inbox),
      changes_(changes),
      received_(options.keep),
      endpoint_(options.limits, [this](const http::Request &r) { return Handle(r); })
{
}

Control::~Control()
{
    // Stopping here means the endpoint's threads cannot run Handle on a destroyed object.
    Stop();
}

std::optional<std::string> Control::Bind(std::string *error)
{
    // An empty list means the name did not resolve, and AddressesOf has already set the error.
    const auto addresses = AddressesOf(options_.host, error);
    if (addresses.empty()) return std::nullopt;
    // Every address the name stands for: one beyond loopback is refused
    // whatever the name looks like.
    for (const auto &a : addresses) {
        // loopback_ can only go from true to false, so a single non-loopback address among many
        // marks the whole name as non-loopback.
        loopback_ = loopback_ && IsLoopback(reinterpret_cast<const sockaddr *>(&a));
        if (!loopback_ && !options_.anyAddress) {
            std::string address = AddressText(reinterpret_cast<const sockaddr *>(&a));
            // The port is cut from the text so the message names only the address.
            address.erase(address.rfind(':'));
            *error = options_.host + " is " + address + ", beyond loopback; --control-any allows it";
            return std::nullopt;
        }
    }
    // The first resolved address is bound; the loop above has already checked all of them.
    const sockaddr_storage &chosen = addresses.front();
    std::string numeric = AddressText(reinterpret_cast<const sockaddr *>(&chosen));
    numeric.erase(numeric.rfind(':'));
    // Brackets around an IPv6 address are dropped for binding. Example: "[::1]:0" loses ":0", then
    // becomes "::1".
    if (numeric.size() > 2 && numeric.front() == '[') numeric = numeric.substr(1, numeric.size() - 2);
    int refused = 0;
    // A port of 0 lets the system choose; the port actually bound is returned, or a negative value
    // with the system's error in refused.
    const int port = endpoint_.Bind(numeric, options_.port, &refused);
    if (port < 0) {
        *error = "cannot listen on " + options_.host + ":" + std::to_string(options_.port);
        if (refused != 0) *error += ": " + vpos::net::ErrorText(refused);
        if (vpos::net::AddressInUse(refused))
            *error += ": another program listens there; stop it or choose another --control "
                      "port (0 = any free port)";
        return std::nullopt;
    }
    // The reported address carries the bound port, so with port 0 the caller still learns where to
    // connect.
    const sockaddr_storage bound = WithPort(chosen, port);
    return AddressText(reinterpret_cast<const sockaddr *>(&bound));
}

void Control::Start()
{
    // Bind must have succeeded first for the endpoint to serve anything.
    endpoint_.Start();
}

void Control::Stop()
{
    // Rule changes and loop work are closed first, so pending handlers stop waiting, then waits on
    // the ring are woken before the endpoint is stopped.
    changes_.Stop();
    inbox_.Close();
    received_.Stop();
    endpoint_.Stop();
}

http::Response Control::Handle(const http::Request &request)
{
    using Route = http::Response (Control::*)(const http::Request &);
    struct Entry {
        std::string_view method;
        std::string_view path;
        Route route;
    };
    // Paths can appear under several methods; the table is searched in order for the exact pair.
    static constexpr Entry kRoutes[] = {
        {"GET", "/health", &Control::Health},
        {"PUT", "/scenario", &Control::PutScenario},
        {"GET", "/scenario", &Control::GetScenario},
        {"DELETE", "/scenario", &Control::DeleteScenario},
        {"POST", "/reset", &Control::Reset},
        {"POST", "/reload", &Control::Reload},
        {"GET", "/requests", &Control::ListRequests},
        {"DELETE", "/requests", &Control::ClearRequests},
        {"POST", "/requests/count", &Control::CountRequests},
        {"POST", "/requests/wait", &Control::WaitForRequests},
    };
    // A path served under some other method answers 405, and an unknown path 404.
    bool pathKnown = false;
    for (const Entry &entry : kRoutes) {
        if (entry.path != request.path) continue;
        pathKnown = true;
        if (entry.method == request.method) return (this->*entry.route)(request);
    }
    if (pathKnown) return Error(405, request.method + " is not served on " + request.path);
    return Error(404, "no endpoint " + request.path + " (docs/CONTROL.md lists them)");
}

http::Response Control::Health(const http::Request &)
{
    // Rules, source and open connections belong to the serving loop and are read there; the uptime
    // and the last sequence number are read on this thread.
    const auto books = OnLoop(inbox_, options_.loopAnswerMs, [](Server &s) {
        return json{{"rules", s.rules().size()},
                    {"source", SourceName(s.rules().source())},
                    {"connections", s.open()}};
    });
    if (!books) return LoopGone();
    const auto uptime =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count();
    return Json(200, {{"version", options_.version},
                      {"uptime_s", uptime},
                      {"rules", (*books)["rules"]},
                      {"source", (*books)["source"]},
                      {"connections", (*books)["connections"]},
                      {"received", received_.last()}});
}

http::Response Control::Change(RuleChange::Kind kind, const std::string &origin, std::string text)
{
    // Parsing a file or text may take longer than other changes, so those get parseAnswerMs
    // instead of loopAnswerMs.
    const bool parsed = kind == RuleChange::Kind::UseFile || kind == RuleChange::Kind::UseText;
    const auto change = changes_.Submit(kind, origin, std::move(text));
    const int waitMs = parsed ? options_.parseAnswerMs : options_.loopAnswerMs;
    switch (changes_.Await(*change, Clock::now() + std::chrono::milliseconds(waitMs))) {
        case RuleChange::Outcome::Applied:
            // A reset answers an empty object: it has no rules to report.
            if (kind == RuleChange::Kind::Reset) return Json(200, json::object());
            // Applied with errors means the errors are warnings; the rules were taken anyway.
            if (!change->errors.empty())
                return Json(200, {{"rules", change->rulesInForce},
                                  {"warnings", ErrorList(change->errors)}});
            return Json(200, {{"rules", change->rulesInForce}});
        case RuleChange::Outcome::Refused:
            return Json(400, {{"errors", ErrorList(change->errors)}});
        // A change not taken by the deadline, or cancelled by stopping, falls through to 503 and
        // leaves the rules in force as they are.
        case RuleChange::Outcome::Waiting:
        case RuleChange::Outcome::Cancelled:
            break;
    }
    return Error(503, "not applied: the agent did not take it within " + std::to_string(waitMs) +
                          " ms or is stopping; the rules in force stay");
}

http::Response Control::PutScenario(const http::Request &request)
{
    return Change(RuleChange::Kind::UseText, "PUT /scenario", request.body);
}

http::Response Control::DeleteScenario(const http::Request &)
{
    return Change(RuleChange::Kind::Drop, "DELETE /scenario");
}

http::Response Control::Reset(const http::Request &)
{
    return Change(RuleChange::Kind::Reset, "POST /reset");
}

http::Response Control::Reload(const http::Request &)
{
    // Without a --scenario path there is no file to read again, so 409 is answered before anything
    // is submitted.
    if (changes_.path().empty()) return Error(409, "no --scenario file to reload");
    return Change(RuleChange::Kind::UseFile, "POST /reload");
}

http::Response Control::GetScenario(const http::Request &)
{
    // The loop hands over the rules it holds, which never change; they are
    // written out here, however many there are.
    std::shared_ptr<const Scenario::Book> book;
    // Only a shared pointer to the immutable book is taken on the loop; building the JSON happens
    // here, so a large scenario does not hold up serving.
    const auto taken = OnLoop(inbox_, options_.loopAnswerMs, [&book](Server &s) {
        if (s.rules().scenario()) book = s.rules().scenario()->book();
        return json::object();
    });
    if (!taken) return LoopGone();
    static const std::vector<Rule> kNone;
    // With no scenario loaded, the answer is an empty rule list rather than an error.
    return Json(200, RulesJson(book ? book->rules : kNone));
}

http::Response Control::ListRequests(const http::Request &request)
{
    std::uint64_t since = 0;
    std::size_t limit = 0;
    std::string txcode, terminal, rule;
    std::set<std::string> filters;
    // Each recognised key is noted in filters; since and limit are noted too but do not count as
    // filtering.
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
        return Trimmed(RequestFieldOf(r.exchange->body, id).value_or(""));
    };
    const bool filtered =
        filters.contains("txcode") || filters.contains("terminal") || filters.contains("rule");
    // Unfiltered, only the newest are wanted: copy no more of the ring.
    const ReceivedList all = received_.Since(since, filtered || !limit ? SIZE_MAX : limit);
    std::vector<const Received *> kept;
    for (const auto &r : all) {
        const ReplyPlan &plan = r->exchange->plan;
        // The transaction code is compared with the body's first two bytes, and the terminal with
        // the trimmed request field.
        if (filters.contains("txcode") && r->exchange->body.substr(0, 2) != txcode) continue;
        if (filters.contains("terminal") && field(*r, "terminal") != terminal) continue;
        // A request that no rule matched has a null rule, so it never passes a rule filter.
        if (filters.contains("rule") && (!plan.rule || *plan.rule != rule)) continue;
        kept.push_back(r);
    }
    // Newest last; a limit keeps the newest.
    if (limit && kept.size() > limit) kept.erase(kept.begin(), kept.end() - limit);
    json list = json::array();
    for (const auto *r : kept) list.push_back(Record(*r));
    // last is the ring's newest sequence number even when nothing passed the filters, so a client
    // can continue from it.
    return Json(200, {{"requests", list}, {"last", all.last}});
}

http::Response Control::ClearRequests(const http::Request &)
{
    // The answer's last tells a client which sequence number to continue from.
    received_.Clear();
    return Json(200, {{"last", received_.last()}});
}

http::Response Control::CountRequests(const http::Request &request)
{
    std::string why;
    // Only "match" and "since" are allowed; since defaults to 0.
    const auto body = ObjectBody(request.body, {"match", "since"}, &why);
    if (!body) return Error(400, why);
    std::uint64_t since = 0;
    if (body->contains("since")) {
        const auto v = Bounded((*body)["since"], 0, INT64_MAX);
        if (!v) return Error(400, "\"since\" is a sequence number");
        since = static_cast<std::uint64_t>(*v);
    }
    std::optional<Scenario> probe;
    if (auto refused = ProbeOf(*body, &probe)) return *refused;
    // The probe is parsed first, so a bad match is refused before the ring is copied.
    const ReceivedList list = received_.Since(since);
    if (auto refused = Unanswerable(received_, list)) return *refused;
    std::size_t n = 0;
    for (const auto &r : list)
        if (probe->Match(r->exchange->body)) ++n;
    return Json(200, {{"count", n}, {"last", list.last}});
}

http::Response Control::WaitForRequests(const http::Request &request)
{
    std::string why;
    const auto body = ObjectBody(request.body, {"match", "timeout_ms", "since", "count"}, &why);
    if (!body) return Error(400, why);
    std::optional<Scenario> probe;
    if (auto refused = ProbeOf(*body, &probe)) return *refused;
    const json &b = *body;
    // A timeout defaults to 10000 ms and must not exceed maxWaitMs; count defaults to 1.
    const auto timeoutMs =
        b.contains("timeout_ms") ? Bounded(b["timeout_ms"], 0, options_.maxWaitMs) : 10000;
    if (!timeoutMs)
        return Error(400, "\"timeout_ms\" is 0 to " + std::to_string(options_.maxWaitMs));
    const auto since = b.contains("since") ? Bounded(b["since"], 0, INT64_MAX) : 0;
    if (!since) return Error(400, "\"since\" is a sequence number");
    const auto wanted = b.contains("count") ? Bounded(b["count"], 1, 1000000) : 1;
    if (!wanted) return Error(400, "\"count\" is a number from 1");
    const auto deadline = Clock::now() + std::chrono::milliseconds(*timeoutMs);
    // Those already there, as a count sees them.
    ReceivedList list = received_.Since(static_cast<std::uint64_t>(*since));
    if (auto refused = Unanswerable(received_, list)) return *refused;
    // Waits hold a serving thread each: some are always left for the rest.
    {
        const std::lock_guard lock(waitersMutex_);
        // At most threads minus 2 waits run together. Example: with 8 threads, six waits pass and
        // a seventh gets 503.
        if (waiters_ + 2 >= options_.limits.threads) return Error(503, "too many waits at once");
        ++waiters_;
    }
    std::int64_t n = 0;
    json last;
    std::optional<http::Response> refused;
    // n and last carry across rounds; each round looks only at requests newer than those already
    // seen, so none is counted twice.
    for (;;) {
        for (const auto &r : list) {
            if (!probe->Match(r->exchange->body)) continue;
            ++n;
            last = Record(*r);
        }
        // Everything up to list.last has been seen, kept or not: the wait
        // goes on from there, asleep until a newer one or the deadline.
        const std::uint64_t seen = list.last;
        // WaitAfter returns false at the deadline, so the loop ends either with enough matches or
        // with time up.
        if (n >= *wanted || !received_.WaitAfter(seen, deadline)) break;
        // Cleared meanwhile or not, what arrived during the wait counts.
        list = received_.Since(seen, SIZE_MAX, true);
        // If requests are lost from the ring during the wait, the count would be short, so the
        // wait stops with that refusal.
        if ((refused = Unanswerable(received_, list))) break;
    }
    {
        // The waiter count is given back on every way out of the loop, before any answer is
        // chosen.
        const std::lock_guard lock(waitersMutex_);
        --waiters_;
    }
    if (refused) return *refused;
    // On success the answer holds the newest matching request as its record.
    if (n >= *wanted) return Json(200, {{"count", n}, {"request", last}});
    const std::string in = " in " + std::to_string(*timeoutMs) + " ms";
    // A timeout answers 408 with the count reached; the message names the shortfall only when more
    // than one request was wanted.
    return Json(408, {{"error", *wanted == 1 ? "no matching request" + in
                                             : std::to_string(n) + " of " + std::to_string(*wanted) +
                                                   " matching requests" + in},
                      {"count", n}});
}

}  // namespace vagent
