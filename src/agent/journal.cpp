#include "journal.h"

#include "cp949.h"
#include "families.h"

namespace vagent {

namespace {

// Invalid CP949 is kept as it came and replaced when the line is written.
std::string Decoded(std::string_view bytes)
{
    return vpos::Cp949ToUtf8Strict(bytes).value_or(std::string(bytes));
}

using json = nlohmann::ordered_json;

// Keys in the order a reader looks for them, after those put first.
void Describe(const Exchange &x, std::optional<std::string_view> sent, json *line)
{
    const std::string_view body = x.body;
    const ReplyPlan &plan = x.plan;
    json fields = json::object();
    auto layout = vpos::RequestFieldsFor(body.substr(0, 2));
    // A code no kind has still has its header.
    if (layout.empty()) layout = vpos::kCommonRequestHeader;
    for (const auto &field : layout)
        fields[std::string(field.id)] = Decoded(vpos::FindField(layout, field.id).In(body));
    json reply = json::object();
    // Only a result whose bytes went out: a silent, closed or reset
    // exchange, or one cut short before them, has none.
    const auto result = ResultSent(plan, sent.value_or(plan.frame).size());
    reply["result"] = result ? json(std::string(*result)) : json(nullptr);
    reply["fault"] = plan.fault == Fault::None ? json(nullptr) : json(FaultName(plan.fault));
    reply["delay_ms"] = plan.delayMs;
    if (plan.dripMs > 0) reply["drip_ms"] = plan.dripMs;
    json nearMiss = nullptr;
    if (plan.nearMiss) {
        json differs = json::object();
        for (const auto &[id, value] : plan.nearMiss->differs)
            differs[id] = value ? json(*value) : json(nullptr);
        nearMiss = {{"rule", *plan.nearMiss->rule}, {"differs", differs}};
    }
    (*line)["peer"] = x.peer;
    (*line)["txcode"] = Decoded(body.substr(0, 2));
    (*line)["fields"] = std::move(fields);
    (*line)["rule"] = plan.rule ? json(*plan.rule) : json(nullptr);
    (*line)["near_miss"] = std::move(nearMiss);
    if (plan.proxied) {
        json proxied = {{"to", plan.proxied->to}};
        if (plan.proxied->ms >= 0) {
            proxied["ms"] = plan.proxied->ms;
            proxied["result"] = plan.proxied->result;
        }
        if (!plan.proxied->why.empty()) proxied["why"] = plan.proxied->why;
        if (!plan.proxied->got.empty()) proxied["got_hex"] = HexOf(plan.proxied->got);
        (*line)["proxied"] = std::move(proxied);
    }
    (*line)["reply"] = std::move(reply);
    (*line)["sent_hex"] = HexOf(sent.value_or(plan.frame));
}

std::string Text(const json &line)
{
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string JournalLine(std::string_view time, const Exchange &exchange,
                        std::optional<std::string_view> sent)
{
    json line = {{"time", time}};
    Describe(exchange, sent, &line);
    return Text(line);
}

json ReceivedRecord(std::uint64_t seq, const Exchange &exchange)
{
    json line = {{"seq", seq}, {"arrived", exchange.arrived}};
    Describe(exchange, std::nullopt, &line);
    return line;
}

}  // namespace vagent
