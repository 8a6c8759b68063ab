// Decoding arbitrary CP949 bytes, as the console does with a response
// buffer, and laying the result out in rows.
//
// Input: up to 1024 bytes of response buffer; a byte after that, if any,
// picks the return value (1 otherwise).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "cp949.h"
#include "families.h"
#include "layout.h"
#include "transactions/fields.h"
#include "transactions/response_rows.h"
#include "transactions/text.h"

namespace {

constexpr std::size_t kBufferChars = 1024;
constexpr char32_t kReplacement = 0xFFFD;

// Every character maps back onto the bytes it came from: an undecodable
// byte is one U+FFFD (written back as '?'), ASCII is one byte, anything
// else is a lead byte and its trail, unchanged.
void CheckDecode(std::string_view bytes)
{
    const std::string text = vpos::Cp949ToUtf8(bytes);
    FUZZ_CHECK(vpos::ValidUtf8(text) == text);
    FUZZ_CHECK(vpos::Utf16Length(text) <= bytes.size());
    const std::string again = vpos::Utf8ToCp949(text);
    FUZZ_CHECK(again.size() == bytes.size());

    std::size_t at = 0;
    for (std::size_t next = 0; next < text.size();) {
        const char32_t code = vpos::NextCodePoint(text, &next);
        FUZZ_CHECK(at < bytes.size());
        FUZZ_CHECK(code <= 0xFFFF && (code < 0xD800 || code > 0xDFFF));
        if (code == kReplacement) {
            FUZZ_CHECK(again[at] == '?');
            at += 1;
        } else if (code < 0x80) {
            FUZZ_CHECK(bytes[at] == char(code) && again[at] == bytes[at]);
            at += 1;
        } else {
            FUZZ_CHECK(at + 1 < bytes.size());
            FUZZ_CHECK(vpos::IsLeadByte(static_cast<unsigned char>(bytes[at])));
            FUZZ_CHECK(again[at] == bytes[at] && again[at + 1] == bytes[at + 1]);
            at += 2;
        }
    }
    FUZZ_CHECK(at == bytes.size());
}

void CheckLayout(int16_t returnValue, std::string_view response)
{
    const auto rows = vpos::LayOutResponse(returnValue, response);
    FUZZ_CHECK(!rows.empty());
    FUZZ_CHECK(rows[0].label == vpos::kReturnValueLabel);
    FUZZ_CHECK(rows[0].value == vpos::FormatReturnValue(returnValue));
    FUZZ_CHECK(rows[0].start == 0 && rows[0].length == 0);
    const std::string expectedValue =
        (returnValue < 0 ? std::string() : std::string(" ")) + std::to_string(returnValue);
    FUZZ_CHECK(rows[0].value == expectedValue);

    const vpos::ResponseLayout *layout =
        response.size() < 2 ? nullptr : vpos::FindResponseLayout(response.substr(0, 2));
    if (returnValue < 1 || !layout) {
        FUZZ_CHECK(rows.size() == 1);
        return;
    }
    FUZZ_CHECK(rows.size() == 1 + vpos::kCommonResponseHeader.size() + layout->rows.size());
    // What the text of the bytes encodes back to: '?' for each byte that
    // does not decode.
    const std::string bytes = vpos::Cp949Displayable(response);
    // Rows tile the layout: each starts where the previous one ended.
    int32_t next = 1;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto &row = rows[i];
        const auto &field = i <= vpos::kCommonResponseHeader.size()
                                ? vpos::kCommonResponseHeader[i - 1]
                                : layout->rows[i - 1 - vpos::kCommonResponseHeader.size()];
        FUZZ_CHECK(!row.label.empty());
        FUZZ_CHECK(row.start == next);
        FUZZ_CHECK(row.length == field.length && row.length > 0);
        next += row.length;
        // The buffer covers every row, so a value loses at most the half
        // character that would cross its end.
        const std::string value = vpos::Utf8ToCp949(row.value);
        FUZZ_CHECK(int32_t(value.size()) == row.length || int32_t(value.size()) == row.length - 1);
        // A row may start on the trail of the character the previous one
        // cut; such bytes come back as '?', the rest as they were.
        if (row.value.find("\xEF\xBF\xBD") == std::string::npos)
            FUZZ_CHECK(std::string_view(value) ==
                       std::string_view(bytes).substr(std::size_t(row.start - 1), value.size()));
    }
    FUZZ_CHECK(next - 1 == vpos::CoveredBytes(*layout));
    FUZZ_CHECK(next - 1 <= int32_t(kBufferChars));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kBufferChars + 1) return 0;
    const std::string_view bytes(reinterpret_cast<const char *>(data),
                                 std::min(size, kBufferChars));
    CheckDecode(bytes);

    const int16_t returnValue = size > kBufferChars ? int16_t(int8_t(data[kBufferChars])) : int16_t(1);
    std::string response(bytes);
    response.resize(kBufferChars, '\0');
    CheckLayout(returnValue, response);
    return 0;
}
