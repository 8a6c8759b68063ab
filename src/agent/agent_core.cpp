#include "agent_core.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

#include "card_family.h"
#include "cash_family.h"
#include "check_family.h"
#include "cp949.h"
#include "etc_family.h"
#include "families.h"
#include "frame.h"
#include "layout.h"
#include "point_family.h"

namespace vagent {

std::string Stamp::Yymmdd() const
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", year % 100, month % 100, day % 100);
    return buf;
}

std::string Stamp::Yymmddhhmm() const
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%02d%02d", Yymmdd().c_str(), hour % 100, minute % 100);
    return buf;
}

Stamp LocalStamp()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string AgentState::Key(std::string_view terminal, std::string_view family,
                            std::string_view number)
{
    std::string key;
    key.reserve(terminal.size() + family.size() + number.size() + 2);
    key.append(terminal).append(1, '\x1f').append(family).append(1, '\x1f').append(number);
    return key;
}

std::string AgentState::Grant(std::string_view terminal, std::string_view family, Approval approval)
{
    std::string number = std::to_string(nextNumber_);
    nextNumber_ = nextNumber_ >= 99999999 ? 10000001 : nextNumber_ + 1;
    std::string key = Key(terminal, family, number);
    if (approvals_.insert_or_assign(key, std::move(approval)).second) order_.push_back(key);
    while (approvals_.size() > maxApprovals_ && !order_.empty()) {
        approvals_.erase(order_.front());
        order_.pop_front();
    }
    return number;
}

AgentState::Approval *AgentState::Find(std::string_view terminal, std::string_view family,
                                       std::string_view number)
{
    const auto it = approvals_.find(Key(terminal, family, number));
    return it == approvals_.end() ? nullptr : &it->second;
}

AgentState::Points AgentState::PointsOf(std::string_view terminal, std::string_view type)
{
    const auto it = points_.find(Key(terminal, "points", type));
    if (it == points_.end()) return Points{};
    balances_.splice(balances_.begin(), balances_, it->second);
    return it->second->second;
}

void AgentState::SetPoints(std::string_view terminal, std::string_view type, Points points)
{
    std::string key = Key(terminal, "points", type);
    if (const auto it = points_.find(key); it != points_.end()) {
        it->second->second = points;
        balances_.splice(balances_.begin(), balances_, it->second);
        return;
    }
    while (!balances_.empty() && points_.size() >= maxApprovals_) {
        points_.erase(balances_.back().first);
        balances_.pop_back();
    }
    balances_.emplace_front(key, points);
    points_.emplace(std::move(key), balances_.begin());
}

namespace {

using vpos::FitCp949;
using vpos::RequestField;
using vpos::ResponseLayout;
using vpos::Utf8ToCp949;

constexpr std::string_view kOk = "0000";
// The point rows hold nine digits.
constexpr std::int64_t kMaxPoints = 999999999;
constexpr std::string_view kMerchantNumber = "000012345678901";
constexpr std::string_view kCardNumber = "949012******3456";

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// A field by name, looked up past the common header. Shorter or empty when
// the body ends early.
std::string_view FieldOf(std::span<const RequestField> fields, std::string_view body,
                         std::string_view name)
{
    std::size_t offset = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i >= 2 && fields[i].id == name)
            return offset >= body.size() ? std::string_view{}
                                         : body.substr(offset, fields[i].width);
        offset += static_cast<std::size_t>(fields[i].width);
    }
    throw std::logic_error("no request field " + std::string(name));
}

// Digits only and above zero.
std::optional<std::int64_t> PositiveAmount(std::string_view field)
{
    const auto digits = Trim(field);
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value == 0) return std::nullopt;
    return value;
}

std::string Won(std::int64_t amount)
{
    std::string digits = std::to_string(amount);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), 1, ',');
    return digits + "원";
}

// Fills a layout row by row; positions come from the layout tables only.
class Response {
  public:
    Response(const ResponseLayout &layout, std::string_view code, std::string_view terminal)
        : layout_(layout), bytes_(static_cast<std::size_t>(vpos::CoveredBytes(layout)), ' ')
    {
        PutRaw("txcode", code);
        PutRaw("terminal", terminal);
        PutRaw("result", kOk);
    }

