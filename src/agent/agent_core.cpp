/*
 * Turns a request body into answer bytes and a plan for delivering them. Answer finds the kind
 * from the header's transaction code, and AnswerKind hands it to the answer function for the
 * kind's response layout, which fills a Response row by row from the layout tables. AgentState
 * keeps granted approvals under terminal, approval kind and number so a later cancel can find and
 * mark them, and keeps point balances per terminal and type, both held to maxApprovals_ entries.
 * HandleRequest matches a scenario rule, answers against the real state or a throwaway one,
 * applies the rule's overrides, and then Shape turns any fault into frame bytes and a delivery.
 */
#include "agent_core.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <span>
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

// Each part is taken modulo 100, so year 2031 gives 31 and the output stays six digits for the
// fields it is put in.
std::string Stamp::Yymmdd() const
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", year % 100, month % 100, day % 100);
    return buf;
}

// Ten digits: the six of Yymmdd, then hour and minute, with seconds dropped.
std::string Stamp::Yymmddhhmm() const
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%02d%02d", Yymmdd().c_str(), hour % 100, minute % 100);
    return buf;
}

// tm_year counts from 1900 and tm_mon from 0, hence the two adjustments.
Stamp LocalStamp()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// The 0x1f separator keeps parts apart: ("ab","c") and ("a","bc") give different keys as long as
// no part holds that byte.
std::string AgentState::Key(std::string_view terminal, std::string_view family,
                            std::string_view number)
{
    std::string key;
    key.reserve(terminal.size() + family.size() + number.size() + 2);
    key.append(terminal).append(1, '\x1f').append(family).append(1, '\x1f').append(number);
    return key;
}

// The number comes from the counter, and after 99999999 the next one is 10000001. When a wrapped
// number meets an existing key, insert_or_assign overwrites it and reports no insertion, so order_
// lists each key once. The oldest keys are then erased until the map is back within maxApprovals_.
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

// Callers mark the approval cancelled through this pointer. A later Grant may evict that entry, so
// the pointer must be used before any further Grant.
AgentState::Approval *AgentState::Find(std::string_view terminal, std::string_view family,
                                       std::string_view number)
{
    const auto it = approvals_.find(Key(terminal, family, number));
    return it == approvals_.end() ? nullptr : &it->second;
}

// A type never seen reads as zero Points. A hit moves its list node to the front, marking it
// recently used, and splice keeps the iterator stored in points_ valid.
AgentState::Points AgentState::PointsOf(std::string_view terminal, std::string_view type)
{
    const auto it = points_.find(Key(terminal, "points", type));
    if (it == points_.end()) return Points{};
    balances_.splice(balances_.begin(), balances_, it->second);
    return it->second->second;
}

// An existing balance is overwritten and moved to the front. A new one first evicts from the back,
// the least recently used, while the map is at its cap. With a cap of 1, as in the scratch states,
// a second type evicts the first.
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
using vpos::Operation;
using vpos::RequestField;
using vpos::ResponseLayout;
using vpos::Utf8ToCp949;

// Every Response starts with this result; only Decline, or a rule's result, replaces it.
constexpr std::string_view kOk = "0000";
// The point rows hold nine digits.
constexpr std::int64_t kMaxPoints = 999999999;
constexpr std::string_view kMerchantNumber = "000012345678901";
constexpr std::string_view kCardNumber = "949012******3456";

// Strips spaces only, because request fields are blank-padded.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The words the agent's answers are made of, one per operation. They read
// like the window's captions for the same kinds, but they are the agent's:
// renaming a button leaves the answers as they are.
constexpr std::string_view OperationWord(Operation operation)
{
    switch (operation) {
        case Operation::Approve:
            return "승인";
        case Operation::Cancel:
            return "취소";
        case Operation::Earn:
            return "적립";
        case Operation::Use:
            return "사용";
        case Operation::Discount:
            return "할인";
        case Operation::Inquiry:
            return "조회";
        case Operation::Coupon:
            return "쿠폰";
        case Operation::Download:
            return "다운로드";
        case Operation::ReaderInit:
            return "초기화";
        case Operation::ReaderMutualAuth:
            return "상호인증";
        case Operation::ReaderIntegrity:
            return "무결성검사";
        case Operation::ReaderStatus:
            return "상태확인";
        case Operation::ReaderSetTime:
            return "시간설정";
    }
    // Reached only for a value outside the listed enumerators, which yields empty text.
    return {};
}

