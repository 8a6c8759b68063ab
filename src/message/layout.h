// The types every message family is described with: plain constexpr data,
// shared by the console, vpos-send, the local agent and the tools.
#pragma once

#include <array>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>

namespace vpos {

// The library takes a request of 1024 characters and answers into 1024 bytes.
inline constexpr int kRequestChars = 1024;
inline constexpr int kResponseBytes = 1024;

enum class Fill {
    LeftZero,    // PadLeftZero: numeric fields
    RightSpace,  // PadRightSpace: everything else
};

// Where a request field's value comes from.
enum class Input {
    TransactionCode,  // the kind's transaction code
    Terminal,         // the terminal number of the settings
    Text,             // a text box: tb_<family>_<id>
    Flag,             // a check box, cb_<family>_<id>: Y or N
    List,             // a drop-down list, cb_<family>_<id>: one of `entries`
    None,             // no control: always sent as its fill
};

// One field of a request message. Widths count characters; a list entry
// is cut to the width, which leaves its leading code.
struct RequestField {
    std::string_view id;  // lowercase ASCII: how boxes, vpos-send and scenarios name it
    int width = 0;
    Fill fill = Fill::RightSpace;
    Input input = Input::Text;
    std::string_view start = {};  // a flag's is "Y" or "N"; a list starts at its first entry
    std::span<const std::string_view> entries = {};
    bool cancelOnly = false;     // sent blank unless the kind cancels
    bool todayInCancel = false;  // a cancel starts it at today's date (yyMMdd)
};

constexpr RequestField Text(std::string_view id, int width, Fill fill = Fill::RightSpace,
                            std::string_view start = {})
{
    return {id, width, fill, Input::Text, start};
}
constexpr RequestField Flag(std::string_view id, bool ticked = false)
{
    return {id, 1, Fill::RightSpace, Input::Flag, ticked ? "Y" : "N"};
}
constexpr RequestField List(std::string_view id, int width, Fill fill,
                            std::span<const std::string_view> entries)
{
    return {id, width, fill, Input::List, entries.front(), entries};
}
constexpr RequestField Blank(std::string_view id, int width)
{
    return {id, width, Fill::RightSpace, Input::None};
}
// The approval being cancelled: blank in every other kind.
constexpr RequestField CancelOnly(RequestField field)
{
    field.cancelOnly = true;
    return field;
}
constexpr RequestField TodayInCancel(RequestField field)
{
    field.todayInCancel = true;
    return field;
}

inline constexpr std::string_view kDefaultTerminal = "PCR0000001";

// Every request starts with these two fields.
inline constexpr RequestField kTransactionCodeField{"txcode", 2, Fill::RightSpace,
                                                    Input::TransactionCode};
inline constexpr RequestField kTerminalField{"terminal", 10, Fill::RightSpace, Input::Terminal,
                                             kDefaultTerminal};
// What every request has, whatever its code.
inline constexpr RequestField kCommonRequestHeader[] = {kTransactionCodeField, kTerminalField};

// One row of a response layout. Lengths count CP949 bytes; a row starts
// where the previous one ended.
struct ResponseField {
    std::string_view label;  // UTF-8, as the grid shows it
    int length;
    std::string_view id;  // lowercase ASCII: how tools, scenarios and JSON name the row
    Fill fill = Fill::RightSpace;  // LeftZero: a number, zero-filled to the row's length
};

struct ResponseLayout {
    std::span<const ResponseField> rows;  // after the common header
};

// Every response starts with these three rows (bytes 1 to 16).
inline constexpr std::array<ResponseField, 3> kCommonResponseHeader{{
    {"거래구분", 2, "txcode"},
    {"단말기번호", 10, "terminal"},
    {"응답코드", 4, "result"},
}};

// What a kind does. The agent answers by it, the window picks its kinds by
// it; nothing reads meaning from where a kind sits in its table.
enum class Operation {
    Approve,
    Cancel,  // reverses the kind `Kind::reverses` points at
    Earn,
    Use,
    Discount,
    Inquiry,
    Coupon,
    Download,
    ReaderInit,
    ReaderMutualAuth,
    ReaderIntegrity,
    ReaderStatus,
    ReaderSetTime,
};

// One transaction an operator can send: a window option or button, a
// vpos-send kind.
struct Kind {
    std::string_view name;                     // vpos-send's word: card-approval
    std::string_view transactionCode;          // the request's first two characters
    std::string_view responseTransactionCode;  // the transaction code it is answered with
    Operation operation;
    std::span<const RequestField> request;
    const ResponseLayout *response;  // the layout its response is cut by
    const Kind *reverses = nullptr;  // the approval a cancel refers to; nullptr elsewhere