    void PutRaw(std::string_view id, std::string_view cp949)
    {
        const auto [offset, length] = Locate(id);
        bytes_.replace(offset, length, FitCp949(cp949, length));
    }
    void Put(std::string_view id, std::string_view utf8) { PutRaw(id, Utf8ToCp949(utf8)); }
    // Zero-filled to the row's width.
    void PutNumber(std::string_view id, std::int64_t value)
    {
        const auto length = Locate(id).second;
        std::string digits = std::to_string(value < 0 ? 0 : value);
        if (digits.size() > length) digits.assign(length, '9');
        PutRaw(id, std::string(length - digits.size(), '0') + digits);
    }
    std::string Decline(std::string_view code)
    {
        PutRaw("result", code);
        Put("message1", DeclineMessage(code));
        return Take();
    }
    std::string Take() { return std::move(bytes_); }

  private:
    std::pair<std::size_t, std::size_t> Locate(std::string_view id) const
    {
        const auto row = vpos::FindRow(layout_, id);
        if (!row) throw std::logic_error("no response row " + std::string(id));
        return {static_cast<std::size_t>(row->offset), static_cast<std::size_t>(row->length)};
    }

    const ResponseLayout &layout_;
    std::string bytes_;
};

struct Received {
    AgentState &state;
    std::string_view body;
    std::string_view terminal;
    const Stamp &now;
};

// The approval a cancel refers to, or why there is none.
struct Original {
    AgentState::Approval *approval = nullptr;
    std::string_view code;
};

Original FindOriginal(Received &x, std::span<const RequestField> fields, std::string_view family)
{
    const auto number = Trim(FieldOf(fields, x.body, "authnum"));
    const auto date = Trim(FieldOf(fields, x.body, "authdate"));
    auto *approval = x.state.Find(x.terminal, family, number);
    if (!approval || approval->date != date) return {nullptr, kCodeNoOriginal};
    if (approval->cancelled) return {nullptr, kCodeAlreadyCancelled};
    return {approval, kOk};
}

std::string Card(Received &x, bool cancel)
{
    using namespace vpos::card;
    constexpr std::string_view kFamily = "S";
    Response r(kResponse, kKinds[cancel ? 1 : 0].responseTransactionCode, x.terminal);
    r.Put("pos_entry_mode", "01");
    r.Put("card_number", kCardNumber);
    r.Put("issuer_name", "신한카드");
    r.Put("issuer_code", "01");
    r.Put("acquirer_name", "신한카드");
    r.Put("acquirer_code", "01");
    r.Put("merchant_number", kMerchantNumber);
    r.Put("transfer_type", "00");
    std::string number;
    if (cancel) {
        const auto found = FindOriginal(x, kRequest, kFamily);
        if (!found.approval) return r.Decline(found.code);
        auto *original = found.approval;
        original->cancelled = true;
        number = Trim(FieldOf(kRequest, x.body, "authnum"));
        r.Put("message1", "취소승인");
        r.Put("message2", "원거래 " + original->date + " " + number);
    } else {
        const auto amount = PositiveAmount(FieldOf(kRequest, x.body, "amount"));
        if (!amount) return r.Decline(kCodeBadAmount);
        number = x.state.Grant(x.terminal, kFamily, {x.now.Yymmdd(), {}, 0, false});
        const auto month = Trim(FieldOf(kRequest, x.body, "month"));
        r.Put("message1", "정상승인");
        r.Put("message2", "승인금액 " + Won(*amount));
        r.Put("message3", month.empty() || month == "00" || month == "01"
                              ? std::string("일시불")
                              : "할부 " + std::string(month) + "개월");
    }
    r.Put("authdate", x.now.Yymmddhhmm());
    r.Put("authnum", number);
    r.Put("message4", "감사합니다");
    return r.Take();
}

// Caption after the code in a "NN caption" list entry.
std::string_view Caption(std::span<const std::string_view> entries, std::string_view key)
{
    key = Trim(key);
    for (const auto entry : entries) {
        if (!key.empty() && entry.starts_with(key) && entry.size() > key.size())
            return Trim(entry.substr(key.size()));
    }
    return {};
}

// "OCB : OK캐시백" is named by the request as "OC".
std::string_view SchemeName(std::string_view type)
{
    type = Trim(type);
    for (const auto entry : vpos::point::kTypeEntries) {
        const auto colon = entry.find(':');
        if (!type.empty() && entry.starts_with(type) && colon != std::string_view::npos)
            return Trim(entry.substr(colon + 1));
    }
    return {};
}

