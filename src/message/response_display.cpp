/*
 * Turns the library's return value and response text into display rows. A return-value row always
 * comes first. When the value is positive and the first two characters name a known layout, one
 * row follows per common header field and per layout field, each cut from the response's CP949
 * bytes at its 1-based byte position.
 */
#include "message/response_display.h"

#include "message/cp949.h"
#include "message/fields.h"

namespace vpos {

ResponseDispatch::ResponseDispatch(std::vector<const ResponseLayout *> layouts)
    : layouts_(std::move(layouts))
{
}

const ResponseLayout *ResponseDispatch::Find(QStringView code) const
{
    for (const ResponseLayout *layout : layouts_)
        for (std::string_view candidate : layout->codes)
            if (code == QLatin1StringView(candidate.data(), qsizetype(candidate.size())))
                return layout;
    return nullptr;
}

// Non-negative values get a leading space in place of a sign: 5 shows as " 5", -3 as "-3".
QString FormatReturnValue(int16_t returnValue)
{
    const QString digits = QString::number(returnValue);
    return returnValue < 0 ? digits : u' ' + digits;
}

std::vector<ResultRow> LayOutResponse(const ResponseDispatch &dispatch, int16_t returnValue,
                                      const QString &response)
{
    std::vector<ResultRow> rows{{kReturnValueLabel, FormatReturnValue(returnValue), 0, 0}};
    if (returnValue < 1 || response.size() < 2) return rows;
    const ResponseLayout *layout = dispatch.Find(QStringView(response).left(2));
    if (!layout) return rows;

    // Positions count CP949 bytes, so header rows take bytes 1 to 16 and layout rows start at 17.
    const QByteArray bytes = ToCp949(response);
    int32_t cursor = 1;
    auto add = [&](const ResponseField &field) {
        rows.push_back({QString::fromUtf8(field.label.data(), qsizetype(field.label.size())),
                        FromCp949(MidBBytes(bytes, cursor, field.length)), cursor, field.length});
        // The next field starts at its stated position even when the slice
        // came back a byte short.
        cursor += field.length;
    };
    for (const auto &field : kCommonResponseHeader) add(field);
    for (const auto &field : layout->rows) add(field);
    return rows;
}

}  // namespace vpos