// Header fields by slicing only what is there: a body may be one byte long.
std::string_view CodeOf(std::string_view body)
{
    return vpos::FindField(vpos::kCommonRequestHeader, vpos::kTransactionCodeField.id).In(body);
}
std::string_view TerminalOf(std::string_view body)
{
    return vpos::FindField(vpos::kCommonRequestHeader, vpos::kTerminalField.id).In(body);
}

// A table error, never an input error: the agent stops rather than answer
// from a table that does not say what the code expects.
[[noreturn]] void TableMismatch(std::string_view what, std::string_view id)
{
    // Aborting means no answer at all goes out from a table that lacks the row or field.
    std::fprintf(stderr, "virtual-agent: no %.*s \"%.*s\" in the tables\n",
                 static_cast<int>(what.size()), what.data(), static_cast<int>(id.size()),
                 id.data());
    std::abort();
}

// A field of the kind's request by id. Shorter or empty when the body ends
// early.
std::string_view FieldOf(const vpos::Kind &kind, std::string_view body, std::string_view id)
{
    // A missing id aborts, but a body that is too short only shortens or empties the returned
    // view.
    const vpos::FieldSpan field = vpos::FindField(kind.request, id);
    if (!field) TableMismatch("request field", id);
    return field.In(body);
}

// The entries of one of the kind's list fields.
std::span<const std::string_view> ListEntries(const vpos::Kind &kind, std::string_view id)
{
    // Caption and SchemeName search these entries in list order.
    const vpos::FieldSpan field = vpos::FindField(kind.request, id);
    if (!field || field->input != vpos::Input::List) TableMismatch("list field", id);
    return field->entries;
}

// Digits only and above zero.
std::optional<std::int64_t> PositiveAmount(std::string_view field)
{
    // The cap of 18 digits keeps value * 10 inside int64. " 0050 " gives 50; "12a", blanks or all
    // zeros give nullopt, which the callers decline as a bad amount.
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

// Commas are inserted every three digits from the right. For 1234567, i runs 4 then 1, giving
// "1,234,567원". Callers pass only positive amounts.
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
    // The buffer covers the whole layout and is all spaces; rows that are never put stay blank.
    Response(const ResponseLayout &layout, std::string_view code, std::string_view terminal)
        : layout_(layout), bytes_(static_cast<std::size_t>(vpos::CoveredBytes(layout)), ' ')
    {
        PutRaw("txcode", code);
        PutRaw("terminal", terminal);
        PutRaw("result", kOk);
    }

    // The text must already be CP949. FitCp949 makes it exactly the row's length, so replace never
    // changes the buffer's size.
    void PutRaw(std::string_view id, std::string_view cp949)
    {
        const auto [offset, length] = Locate(id);
        bytes_.replace(offset, length, FitCp949(cp949, length));
    }
    void Put(std::string_view id, std::string_view utf8) { PutRaw(id, Utf8ToCp949(utf8)); }
    // Zero-filled to the row's width.
    void PutNumber(std::string_view id, std::int64_t value)
    {
        // A negative value prints as zeros, and one too wide becomes all nines. In a nine-byte row
        // 42 gives "000000042" and 1234567890 gives "999999999".
        const auto row = vpos::FindRow(layout_, id);
        if (!row || row->fill != vpos::Fill::LeftZero) TableMismatch("zero-filled response row", id);
        const auto length = Locate(id).second;
        std::string digits = std::to_string(value < 0 ? 0 : value);
        if (digits.size() > length) digits.assign(length, '9');
        PutRaw(id, std::string(length - digits.size(), '0') + digits);
    }
    // Rows put before the decline stay in the answer; only result and message1 change here.
    std::string Decline(std::string_view code)
    {
        PutRaw("result", code);
        Put("message1", DeclineMessage(code));
        return Take();
    }
    // Moves the bytes out, so nothing should be put after Take.
    std::string Take() { return std::move(bytes_); }

  private:
    std::pair<std::size_t, std::size_t> Locate(std::string_view id) const
    {
        const auto row = vpos::FindRow(layout_, id);
        if (!row) TableMismatch("response row", id);
        return {static_cast<std::size_t>(row->offset), static_cast<std::size_t>(row->length)};
    }

    const ResponseLayout &layout_;
    std::string bytes_;
};

