#include "journal.h"

#include <nlohmann/json.hpp>

#include "cp949.h"
#include "families.h"

namespace vagent {

namespace {

// Invalid CP949 is kept as it came and replaced when the line is written.
std::string Decoded(std::string_view bytes)
{
    return vpos::Cp949ToUtf8Strict(bytes).value_or(std::string(bytes));
}

std::string Hex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += kDigits[c >> 4];
        out += kDigits[c & 0xf];
    }
    return out;
}

}  // namespace

namespace {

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
    (*line)["reply"] = std::move(reply);
    (*line)["sent_hex"] = Hex(sent.value_or(plan.frame));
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

std::string ReceivedRecord(std::uint64_t seq, const Exchange &exchange)
{
    json line = {{"seq", seq}, {"arrived", exchange.arrived}};
    Describe(exchange, std::nullopt, &line);
    return Text(line);
}

}  // namespace vagent
