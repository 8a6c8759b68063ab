// Arbitrary request bodies against the agent's answer, with state that
// lives across inputs. Every response must fit the layout its code names,
// echo the terminal, and read back the same through the console's layouts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent_core.h"
#include "check.h"
#include "cp949.h"
#include "families.h"
#include "frame.h"
#include "layout.h"
#include "transactions/fields.h"
#include "transactions/response_rows.h"

namespace {

using vpos::RequestField;
using vpos::ResponseField;
using vpos::ResponseLayout;

// Small enough that eviction happens often.
constexpr std::size_t kMaxApprovals = 64;
// Point balances are kept per terminal and scheme with no bound, so the
// state is replaced now and then to keep the fuzzer's memory flat.
constexpr int kInputsPerState = 20000;
// The console's response buffer.
constexpr std::size_t kBufferChars = 1024;

const vagent::Stamp kNow{2024, 5, 17, 9, 30, 15};

struct Known {
    std::string_view request;
    std::string_view response;
    const ResponseLayout *layout;
    // Request fields when the code can be cancelled, and the code that cancels it.
    std::span<const RequestField> fields;
    std::string_view cancelCode;
};

// Built from the shared layout tables, not from the agent's own dispatch:
// a kind can be cancelled when a kind of its family reverses it.
std::vector<Known> KnownCodes()
{
    std::vector<Known> known;
    for (const vpos::Family *family : vpos::Families())
        for (const vpos::Kind &kind : family->kinds) {
            const vpos::Kind *cancel = nullptr;
            for (const vpos::Kind &other : family->kinds)
                if (other.reverses == &kind) cancel = &other;
            known.push_back({kind.transactionCode, kind.responseTransactionCode, kind.response,
                             cancel ? kind.request : std::span<const RequestField>(),
                             cancel ? cancel->transactionCode : std::string_view()});
        }
    return known;
}

const Known *FindKnown(std::string_view code)
{
    static const std::vector<Known> known = KnownCodes();
    for (const Known &k : known)
        if (k.request == code) return &k;
    return nullptr;
}

// The request bytes as a field of `width`: whole characters, space-filled.
std::string Fitted(std::string_view raw, std::size_t width)
{
    std::size_t taken = 0;
    while (taken < raw.size()) {
        const std::size_t step = vpos::IsLeadByte(static_cast<unsigned char>(raw[taken])) ? 2 : 1;
        if (taken + step > width || taken + step > raw.size()) break;
        taken += step;
    }
    std::string out(raw.substr(0, taken));
    out.resize(width, ' ');
    return out;
}

struct Row {
    std::size_t offset;
    std::size_t length;
};

std::optional<Row> RowOf(const ResponseLayout &layout, std::string_view id)
{
    const auto row = vpos::FindRow(layout, id);
    if (!row) return std::nullopt;
    return Row{static_cast<std::size_t>(row->offset), static_cast<std::size_t>(row->length)};
}

std::size_t FieldOffset(std::span<const RequestField> fields, std::string_view name)
{
    const vpos::FieldSpan field = vpos::FindField(fields, name);
    if (!field) vpos_fuzz::Fail("request field missing", __FILE__, __LINE__);
    return static_cast<std::size_t>(field.offset);
}

std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

std::string_view ResultCode(std::string_view response)
{
    return response.substr(12, 4);
}

// Holds for every response, known code or not.
void CheckResponse(std::string_view request, std::string_view response)
{
    FUZZ_CHECK(!response.empty());
    FUZZ_CHECK(response.size() <= vpos::frame::kMaxResponseBody);
    FUZZ_CHECK(response.size() >=
               static_cast<std::size_t>(vpos::TotalLength(vpos::kCommonResponseHeader)));

    const std::string_view code = request.substr(0, 2);
    const std::string_view terminal = request.size() > 2 ? request.substr(2, 10) : "";
    FUZZ_CHECK(response.substr(2, 10) == Fitted(terminal, 10));

    const std::string_view result = ResultCode(response);
    const Known *known = FindKnown(code);
    if (!known) {
        FUZZ_CHECK(response.size() == 16);
        FUZZ_CHECK(response.substr(0, 2) == Fitted(code, 2));
        FUZZ_CHECK(result == vagent::kCodeUnknown);
        return;
    }
    FUZZ_CHECK(response.substr(0, 2) == known->response);
    FUZZ_CHECK(response.size() == static_cast<std::size_t>(vpos::CoveredBytes(*known->layout)));
    FUZZ_CHECK(result == "0000" || result == vagent::kCodeNoOriginal ||
               result == vagent::kCodeAlreadyCancelled || result == vagent::kCodeShortBalance ||
               result == vagent::kCodeBadAmount || result == vagent::kCodePointsOverflow);

    // Past code and terminal everything is the agent's own text: valid
    // CP949, and no row ends inside a character.
    std::size_t offset = 12;
    for (const auto rows : {std::span<const ResponseField>(vpos::kCommonResponseHeader).subspan(2),
                            known->layout->rows}) {
        for (const auto &row : rows) {
            const auto field = response.substr(offset, static_cast<std::size_t>(row.length));
            FUZZ_CHECK(vpos::Cp949ToUtf8Strict(field).has_value());
            offset += static_cast<std::size_t>(row.length);
        }
    }

    // The console, given the same bytes the library hands it, finds the
    // same layout and the same values row by row.
    std::string buffer(response);
    buffer.resize(kBufferChars, '\0');
    FUZZ_CHECK(vpos::FindResponseLayout(std::string_view(buffer).substr(0, 2)) != nullptr);
    const auto rows = vpos::LayOutResponse(1, buffer);
    FUZZ_CHECK(rows.size() == 1 + vpos::kCommonResponseHeader.size() + known->layout->rows.size());
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto &row = rows[i];
        const std::string value = vpos::Utf8ToCp949(row.value);
        FUZZ_CHECK(value.size() <= std::size_t(row.length));
        // The terminal row may hold bytes that do not decode; the rest must match.
        if (i == 2) continue;
        const auto expected =
            response.substr(static_cast<std::size_t>(row.start - 1), std::size_t(row.length));
        FUZZ_CHECK(value == expected);
    }
}