// Holds only references and views, so it lives only for one AnswerKind call.
struct Received {
    AgentState &state;
    const vpos::Kind &kind;
    std::string_view body;
    std::string_view terminal;
    const Stamp &now;
};

// Approvals are kept under the kind that granted them, so a cancel finds
// only what its own approval kind granted.
std::string_view ApprovalKey(const vpos::Kind &kind)
{
    // A cancel kind stores and looks up under the name of the kind it reverses, so a card approval
    // and its cancel share one key space.
    return (kind.reverses ? kind.reverses : &kind)->name;
}

// The approval a cancel refers to, or why there is none.
struct Original {
    AgentState::Approval *approval = nullptr;
    std::string_view code;
};

// The stored date is the approval's Yymmdd, so the request's authdate must match those six digits
// once trimmed. A missing number or a wrong date gives no-original. That test comes before the
// cancelled one, so a wrong date on a cancelled approval still reads as no original.
Original FindOriginal(Received &x)
{
    const auto number = Trim(FieldOf(x.kind, x.body, "authnum"));
    const auto date = Trim(FieldOf(x.kind, x.body, "authdate"));
    auto *approval = x.state.Find(x.terminal, ApprovalKey(x.kind), number);
    if (!approval || approval->date != date) return {nullptr, kCodeNoOriginal};
    if (approval->cancelled) return {nullptr, kCodeAlreadyCancelled};
    return {approval, kOk};
}