std::string Cash(Received &x, bool cancel)
{
    using namespace vpos::cash;
    constexpr std::string_view kFamily = "C";
    Response r(kResponse, kKinds[cancel ? 1 : 0].responseTransactionCode, x.terminal);
    r.Put("pos_entry_mode", "01");
    r.Put("card_number", "010****5678");
    std::string number;
    if (cancel) {
        const auto found = FindOriginal(x, kRequest, kFamily);
        if (!found.approval) return r.Decline(found.code);
        auto *original = found.approval;
        original->cancelled = true;
        number = Trim(FieldOf(kRequest, x.body, "authnum"));
        r.Put("message1", "현금영수증 취소");
        r.Put("message2", Caption(kCancelEntries, FieldOf(kRequest, x.body, "cancel")));
    } else {
        const auto amount = PositiveAmount(FieldOf(kRequest, x.body, "amount"));
        if (!amount) return r.Decline(kCodeBadAmount);
        number = x.state.Grant(x.terminal, kFamily, {x.now.Yymmdd(), {}, 0, false});
        r.Put("message1", "현금영수증 승인");
        r.Put("message2", Caption(kTypeEntries, FieldOf(kRequest, x.body, "type")));
        r.Put("message3", "승인금액 " + Won(*amount));
    }
    r.Put("authdate", x.now.Yymmddhhmm());
    r.Put("authnum", number);
    r.Put("message4", "국세청 126");
    return r.Take();
}

std::string Check(Received &x)
{
    using namespace vpos::check;
    Response r(kResponse, kKinds[0].responseTransactionCode, x.terminal);
    r.Put("tx_datetime", x.now.Yymmddhhmm());
    const auto amount = PositiveAmount(FieldOf(kRequest, x.body, "amount"));
    if (!amount) return r.Decline(kCodeBadAmount);
    r.Put("message1", "정상수표");
    r.Put("message2", "번호 " + std::string(Trim(FieldOf(kRequest, x.body, "num"))));
    r.Put("message3", Won(*amount));
    r.Put("message4", "조회완료");
    return r.Take();
}

std::string Download(Received &x)
{
    using namespace vpos::etc;
    Response r(kDownloadResponse, kKinds[0].responseTransactionCode, x.terminal);
    const auto biznum = Trim(FieldOf(kDownloadRequest, x.body, "biznum"));
    r.Put("biznum", biznum.empty() ? std::string_view("1234567890") : biznum);
    r.Put("merchant_name", "서울중앙테스트가맹점");  // ten syllables fill the 20 bytes
    r.Put("owner_name", "홍길동");
    r.Put("merchant_phone", "02-1234-5678");
    r.Put("merchant_address", "서울특별시 중구 세종대로 110");
    return r.Take();
}

std::string Ic(Received &x, std::size_t index)
{
    using namespace vpos::etc;
    // The reader commands follow the download in the table.
    const vpos::Kind &command = kKinds[index + 1];
    Response r(kIcResponse, command.responseTransactionCode, x.terminal);
    std::string text = std::string(command.caption) + " 완료";
    if (command.transactionCode == "I4") text += " " + x.now.Yymmddhhmm();
    r.Put("etc", text);
    return r.Take();
}

std::string Point(Received &x, std::size_t index)
{
    using namespace vpos::point;
    const vpos::Kind &kind = kKinds[index];
    Response r(kResponse, kind.responseTransactionCode, x.terminal);
    const auto type = FieldOf(kRequest, x.body, "type");
    auto points = x.state.PointsOf(x.terminal, type);
    const auto scheme = SchemeName(type);
    auto finish = [&](std::int64_t moved) {
        r.Put("pos_entry_mode", "01");
        r.Put("card_number", kCardNumber);
        r.Put("authdate", x.now.Yymmddhhmm());
        r.PutNumber("tx_points", moved);
        r.PutNumber("available_points", points.balance);
        r.PutNumber("accumulated_points", points.accumulated);
        r.PutNumber("reserve_points", 0);
        r.Put("merchant_number", kMerchantNumber);
        r.Put("notice1", scheme.empty() ? std::string_view("포인트") : scheme);
    };
    auto decline = [&](std::string_view code) {
        finish(0);
        return r.Decline(code);
    };

    if (kind.cancel) {
        // A cancel kind follows the kind it reverses in the table.
        const std::string_view family = kKinds[index - 1].transactionCode;
        const auto found = FindOriginal(x, kRequest, family);
        if (!found.approval) {
            r.Put("message2", kind.caption);
            return decline(found.code);
        }
        auto *original = found.approval;
        auto own = x.state.PointsOf(x.terminal, original->pointType);
        const bool earned = family == kKinds[0].transactionCode;
        if (earned && own.balance < original->value) return decline(kCodeShortBalance);
        if (!earned && own.balance > kMaxPoints - original->value)
            return decline(kCodePointsOverflow);
        own.balance += earned ? -original->value : original->value;
        if (earned) own.accumulated -= original->value;
        x.state.SetPoints(x.terminal, original->pointType, own);
        if (original->pointType == type) points = own;
        original->cancelled = true;
        finish(original->value);
        r.Put("authnum", Trim(FieldOf(kRequest, x.body, "authnum")));
        r.Put("message1", std::string(kind.caption) + " 완료");
        return r.Take();
    }

    std::int64_t moved = 0;
    std::string message;
    if (kind.transactionCode == "Y6") {
        finish(0);
        r.Put("message1", "조회 완료");
        return r.Take();
    }
    if (kind.transactionCode == "Y7") {
        message = "쿠폰 승인";
    } else {
        const auto amount = PositiveAmount(FieldOf(kRequest, x.body, "amount"));
        if (!amount) return decline(kCodeBadAmount);
        if (kind.transactionCode == kKinds[0].transactionCode) {
            moved = *amount / 10;
            if (points.balance > kMaxPoints - moved || points.accumulated > kMaxPoints - moved)
                return decline(kCodePointsOverflow);
            points.balance += moved;
            points.accumulated += moved;
        } else {
            if (*amount > points.balance) return decline(kCodeShortBalance);
            moved = *amount;
            points.balance -= moved;
        }
        x.state.SetPoints(x.terminal, type, points);
        message = std::string(kind.caption) + " 완료";
    }
    AgentState::Approval approval{x.now.Yymmdd(), std::string(type), moved, false};
    const std::string number = x.state.Grant(x.terminal, kind.transactionCode, std::move(approval));
    finish(moved);
    r.Put("authnum", number);
    r.Put("message1", message);
    return r.Take();
}

