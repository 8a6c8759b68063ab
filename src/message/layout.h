// Message layouts as plain data, shared by the console, the local agent and
// the tools. No Qt here: the agent links none.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace vpos {

enum class Fill {
    LeftZero,    // PadLeftZero: numeric fields
    RightSpace,  // PadRightSpace: everything else
};

// One field of a request message. Widths count characters.
struct RequestField {
    std::string_view name;  // the page's box name without its prefix
    int width;
    Fill fill;
};

// One row of a response layout. Lengths count CP949 bytes; a row starts
// where the previous one ended.
struct ResponseField {
    std::string_view label;  // UTF-8, as the grid shows it
    int length;
    std::string_view id;  // lowercase ASCII: how tools, scenarios and JSON name the row
};

struct ResponseLayout {
    std::string_view name;
    std::span<const std::string_view> codes;  // response codes using it
    std::span<const ResponseField> rows;      // after the common header
};

// Every request starts with these two fields.
inline constexpr RequestField kCodeField{"txcode", 2, Fill::RightSpace};
inline constexpr RequestField kTerminalField{"terminal", 10, Fill::RightSpace};

// Every response starts with these three rows (bytes 1 to 16).
inline constexpr std::array<ResponseField, 3> kCommonResponseHeader{{
    {"거래구분", 2, "txcode"},
    {"단말기번호", 10, "terminal"},
    {"응답코드", 4, "result"},
}};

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
