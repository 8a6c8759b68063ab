#include "transactions/byte_map.h"

#include "cp949.h"

namespace vpos {

QString HexByCharacter(QByteArrayView bytes)
{
    QStringList groups;
    for (qsizetype i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const qsizetype size = (IsLeadByte(lead) && i + 1 < bytes.size()) ? 2 : 1;
        groups << QString::fromLatin1(bytes.sliced(i, size).toByteArray().toHex().toUpper());
        i += size;
    }
    return groups.join(u' ');
}

QString ResponseRowToolTip(const ResultRow &row, QByteArrayView responseCp949)
{
    if (row.length <= 0) return ReturnValueToolTip(responseCp949);
    const int32_t last = row.start + row.length - 1;
    const QByteArrayView slice =
        row.start - 1 < responseCp949.size()
            ? responseCp949.sliced(
                  row.start - 1,
                  std::min<qsizetype>(row.length, responseCp949.size() - row.start + 1))
            : QByteArrayView();
    return QStringLiteral("bytes %1–%2 (%3)\n%4")
        .arg(row.start)
        .arg(last)
        .arg(row.length)
        .arg(HexByCharacter(slice));
}

QString ReturnValueToolTip(QByteArrayView responseCp949)
{
    // Only the library's 1024 bytes count; at their end, the NULs it left
    // unwritten.
    qsizetype length = std::min<qsizetype>(responseCp949.size(), kResponseBytes);
    while (length > 0 && responseCp949[length - 1] == '\0') --length;
    return QStringLiteral("response: %1 bytes").arg(length);
}

QString RequestFieldToolTip(std::span<const RequestField> fields, std::string_view id,
                            QStringView text, bool sentBlank)
{
    const FieldSpan found = FindField(fields, id);
    if (!found) return {};
    const RequestField &field = *found.field;
    const int start = found.offset + 1;
    QString tip =
        QStringLiteral("positions %1–%2, %3 characters, %4")
            .arg(start)
            .arg(start + field.width - 1)
            .arg(field.width)
            .arg(field.fill == Fill::LeftZero ? QStringLiteral("zero-filled on the left")
                                              : QStringLiteral("blank-filled on the right"));
    if (sentBlank)
        tip += QStringLiteral("\nsent blank in this kind");
    else if (text.size() > field.width)
        tip += QStringLiteral("\n%1 characters will be cut").arg(text.size() - field.width);
    return tip;
}

}  // namespace vpos