std::string Unknown(std::string_view code, std::string_view terminal)
{
    static constexpr ResponseLayout kHeaderOnly{};
    Response r(kHeaderOnly, code, terminal);
    r.PutRaw("result", kCodeUnknown);
    return r.Take();
}

}  // namespace

std::string Answer(AgentState &state, std::string_view request, const Stamp &now)
{
    const std::size_t codeWidth = static_cast<std::size_t>(vpos::kTransactionCodeField.width);
    const std::string_view code = request.substr(0, codeWidth);  // shorter when the body is
    const std::string_view terminal =
        request.size() > codeWidth
            ? request.substr(codeWidth, static_cast<std::size_t>(vpos::kTerminalField.width))
            : std::string_view{};
    Received x{state, request, terminal, now};

    const vpos::Kind *kind = vpos::FindKindByTransactionCode(code);
    if (!kind) return Unknown(code, terminal);
    const vpos::Family &family = *vpos::FamilyOf(*kind);
    const auto index = static_cast<std::size_t>(kind - family.kinds.data());
    if (&family == &vpos::card::kFamily) return Card(x, kind->cancel);
    if (&family == &vpos::cash::kFamily) return Cash(x, kind->cancel);
    if (&family == &vpos::check::kFamily) return Check(x);
    if (&family == &vpos::point::kFamily) return Point(x, index);
    return index == 0 ? Download(x) : Ic(x, index - 1);
}

std::optional<std::string_view> RequestFieldOf(std::string_view body, std::string_view id)
{
    const auto fields = vpos::RequestFieldsFor(body.substr(0, 2));
    std::size_t offset = 0;
    for (const auto &field : fields) {
        const auto width = static_cast<std::size_t>(field.width);
        if (field.id == id)
            return offset >= body.size() ? std::string_view{} : body.substr(offset, width);
        offset += width;
    }
    // The header is there whatever the code.
    if (id == vpos::kTransactionCodeField.id) return body.substr(0, 2);
    if (id == vpos::kTerminalField.id)
        return body.size() > 2 ? body.substr(2, 10) : std::string_view{};
    return std::nullopt;
}

