// Composes a request by walking its kind's field table.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "layout.h"

namespace vpos {

// Field values by id, as the controls or vpos-send's words give them; a
// field missing here goes at its start value.
using FieldValues = std::map<std::string, std::string, std::less<>>;

// The field's value fitted by its filler.
std::string FitField(const RequestField &field, std::string_view value);

// The value a field starts at in this kind: its start value, today's date
// for the approval date of a cancel, a list's first entry.
std::string StartValue(const Kind &kind, const RequestField &field);

// The request for `kind`: its code, the terminal, then each field fitted.
// A field the kind sends blank is blank whatever `values` holds.
std::string ComposeRequest(const Kind &kind, std::string_view terminal, const FieldValues &values);

}  // namespace vpos
