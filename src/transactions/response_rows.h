// Cuts a response into the grid's label/value rows, by its transaction code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vpos {

struct ResultRow {
    std::string label;
    std::string value;   // the row's bytes decoded, for display
    int32_t start = 0;   // 1-based byte position of the field, 0 for the return value
    int32_t length = 0;  // stated byte length
    std::string_view id = kReturnValueId;

    static constexpr std::string_view kReturnValueId = "return";
    bool operator==(const ResultRow &) const = default;
};

inline constexpr std::string_view kReturnValueLabel = "리턴값";

// " 1", " 0", "-1": a space stands where a minus sign would.
std::string FormatReturnValue(int16_t returnValue);

// Row 0 is the return value; the layout's rows follow when the return value
// is 1 or more and the response's transaction code has a layout. Rows are
// cut from the bytes; a byte that does not decode counts one and shows as ?.
std::vector<ResultRow> LayOutResponse(int16_t returnValue, std::string_view response);

// The value of the row with that id; nullopt when the response has none.
std::optional<std::string> RowValue(const std::vector<ResultRow> &rows, std::string_view id);

// The response message as the log shows it: the library's bytes decoded up
// to the first NUL; with none, filled with a space per two-byte character
// to 1024 characters.
std::string ResponseMessage(std::string_view response);

}  // namespace vpos