std::string QuotedField(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

namespace {

// Rules that decline or answer nothing must not change the agent's books.
bool KeepsStateAsIs(const Rule &rule)
{
    switch (rule.reply.fault) {
        case Fault::Close:
        case Fault::Reset:
        case Fault::Silence:
        case Fault::BadLength:
        case Fault::Garbage:
            return true;
        default:
            return rule.reply.result && *rule.reply.result != kOk;
    }
}

void ApplyReply(const Reply &reply, std::string_view code, std::string *response)
{
    static constexpr vpos::ResponseLayout kHeaderOnly{};
    const vpos::ResponseLayout *layout = vpos::AnswerLayoutFor(code);
    if (!layout) layout = &kHeaderOnly;
    auto put = [&](std::string_view id, std::string_view cp949) {
        const auto row = vpos::FindRow(*layout, id);
        if (!row || static_cast<std::size_t>(row->offset + row->length) > response->size()) return;
        response->replace(static_cast<std::size_t>(row->offset),
                          static_cast<std::size_t>(row->length),
                          FitCp949(cp949, static_cast<std::size_t>(row->length)));
    };
    if (reply.result) put("result", *reply.result);
    // A decline grants nothing: like the agent's own declines it shows no
    // approval number and no approval messages, only what the rule sets.
    // "메시지1" reads as the agent's own decline of that code, never as an approval.
    if (reply.result && *reply.result != kOk) {
        for (const auto id : {"authnum", "message2", "message3", "message4"}) put(id, "");
        put("message1", Utf8ToCp949(DeclineMessage(*reply.result)));
    }
    for (const auto &[id, text] : reply.fields) put(id, Utf8ToCp949(text));
    // A code no console layout knows.
    if (reply.fault == Fault::WrongTxcode && response->size() >= 2) response->replace(0, 2, "ZZ");
}

std::string FrameOf(std::string_view response)
{
    std::string frame(vpos::frame::kHeaderSize, '0');
    if (!vpos::frame::EncodeLength(response.size(), frame.data()))
        throw std::length_error("response of " + std::to_string(response.size()) + " bytes");
    return frame.append(response);
}

}  // namespace

HandledRequest HandleRequest(AgentState &state, std::string_view body, const Stamp &now,
                             Scenario *scenario, std::uint64_t random)
{
    const std::size_t codeWidth = static_cast<std::size_t>(vpos::kTransactionCodeField.width);
    const std::size_t terminalWidth = static_cast<std::size_t>(vpos::kTerminalField.width);
    // A body may be as short as one byte: slice only what is there.
    const std::string_view code = body.substr(0, codeWidth);
    const std::string_view terminal =
        body.size() > codeWidth ? body.substr(codeWidth, terminalWidth) : std::string_view{};
    HandledRequest handled;
    handled.summary = QuotedField(code) + " " + QuotedField(terminal) + " ";
    try {
        const Rule *rule = scenario ? scenario->Match(body, &handled.nearMiss) : nullptr;
        handled.rule = rule;
        if (rule && KeepsStateAsIs(*rule)) {
            AgentState scratch(1);
            handled.response = Answer(scratch, body, now);
        } else {
            handled.response = Answer(state, body, now);
        }
        if (rule) {
            ApplyReply(rule->reply, code, &handled.response);
            handled.fault = rule->reply.fault;
            handled.delayMinMs = rule->reply.delayMinMs;
            handled.delayMaxMs = rule->reply.delayMaxMs;
            handled.dripMs = rule->reply.dripMs;
        }
        handled.summary += std::string(ResultCodeOf(handled.response));
        switch (handled.fault) {
            case Fault::None:
            case Fault::WrongTxcode:
                handled.frame = FrameOf(handled.response);
                break;
            case Fault::Truncate: {
                // The full length announced, half the answer sent.
                const std::string whole = FrameOf(handled.response);
                handled.frame =
                    whole.substr(0, vpos::frame::kHeaderSize + handled.response.size() / 2);
                break;
            }
            case Fault::BadLength:
                handled.frame = "12a4" + handled.response;
                break;
            case Fault::Garbage: {
                // A non-digit first, so no reader can take it for a length.
                handled.frame.assign(64, '\0');
                std::uint64_t x = random | 1;
                for (char &c : handled.frame) {
                    x ^= x << 13;
                    x ^= x >> 7;
                    x ^= x << 17;
                    c = static_cast<char>(x >> 56);
                }
                handled.frame[0] = '\xff';
                break;
            }
            case Fault::Close:
            case Fault::Reset:
            case Fault::Silence:
                break;
        }
        if (rule) {
            handled.summary += " rule " + QuotedField(rule->name);
            if (rule->reply.fault != Fault::None)
                handled.summary += " fault " + std::string(FaultName(rule->reply.fault));
        } else if (handled.nearMiss) {
            handled.summary +=
                " no rule matched, closest " + QuotedField(handled.nearMiss->rule) + " differs in";
            for (const auto &[id, value] : handled.nearMiss->differs)
                handled.summary += " " + id + "=" + (value ? QuotedField(*value) : "none");
        }
    } catch (const std::exception &e) {
        handled = HandledRequest{};
        handled.summary =
            QuotedField(code) + " " + QuotedField(terminal) + " not answered: " + e.what();
        handled.fault = Fault::Close;
    }
    return handled;
}

}  // namespace vagent
