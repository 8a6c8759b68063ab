/*
 * Builds request text by fitting each value to its field's width and fill, joined in table order.
 */
#include "message/request.h"

#include "message/fields.h"

namespace vpos {

QString FitField(const RequestField &field, QStringView value)
{
    const auto width = static_cast<int16_t>(field.width);
    return field.fill == Fill::LeftZero ? PadLeftZero(width, value) : PadRightSpace(width, value);
}

QString ComposeRequest(std::span<const RequestField> fields, const QList<QString> &values)
{
    // Checked only in debug builds; otherwise missing values become blank fields and extra ones
    // are ignored.
    Q_ASSERT(values.size() == static_cast<qsizetype>(fields.size()));
    QString request;
    request.reserve(TotalWidth(fields));
    for (size_t i = 0; i < fields.size(); ++i) {
        const qsizetype index = static_cast<qsizetype>(i);
        request +=
            FitField(fields[i], index < values.size() ? QStringView(values[index]) : QStringView());
    }
    return request;
}

}  // namespace vpos
