#include "transactions/response_rows.h"

#include "cp949.h"
#include "families.h"
#include "transactions/compose.h"
#include "transactions/cp949_text.h"
#include "transactions/fields.h"

namespace vpos {

QString FormatReturnValue(int16_t returnValue)
{
    const QString digits = QString::number(returnValue);
    return returnValue < 0 ? digits : u' ' + digits;
}

std::vector<ResultRow> LayOutResponse(int16_t returnValue, QByteArrayView response)
{
    std::vector<ResultRow> rows{{kReturnValueLabel, FormatReturnValue(returnValue), 0, 0}};
    if (returnValue < 1 || response.size() < 2) return rows;
    const ResponseLayout *layout = FindResponseLayout({response.data(), 2});
    if (!layout) return rows;

    const std::string displayable = Cp949Displayable({response.data(), size_t(response.size())});
    const QByteArrayView bytes(displayable.data(), qsizetype(displayable.size()));
    int32_t cursor = 1;
    auto add = [&](const ResponseField &field) {
        rows.push_back({FromView(field.label), FromCp949(MidBBytes(bytes, cursor, field.length)),
                        cursor, field.length, field.id});
        // The next field starts at its stated position even when the slice
        // came back a byte short.
        cursor += field.length;
    };
    for (const auto &field : kCommonResponseHeader) add(field);
    for (const auto &field : layout->rows) add(field);
    return rows;
}

std::optional<QString> RowValue(const std::vector<ResultRow> &rows, std::string_view id)
{
    for (const ResultRow &row : rows)
        if (row.id == id) return row.value;
    return std::nullopt;
}

QString ResponseMessage(QByteArrayView response)
{
    const QByteArrayView library =
        response.first(std::min<qsizetype>(response.size(), kResponseBytes));
    const qsizetype nul = library.indexOf('\0');
    if (nul >= 0) return FromCp949(library.first(nul));
    return PadRightSpace(kResponseBytes, FromCp949(library));
}

}  // namespace vpos
