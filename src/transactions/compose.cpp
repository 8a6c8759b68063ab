#include "transactions/compose.h"

#include "transactions/fields.h"

namespace vpos {

QString FromView(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

QString FitField(const RequestField &field, QStringView value)
{
    const auto width = static_cast<int16_t>(field.width);
    return field.fill == Fill::LeftZero ? PadLeftZero(width, value) : PadRightSpace(width, value);
}

QString StartValue(const Kind &kind, const RequestField &field)
{
    if (kind.Cancels() && field.todayInCancel) return GetShortDate();
    return FromView(field.start);
}

QString ComposeRequest(const Kind &kind, const QString &terminal, const FieldValues &values)
{
    QString request;
    request.reserve(TotalWidth(kind.request));
    for (const RequestField &field : kind.request) {
        QString value;
        if (field.input == Input::TransactionCode) {
            value = FromView(kind.transactionCode);
        } else if (field.input == Input::Terminal) {
            value = terminal;
        } else if (field.input != Input::None && (kind.Cancels() || !field.cancelOnly)) {
            const auto given = values.constFind(FromView(field.id));
            value = given != values.cend() ? *given : StartValue(kind, field);
            if (field.input == Input::Flag && value != u"Y") value = QStringLiteral("N");
        }
        request += FitField(field, value);
    }
    return request;
}

}  // namespace vpos
