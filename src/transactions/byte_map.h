// Where a value sits in its message: the text behind the tooltips.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "layout.h"
#include "transactions/response_rows.h"

namespace vpos {

// "bytes 61–76 (16)" and the raw bytes in hex, one group per character.
std::string ResponseRowToolTip(const ResultRow &row, std::string_view responseCp949);

// The response's length in bytes: what precedes the NULs the library left.
std::string ReturnValueToolTip(std::string_view responseCp949);

// "positions 42–53, 12 characters, blank-filled on the right", and how much
// of `text` the width cuts. Empty when the table has no such field.
std::string RequestFieldToolTip(std::span<const RequestField> fields, std::string_view id,
                                std::string_view text, bool sentBlank = false);

// Hex of the bytes, grouped by CP949 character ("41 B0A1 43").
std::string HexByCharacter(std::string_view bytes);

}  // namespace vpos