// A cancel marks the original and echoes the request's number. An approval checks the amount
// before Grant, so a declined amount uses up no approval number.
std::string Card(Received &x)
{
    Response r(*x.kind.response, x.kind.responseTransactionCode, x.terminal);
    r.Put("pos_entry_mode", "01");
    r.Put("card_number", kCardNumber);
    r.Put("issuer_name", "신한카드");
    r.Put("issuer_code", "01");
    r.Put("acquirer_name", "신한카드");
    r.Put("acquirer_code", "01");
    r.Put("merchant_number", kMerchantNumber);
    r.Put("transfer_type", "00");
    std::string number;
    if (x.kind.Cancels()) {
        const auto found = FindOriginal(x);
        if (!found.approval) return r.Decline(found.code);
        auto *original = found.approval;
        original->cancelled = true;
        number = Trim(FieldOf(x.kind, x.body, "authnum"));
        r.Put("message1", "취소승인");
        r.Put("message2", "원거래 " + original->date + " " + number);
    } else {
        const auto amount = PositiveAmount(FieldOf(x.kind, x.body, "amount"));
        if (!amount) return r.Decline(kCodeBadAmount);
        number = x.state.Grant(x.terminal, ApprovalKey(x.kind), {x.now.Yymmdd(), {}, 0, false});
        const auto month = Trim(FieldOf(x.kind, x.body, "month"));
        r.Put("message1", "정상승인");
        r.Put("message2", "승인금액 " + Won(*amount));
        // Empty, "00" and "01" read as a single payment. Any other month is shown as sent, so "03"
        // stays "03".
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
std::string_view SchemeName(std::span<const std::string_view> entries, std::string_view type)
{
    type = Trim(type);
    for (const auto entry : entries) {
        const auto colon = entry.find(':');
        if (!type.empty() && entry.starts_with(type) && colon != std::string_view::npos)
            return Trim(entry.substr(colon + 1));
    }
    return {};
}

// Follows Card's cancel-or-grant path. The second message line is the caption of the request's
// cancel or type code from the kind's own list.
std::string Cash(Received &x)
{
    Response r(*x.kind.response, x.kind.responseTransactionCode, x.terminal);
    r.Put("pos_entry_mode", "01");
    r.Put("card_number", "010****5678");
    std::string number;
    if (x.kind.Cancels()) {
        const auto found = FindOriginal(x);
        if (!found.approval) return r.Decline(found.code);
        auto *original = found.approval;
        original->cancelled = true;
        number = Trim(FieldOf(x.kind, x.body, "authnum"));
        r.Put("message1", "현금영수증 취소");
        r.Put("message2",
              Caption(ListEntries(x.kind, "cancel"), FieldOf(x.kind, x.body, "cancel")));
    } else {
        const auto amount = PositiveAmount(FieldOf(x.kind, x.body, "amount"));
        if (!amount) return r.Decline(kCodeBadAmount);
        number = x.state.Grant(x.terminal, ApprovalKey(x.kind), {x.now.Yymmdd(), {}, 0, false});
        r.Put("message1", "현금영수증 승인");
        r.Put("message2", Caption(ListEntries(x.kind, "type"), FieldOf(x.kind, x.body, "type")));
        r.Put("message3", "승인금액 " + Won(*amount));
    }
    r.Put("authdate", x.now.Yymmddhhmm());
    r.Put("authnum", number);
    r.Put("message4", "국세청 126");
    return r.Take();
}

// Touches no state and grants no number; only the amount is checked.
std::string Check(Received &x)
{
    Response r(*x.kind.response, x.kind.responseTransactionCode, x.terminal);
    r.Put("tx_datetime", x.now.Yymmddhhmm());
    const auto amount = PositiveAmount(FieldOf(x.kind, x.body, "amount"));
    if (!amount) return r.Decline(kCodeBadAmount);
    r.Put("message1", "정상수표");
    r.Put("message2", "번호 " + std::string(Trim(FieldOf(x.kind, x.body, "num"))));
    r.Put("message3", Won(*amount));
    r.Put("message4", "조회완료");
    return r.Take();
}

// A blank business number in the request is answered with a fixed one.
std::string Download(Received &x)
{
    Response r(*x.kind.response, x.kind.responseTransactionCode, x.terminal);
    const auto biznum = Trim(FieldOf(x.kind, x.body, "biznum"));
    r.Put("biznum", biznum.empty() ? std::string_view("1234567890") : biznum);
    r.Put("merchant_name", "서울중앙테스트가맹점");  // ten syllables fill the 20 bytes
    r.Put("owner_name", "홍길동");
    r.Put("merchant_phone", "02-1234-5678");
    r.Put("merchant_address", "서울특별시 중구 세종대로 110");
    return r.Take();
}

// For the set-time command the agent's own current time is appended after the word.
std::string ReaderCommand(Received &x)
{
    Response r(*x.kind.response, x.kind.responseTransactionCode, x.terminal);
    std::string text = std::string(OperationWord(x.kind.operation)) + " 완료";
    if (x.kind.operation == Operation::ReaderSetTime) text += " " + x.now.Yymmddhhmm();
    r.Put("etc", text);
    return r.Take();
}

// The balance shown is read for the request's type before anything changes. finish writes whatever
// points holds when it runs, so updates made before finish appear in the answer. decline still
// fills those rows, so a declined answer shows the current balances.
std::string Point(Received &x)
{
    const vpos::Kind &kind = x.kind;
    Response r(*kind.response, kind.responseTransactionCode, x.terminal);
    const auto type = FieldOf(kind, x.body, "type");
    auto points = x.state.PointsOf(x.terminal, type);
    const auto scheme = SchemeName(ListEntries(kind, "type"), type);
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

    // The original may have been granted under another point type. Its own balance is adjusted,
    // and the shown balance follows only when the types are the same.
    if (kind.Cancels()) {
        const std::string cancelWord =
            std::string(OperationWord(kind.reverses->operation)) + "취소";
        const auto found = FindOriginal(x);
        if (!found.approval) {
            r.Put("message2", cancelWord);
            return decline(found.code);
        }
        auto *original = found.approval;
        auto own = x.state.PointsOf(x.terminal, original->pointType);
        const bool earned = kind.reverses->operation == Operation::Earn;
        // Reversing an earn takes the points back from both balance and accumulated and needs
        // enough balance: value 500 against a balance of 300 is declined. Reversing a use adds
        // back, within kMaxPoints.
        if (earned && own.balance < original->value) return decline(kCodeShortBalance);
        if (!earned && own.balance > kMaxPoints - original->value)
            return decline(kCodePointsOverflow);
        own.balance += earned ? -original->value : original->value;
        if (earned) own.accumulated -= original->value;
        x.state.SetPoints(x.terminal, original->pointType, own);
        if (original->pointType == type) points = own;
        original->cancelled = true;
        finish(original->value);
        r.Put("authnum", Trim(FieldOf(kind, x.body, "authnum")));
        r.Put("message1", cancelWord + " 완료");
        return r.Take();
    }

    std::int64_t moved = 0;
    std::string message;
    // An inquiry changes nothing and grants no approval number.
    if (kind.operation == Operation::Inquiry) {
        finish(0);
        r.Put("message1", std::string(OperationWord(kind.operation)) + " 완료");
        return r.Take();
    }
    // A coupon moves no points, yet it still gets an approval number below, with a value of 0.
    if (kind.operation == Operation::Coupon) {
        message = std::string(OperationWord(kind.operation)) + " 승인";
    } else {
        const auto amount = PositiveAmount(FieldOf(kind, x.body, "amount"));
        if (!amount) return decline(kCodeBadAmount);
        if (kind.operation == Operation::Earn) {
            // Ten percent, rounded down: 12345 earns 1234. The limit checks subtract from
            // kMaxPoints so that the test itself cannot overflow.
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
        message = std::string(OperationWord(kind.operation)) + " 완료";
    }
    // The point type and the points moved are recorded so that a cancel can reverse exactly this
    // amount.
    AgentState::Approval approval{x.now.Yymmdd(), std::string(type), moved, false};
    const std::string number = x.state.Grant(x.terminal, ApprovalKey(kind), std::move(approval));
    finish(moved);
    r.Put("authnum", number);
    r.Put("message1", message);
    return r.Take();
}

// The default layout must hold the header rows that the Response constructor fills; otherwise
// TableMismatch aborts.
std::string Unknown(std::string_view code, std::string_view terminal)
{
    static constexpr ResponseLayout kHeaderOnly{};
    Response r(kHeaderOnly, code, terminal);
    r.PutRaw("result", kCodeUnknown);
    return r.Take();
}

}  // namespace

// The layout is picked by pointer identity. A kind whose response table is not listed here aborts
// instead of being answered.
std::string AnswerKind(AgentState &state, const vpos::Kind &kind, std::string_view request,
                       const Stamp &now)
{
    const std::string_view terminal = TerminalOf(request);
    Received x{state, kind, request, terminal, now};
    // Each response layout is filled by its own answer; the kind's operation
    // says what the answer does.
    struct LayoutAnswer {
        const vpos::ResponseLayout *layout;
        std::string (*answer)(Received &);
    };
    static constexpr LayoutAnswer kAnswers[] = {
        {&vpos::card::kResponse, Card},
        {&vpos::cash::kResponse, Cash},
        {&vpos::check::kResponse, Check},
        {&vpos::point::kResponse, Point},
        {&vpos::etc::kDownloadResponse, Download},
        {&vpos::etc::kIcResponse, ReaderCommand},
    };
    for (const LayoutAnswer &entry : kAnswers)
        if (kind.response == entry.layout) return entry.answer(x);
    TableMismatch("answer for the kind", kind.name);
}

// An unknown code still gets a header-only answer echoing its code and terminal, with the unknown
// result.
std::string Answer(AgentState &state, std::string_view request, const Stamp &now)
{
    const vpos::Kind *kind = vpos::FindKindByTransactionCode(CodeOf(request));
    if (!kind) return Unknown(CodeOf(request), TerminalOf(request));
    return AnswerKind(state, *kind, request, now);
}

// nullopt only when the id is not among the code's fields. A known id in a short body gives a
// short or empty view.
std::optional<std::string_view> RequestFieldOf(std::string_view body, std::string_view id)
{
    auto fields = vpos::RequestFieldsFor(CodeOf(body));
    // The header is there whatever the code.
    if (fields.empty()) fields = vpos::kCommonRequestHeader;
    const vpos::FieldSpan field = vpos::FindField(fields, id);
    if (!field) return std::nullopt;
    return field.In(body);
}

// Quote and backslash get a backslash; bytes outside printable ASCII become lowercase \xNN, so
// byte 0xB0 logs as \xb0 and CP949 text appears as escapes.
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

// Two lowercase digits per byte: "A" gives "41".
std::string HexOf(std::string_view bytes)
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

// Odd length or any non-hex digit gives nullopt. Both cases are accepted, so "4a" and "4A" both
// give 'J', and empty input gives an empty string.
std::optional<std::string> BytesOfHex(std::string_view hex)
{
    if (hex.size() % 2 != 0) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high << 4 | low);
    }
    return out;
}

