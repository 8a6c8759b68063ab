// The types every message family is described with: plain constexpr data,
// shared by the console, vpos-send, the local agent and the tools.
#pragma once

#include <array>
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

// One row of a response layout. Lengths count CP949 bytes; a row starts
// where the previous one ended.
struct ResponseField {
    std::string_view label;  // UTF-8, as the grid shows it
    int length;
    std::string_view id;  // lowercase ASCII: how tools, scenarios and JSON name the row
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

// One transaction an operator can send: a window option or button, a
// vpos-send kind.
struct Kind {
    std::string_view name;                     // vpos-send's word: card-approval
    std::string_view transactionCode;          // the request's first two characters
    std::string_view responseTransactionCode;  // the transaction code it is answered with
    bool cancel;                               // carries the approval being cancelled
    std::string_view control;                  // object name of its option or button
    std::string_view caption;
    std::span<const RequestField> request;
    const ResponseLayout *response;  // the layout its response is cut by
};

// A page of the window and everything it sends and gets back.
struct Family {
    std::string_view word;  // in the names of its controls: tb_card_amount
    std::span<const Kind> kinds;
};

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

// A request field by its id; nullptr when the request has none.
constexpr const RequestField *FindField(std::span<const RequestField> fields, std::string_view id)
{
    for (const auto &field : fields)
        if (field.id == id) return &field;
    return nullptr;
}

// Where a row sits in a response: 0-based byte offset and length.
struct RowSpan {
    int offset;
    int length;
};

// A row by its id, header rows included; nullopt when the layout has none.
constexpr std::optional<RowSpan> FindRow(const ResponseLayout &layout, std::string_view id)
{
    int offset = 0;
    for (const auto rows : {std::span<const ResponseField>(kCommonResponseHeader), layout.rows}) {
        for (const auto &row : rows) {
            if (row.id == id) return RowSpan{offset, row.length};
            offset += row.length;
        }
    }
    return std::nullopt;
}

}  // namespace vpos