// An approval just granted can be cancelled once, and only once.
void CheckCancelOnce(vagent::AgentState &state, const Known &known, std::string_view request,
                     std::string_view response)
{
    // A shorter body would change the terminal once padded out.
    if (known.cancelCode.empty() || request.size() < 12 || ResultCode(response) != "0000") return;
    const auto numberRow = RowOf(*known.layout, "authnum");
    FUZZ_CHECK(numberRow.has_value());
    const std::string number(Trimmed(response.substr(numberRow->offset, numberRow->length)));
    FUZZ_CHECK(number.size() == 8);
    // Every other approval stays, so balances build up for use and discount.
    if ((number.back() - '0') % 2 == 0) return;

    std::string cancel(request);
    const std::size_t numberAt = FieldOffset(known.fields, "authnum");
    const std::size_t dateAt = FieldOffset(known.fields, "authdate");
    if (cancel.size() < dateAt + 6) cancel.resize(dateAt + 6, ' ');
    cancel.replace(0, 2, known.cancelCode);
    cancel.replace(numberAt, 12, Fitted(number, 12));
    cancel.replace(dateAt, 6, kNow.Yymmdd());

    const std::string first = vagent::Answer(state, cancel, kNow);
    CheckResponse(cancel, first);
    FUZZ_CHECK(ResultCode(first) == "0000");
    const std::string second = vagent::Answer(state, cancel, kNow);
    CheckResponse(cancel, second);
    FUZZ_CHECK(ResultCode(second) == vagent::kCodeAlreadyCancelled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Longer than any body the agent accepts in a frame.
    if (size > vpos::frame::kMaxRequestBody) return 0;
    static std::unique_ptr<vagent::AgentState> state;
    static int inputs = 0;
    if (!state || ++inputs % kInputsPerState == 0)
        state = std::make_unique<vagent::AgentState>(kMaxApprovals);

    // The whole of what the agent does with a received body: answer, frame
    // and log summary.
    const std::string request(reinterpret_cast<const char *>(data), size);
    const vagent::ReplyPlan handled = vagent::HandleRequest(*state, request, kNow);
    FUZZ_CHECK(handled.frame.size() > vpos::frame::kHeaderSize);
    FUZZ_CHECK(vpos::frame::ParseLength(
                   std::string_view(handled.frame).substr(0, vpos::frame::kHeaderSize)) ==
               static_cast<int>(handled.frame.size() - vpos::frame::kHeaderSize));
    FUZZ_CHECK(handled.summary.starts_with('"'));
    for (const char c : handled.summary)
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f);
    const std::string response = handled.frame.substr(vpos::frame::kHeaderSize);
    CheckResponse(request, response);
    FUZZ_CHECK(state->approvalCount() <= kMaxApprovals);
    if (const Known *known = FindKnown(std::string_view(request).substr(0, 2)))
        CheckCancelOnce(*state, *known, request, response);
    FUZZ_CHECK(state->approvalCount() <= kMaxApprovals);
    return 0;
}