namespace {

// Rules that decline or answer nothing must not change the agent's books.
bool KeepsStateAsIs(const Rule &rule)
{
    // Only these five faults are listed. None, WrongTxcode and Truncate fall to the result test,
    // so a truncated approval still books unless its rule sets a result other than kOk.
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

// Rows that lie beyond the response's size are skipped, as in a header-only answer. The order
// matters: result, then the decline blanking and message, then the rule's own fields last, so they
// win over both.
void ApplyReply(const Reply &reply, std::string_view code, std::string *response)
{
    static constexpr vpos::ResponseLayout kHeaderOnly{};
    const vpos::ResponseLayout *layout = vpos::AnswerLayoutFor(code);
    if (!layout) layout = &kHeaderOnly;
    auto put = [&](std::string_view id, std::string_view cp949) {
        const auto row = vpos::FindRow(*layout, id);
        if (!row || static_cast<std::size_t>(row->offset + row->length) > response->size()) return;
        response->replace(static_cast<std::size_t>(row->offset),
                          static_cast<std::size_t>(row->length), LayOutRow(*row, cp949));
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

// The header starts as zeros, and EncodeLength writes the response's size into it.
std::string FrameOf(std::string_view response)
{
    std::string frame(vpos::frame::kHeaderSize, '0');
    // Responses are cut from the tables, which keep them far below the
    // length field's limit.
    if (!vpos::frame::EncodeLength(response.size(), frame.data()))
        TableMismatch("length field for a response of this size", std::to_string(response.size()));
    return frame.append(response);
}

// Where an answer's result code sits in its frame. The answer follows a
// length field (a bad one included), so the code is at the same place in
// each frame that carries one.
std::size_t ResultAtInFrame()
{
    static constexpr vpos::ResponseLayout kHeader{};
    return vpos::frame::kHeaderSize +
           static_cast<std::size_t>(vpos::FindRow(kHeader, "result")->offset);
}

// The one place a fault turns into bytes and a way of delivering them.
void Shape(ReplyPlan &plan, std::uint64_t random)
{
    const std::size_t resultAt = ResultAtInFrame();
    switch (plan.fault) {
        case Fault::None:
        case Fault::WrongTxcode:
            plan.frame = FrameOf(plan.response);
            plan.resultAt = resultAt;
            break;
        case Fault::Truncate: {
            // The full length announced, half the answer sent.
            const std::string whole = FrameOf(plan.response);
            plan.frame = whole.substr(0, vpos::frame::kHeaderSize + plan.response.size() / 2);
            plan.resultAt = resultAt;
            break;
        }
        case Fault::BadLength:
            plan.frame = "12a4" + plan.response;
            plan.resultAt = resultAt;
            break;
        case Fault::Garbage: {
            // A non-digit first, so no reader can take it for a length.
            plan.frame.assign(64, '\0');
            std::uint64_t x = random | 1;
            for (char &c : plan.frame) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                c = static_cast<char>(x >> 56);
            }
            plan.frame[0] = '\xff';
            break;
        }
        case Fault::Close:
            plan.delivery = Delivery::Close;
            break;
        case Fault::Reset:
            plan.delivery = Delivery::Reset;
            break;
        case Fault::Silence:
            plan.delivery = Delivery::Silence;
            break;
    }
}

// The transaction code and terminal, quoted, that open each summary line.
std::string Heading(std::string_view body)
{
    return QuotedField(CodeOf(body)) + " " + QuotedField(TerminalOf(body));
}

}  // namespace

// A result counts only when all four of its bytes lie within both the bytes sent and the frame. A
// truncated send that stops short of it gives nullopt, logged as "none".
std::optional<std::string_view> ResultSent(const ReplyPlan &plan, std::size_t sent)
{
    const std::size_t end = std::min(sent, plan.frame.size());
    if (plan.resultAt == std::string::npos || plan.resultAt + 4 > end) return std::nullopt;
    return std::string_view(plan.frame).substr(plan.resultAt, 4);
}

// The log line: heading, result sent, then either the rule and its fault or the closest rule's
// differing fields. A fault without a rule comes from the unmatched setting. Proxy timing appears
// only when ms is not negative.
std::string Summary(const ReplyPlan &plan, std::size_t sent)
{
    const auto result = ResultSent(plan, sent);
    std::string text = plan.summary + " " + (result ? std::string(*result) : "none");
    if (plan.rule) {
        text += " rule " + QuotedField(*plan.rule);
        if (plan.fault != Fault::None) text += " fault " + std::string(FaultName(plan.fault));
    } else if (plan.nearMiss) {
        text += " no rule matched, closest " + QuotedField(*plan.nearMiss->rule) + " differs in";
        for (const auto &[id, value] : plan.nearMiss->differs)
            text += " " + id + "=" + (value ? QuotedField(*value) : "none");
    }
    if (!plan.rule && plan.fault != Fault::None)
        text += " fault " + std::string(FaultName(plan.fault));
    if (plan.proxied) {
        text += " proxied to " + plan.proxied->to;
        if (plan.proxied->ms >= 0)
            text += " " + std::to_string(plan.proxied->ms) + "ms " + plan.proxied->result;
        if (!plan.proxied->why.empty()) text += " (" + plan.proxied->why + ")";
    }
    return text;
}

// Forward returns before any answer is built, so the state stays untouched. Declining rules and
// faults answer against a one-entry scratch state, so the real books change only for answers that
// go out as granted. A matched rule's fault then replaces the unmatched Close. The delay is min
// plus the upper 32 bits of random modulo the span: min 100 and max 300 give 100 to 300 ms.
ReplyPlan HandleRequest(AgentState &state, std::string_view body, const Stamp &now,
                        Scenario *scenario, std::uint64_t random, Unmatched unmatched)
{
    const std::string_view code = CodeOf(body);
    ReplyPlan plan;
    plan.summary = Heading(body);
    const Rule *rule = scenario ? scenario->Match(body, &plan.nearMiss) : nullptr;
    if (!rule && unmatched == Unmatched::Forward) {
        plan.delivery = Delivery::Forward;
        return plan;
    }
    if (!rule && unmatched == Unmatched::Fault) plan.fault = Fault::Close;
    const bool verbatim = rule && !rule->reply.frame.empty();
    if (verbatim) {
        // Checked as an answer of the kind when the rule was read.
        plan.response = rule->reply.frame.substr(vpos::frame::kHeaderSize);
    } else if ((rule && KeepsStateAsIs(*rule)) || plan.fault != Fault::None) {
        AgentState scratch(1);
        plan.response = Answer(scratch, body, now);
    } else {
        plan.response = Answer(state, body, now);
    }
    if (rule) {
        const Reply &reply = rule->reply;
        if (!verbatim) ApplyReply(reply, code, &plan.response);
        plan.rule = rule->name;
        plan.fault = reply.fault;
        plan.dripMs = reply.dripMs;
        plan.delayMs = reply.delayMinMs;
        if (reply.delayMaxMs > reply.delayMinMs)
            plan.delayMs += static_cast<int>(
                (random >> 32) % static_cast<std::uint64_t>(reply.delayMaxMs - reply.delayMinMs + 1));
    }
    Shape(plan, random);
    return plan;
}

// Answered against a scratch state, so a forced fault never changes the books.
ReplyPlan FaultPlan(std::string_view body, Fault fault, const Stamp &now, std::uint64_t random)
{
    ReplyPlan plan;
    plan.fault = fault;
    AgentState scratch(1);
    plan.response = Answer(scratch, body, now);
    plan.summary = Heading(body);
    Shape(plan, random);
    return plan;
}

// Kept whole, as it was received. The min guards a frame shorter than its header, and no Shape
// runs, so the plan keeps its default delivery.
ReplyPlan VerbatimPlan(std::string_view body, std::string frame)
{
    ReplyPlan plan;
    plan.response = frame.substr(std::min(frame.size(), vpos::frame::kHeaderSize));
    plan.frame = std::move(frame);
    // Whole and with its length field, as the upstream agent sent it.
    plan.resultAt = ResultAtInFrame();
    plan.summary = Heading(body);
    return plan;
}

}  // namespace vagent
