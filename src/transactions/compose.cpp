/*
 * Composes a request from a Kind's field table. Each field gets the transaction code, the
 * terminal, a value from the caller or its start value, and is then fitted to its width with its
 * filler.
 */
#include "transactions/compose.h"

#include "transactions/fields.h"

namespace vpos {

std::string FitField(const RequestField &field, std::string_view value)
{
    return field.fill == Fill::LeftZero ? PadLeftZero(field.width, value)
                                        : PadRightSpace(field.width, value);
}

std::string StartValue(const Kind &kind, const RequestField &field)
{
    // In a cancel, fields marked todayInCancel default to today's yyMMdd; everywhere else the
    // table's start value is used.
    if (kind.Cancels() && field.todayInCancel) return GetShortDate();
    return std::string(field.start);
}

std::string ComposeRequest(const Kind &kind, std::string_view terminal, const FieldValues &values)
{
    std::string request;
    request.reserve(std::size_t(TotalWidth(kind.request)));
    for (const RequestField &field : kind.request) {
        std::string value;
        if (field.input == Input::TransactionCode) {
            value = kind.transactionCode;
        } else if (field.input == Input::Terminal) {
            value = terminal;
        } else if (field.input != Input::None && (kind.Cancels() || !field.cancelOnly)) {
            const auto given = values.find(field.id);
            value = given != values.end() ? given->second : StartValue(kind, field);
            // Any value other than exactly "Y" becomes "N", so "y" and "" both send N.
            if (field.input == Input::Flag && value != "Y") value = "N";
        }
        request += FitField(field, value);
    }
    return request;
}

}  // namespace vpos
