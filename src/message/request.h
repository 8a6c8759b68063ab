// Composes a request by walking its field table.
#pragma once

#include <QList>
#include <QString>

#include "message/layout.h"

namespace vpos {

// One value per field, in table order; each is fitted by the field's
// formatter. A missing value counts as empty text.
QString ComposeRequest(std::span<const RequestField> fields, const QList<QString> &values);

QString FitField(const RequestField &field, QStringView value);

// A check box travels as one character.
inline QString Flag(bool ticked)
{
    return ticked ? QStringLiteral("Y") : QStringLiteral("N");
}

}  // namespace vpos
