/*
 * Builds tooltip text for response bytes and request fields: ranges are 1-based and inclusive, and
 * response bytes are shown in hex grouped per CP949 character.
 */
#include "transactions/byte_map.h"

#include <algorithm>

#include "cp949.h"
#include "transactions/text.h"

namespace vpos {

std::string HexByCharacter(std::string_view bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // A lead byte followed by another byte makes one two-byte character; a lead byte at the
        // very end stands alone.
        const std::size_t size = (IsLeadByte(lead) && i + 1 < bytes.size()) ? 2 : 1;
        if (!out.empty()) out += ' ';
        out += UpperHex(bytes.substr(i, size));
        i += size;
    }
    return out;
}

std::string ResponseRowToolTip(const ResultRow &row, std::string_view responseCp949)
{
    // A row with no length describes the whole return value instead.
    if (row.length <= 0) return ReturnValueToolTip(responseCp949);
    const int32_t last = row.start + row.length - 1;
    // Example: start 5, length 4 gives bytes 5–8 and a slice from index 4, cut short at the
    // response's end and empty when it starts past it.
    const std::size_t from = std::size_t(row.start - 1);
    const std::string_view slice =
        from < responseCp949.size()
            ? responseCp949.substr(from, std::min<std::size_t>(std::size_t(row.length),
                                                               responseCp949.size() - from))
            : std::string_view();
    return Format("bytes %1–%2 (%3)\n%4",
                {std::to_string(row.start), std::to_string(last), std::to_string(row.length),
                 HexByCharacter(slice)});
}

std::string ReturnValueToolTip(std::string_view responseCp949)
{
    // Only the library's 1024 bytes count; at their end, the NULs it left
    // unwritten.
    std::size_t length = std::min<std::size_t>(responseCp949.size(), kResponseBytes);
    while (length > 0 && responseCp949[length - 1] == '\0') --length;
    return "response: " + std::to_string(length) + " bytes";
}

std::string RequestFieldToolTip(std::span<const RequestField> fields, std::string_view id,
                                std::string_view text, bool sentBlank)
{
    const FieldSpan found = FindField(fields, id);
    if (!found) return {};
    const RequestField &field = *found.field;
    // FindField's offset is 0-based; example: offset 10, width 8 gives positions 11–18.
    const int start = found.offset + 1;
    std::string tip = Format("positions %1–%2, %3 characters, %4",
                           {std::to_string(start), std::to_string(start + field.width - 1),
                            std::to_string(field.width),
                            field.fill == Fill::LeftZero ? "zero-filled on the left"
                                                         : "blank-filled on the right"});
    const std::size_t units = Utf16Length(text);
    // Example: 10 UTF-16 units in a width-8 field add "2 characters will be cut"; a field sent
    // blank gets no cut note.
    if (sentBlank)
        tip += "\nsent blank in this kind";
    else if (units > std::size_t(field.width))
        tip += "\n" + std::to_string(units - std::size_t(field.width)) +
               " characters will be cut";
    return tip;
}

}  // namespace vpos
