// Composes a request by walking its kind's field table.
#pragma once

#include <QMap>
#include <QString>

#include "layout.h"

namespace vpos {

// Field values by id, as the controls or vpos-send's words give them; a
// field missing here goes at its start value.
using FieldValues = QMap<QString, QString>;

QString FromView(std::string_view utf8);

// The field's value fitted by its filler.
QString FitField(const RequestField &field, QStringView value);

// The value a field starts at in this kind: its start value, today's date
// for the approval date of a cancel, a list's first entry.
QString StartValue(const Kind &kind, const RequestField &field);

// The request for `kind`: its code, the terminal, then each field fitted.
// A field the kind sends blank is blank whatever `values` holds.
QString ComposeRequest(const Kind &kind, const QString &terminal, const FieldValues &values);

}  // namespace vpos
