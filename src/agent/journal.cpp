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

std::string JournalLine(std::string_view time, std::string_view peer, std::string_view body,
                        const HandledRequest &handled, int delayMs,
                        std::optional<std::string_view> sent)
{
    // Keys in the order a reader looks for them.
    using json = nlohmann::ordered_json;
    json fields = json::object();
    auto layout = vpos::RequestFieldsFor(body.substr(0, 2));
    // A code no kind has still has its header.
    if (layout.empty()) layout = vpos::kCommonRequestHeader;
    for (const auto &field : layout)
        fields[std::string(field.id)] = Decoded(vpos::FindField(layout, field.id).In(body));
    json reply = json::object();
    reply["result"] = std::string(ResultCodeOf(handled.response));
    reply["fault"] = handled.fault == Fault::None ? json(nullptr) : json(FaultName(handled.fault));
    reply["delay_ms"] = delayMs;
    if (handled.dripMs > 0) reply["drip_ms"] = handled.dripMs;
    json nearMiss = nullptr;
    if (handled.nearMiss) {
        json differs = json::object();
        for (const auto &[id, value] : handled.nearMiss->differs)
            differs[id] = value ? json(*value) : json(nullptr);
        nearMiss = {{"rule", handled.nearMiss->rule}, {"differs", differs}};
    }
    const json line = {
        {"time", time},
        {"peer", peer},
        {"txcode", Decoded(body.substr(0, 2))},
        {"fields", fields},
        {"rule", handled.rule ? json(handled.rule->name) : json(nullptr)},
        {"near_miss", nearMiss},
        {"reply", reply},
        {"sent_hex", Hex(sent.value_or(handled.frame))},
    };
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace vagent
