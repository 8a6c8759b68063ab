// Every family, and lookups over them: by kind name, by transaction code.
#pragma once

#include <span>
#include <string_view>

#include "layout.h"

namespace vpos {

// In vpos-send's order: download, ic-*, card-*, cash-*, check, point-*.
std::span<const Family *const> Families();

// Nullptr when no family has it.
const Kind *FindKind(std::string_view name);
const Kind *FindKindByTransactionCode(std::string_view transactionCode);
const Family *FamilyOf(const Kind &kind);

// The fields of the request that starts with this code; empty for none.
std::span<const RequestField> RequestFieldsFor(std::string_view transactionCode);

// The layout the request with this code is answered with; nullptr for none.
const ResponseLayout *AnswerLayoutFor(std::string_view requestCode);

// The layout a response with this code is cut by; codes match exactly and
// case-sensitively. Nullptr for a code no family answers with.
const ResponseLayout *FindResponseLayout(std::string_view transactionCode);

}  // namespace vpos
