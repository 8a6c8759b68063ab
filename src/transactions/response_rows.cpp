/*
 * Turns a raw response into display rows: the return value first, then the common header and the
 * layout chosen by the response's first two bytes, each sliced from the CP949 bytes at a running
 * 1-based position. RowValue looks a row up by id, and ResponseMessage renders the library's
 * buffer for the log.
 */
#include "transactions/response_rows.h"

#include <algorithm>

#include "cp949.h"
#include "families.h"
#include "transactions/fields.h"

namespace vpos {

std::string FormatReturnValue(int16_t returnValue)
{
    const std::string digits = std::to_string(returnValue);
    return returnValue < 0 ? digits : ' ' + digits;
}

std::vector<ResultRow> LayOutResponse(int16_t returnValue, std::string_view response)
{
    std::vector<ResultRow> rows{{std::string(kReturnValueLabel), FormatReturnValue(returnValue), 0, 0}};
    // A return value of 0 or less, or fewer than two bytes, gives only row 0.
    if (returnValue < 1 || response.size() < 2) return rows;
    const ResponseLayout *layout = FindResponseLayout(response.substr(0, 2));
    if (!layout) return rows;

    const std::string bytes = Cp949Displayable(response);
    // Positions are 1-based: a first field of length 2 covers bytes 1 and 2, and the next starts
    // at 3.
    int32_t cursor = 1;
    auto add = [&](const ResponseField &field) {
        rows.push_back({std::string(field.label), Cp949ToUtf8(MidBBytes(bytes, cursor, field.length)),
                        cursor, field.length, field.id});
        // The next field starts at its stated position even when the slice
        // came back a byte short.
        cursor += field.length;
    };
    for (const auto &field : kCommonResponseHeader) add(field);
    for (const auto &field : layout->rows) add(field);
    return rows;
}

std::optional<std::string> RowValue(const std::vector<ResultRow> &rows, std::string_view id)
{
    // The first row with that id wins.
    for (const ResultRow &row : rows)
        if (row.id == id) return row.value;
    return std::nullopt;
}

std::string ResponseMessage(std::string_view response)
{
    // Bytes past kResponseBytes are ignored.
    const std::string_view library =
        response.substr(0, std::min<std::size_t>(response.size(), kResponseBytes));
    const std::size_t nul = library.find('\0');
    if (nul != std::string_view::npos) return Cp949ToUtf8(library.substr(0, nul));
    return PadRightSpace(kResponseBytes, Cp949ToUtf8(library));
}

}  // namespace vpos