    // Carries the approval being cancelled.
    constexpr bool Cancels() const { return reverses != nullptr; }
};

// A page of the window and everything it sends and gets back.
struct Family {
    std::string_view word;  // in the names of its controls: tb_card_amount
    std::span<const Kind> kinds;
};

// The family's kind doing `operation`; a cancel is named by the operation it
// reverses. A kind the family lacks is a table error: no constant expression
// at compile time, an abort at run time.
constexpr const Kind &KindDoing(const Family &family, Operation operation)
{
    for (const Kind &kind : family.kinds)
        if (!kind.reverses && kind.operation == operation) return kind;
    std::abort();
}
constexpr const Kind &CancelOf(const Family &family, Operation reversed)
{
    for (const Kind &kind : family.kinds)
        if (kind.reverses && kind.reverses->operation == reversed) return kind;
    std::abort();
}

// A cancel reverses a kind of its own family that is no cancel, and its
// request carries the same fields, so the approval's number and date sit
// where the cancel looks for them.
constexpr bool CancelsAreSound(const Family &family)
{
    for (const Kind &kind : family.kinds) {
        if ((kind.operation == Operation::Cancel) != (kind.reverses != nullptr)) return false;
        if (!kind.reverses) continue;
        bool inFamily = false;
        for (const Kind &other : family.kinds) inFamily = inFamily || &other == kind.reverses;
        if (!inFamily || kind.reverses->reverses) return false;
        if (kind.reverses->request.data() != kind.request.data() ||
            kind.reverses->request.size() != kind.request.size())
            return false;
    }
    return true;
}

constexpr int TotalWidth(std::span<const RequestField> fields)
{
    int total = 0;
    for (const auto &f : fields) total += f.width;
    return total;
}

constexpr int TotalLength(std::span<const ResponseField> rows)
{
    int total = 0;
    for (const auto &r : rows) total += r.length;
    return total;
}

// Bytes covered by a layout, header included.
constexpr int CoveredBytes(const ResponseLayout &layout)
{
    return TotalLength(kCommonResponseHeader) + TotalLength(layout.rows);
}

// Where a field sits in a request: its entry, 0-based character offset and
// width. Empty (false) when the request has no field with that id.
struct FieldSpan {
    const RequestField *field = nullptr;
    int offset = 0;
    int width = 0;

    constexpr explicit operator bool() const { return field != nullptr; }
    constexpr const RequestField *operator->() const { return field; }

    // The field's bytes in a request body: shorter or empty when the body
    // ends early, empty for no field.
    constexpr std::string_view In(std::string_view body) const
    {
        const auto at = static_cast<std::size_t>(offset);
        if (!field || at >= body.size()) return {};
        return body.substr(at, static_cast<std::size_t>(width));
    }
};

// The one walk that finds a request field by its id.
constexpr FieldSpan FindField(std::span<const RequestField> fields, std::string_view id)
{
    int offset = 0;
    for (const auto &field : fields) {
        if (field.id == id) return {&field, offset, field.width};
        offset += field.width;
    }
    return {};
}

// Where a row sits in a response: 0-based byte offset and length, and how
// its text is filled.
struct RowSpan {
    int offset;
    int length;
    Fill fill = Fill::RightSpace;
};

// A row by its id, header rows included; nullopt when the layout has none.
constexpr std::optional<RowSpan> FindRow(const ResponseLayout &layout, std::string_view id)
{
    int offset = 0;
    for (const auto rows : {std::span<const ResponseField>(kCommonResponseHeader), layout.rows}) {
        for (const auto &row : rows) {
            if (row.id == id) return RowSpan{offset, row.length, row.fill};
            offset += row.length;
        }
    }
    return std::nullopt;
}

}  // namespace vpos
