// Plain words for a failed exchange, shown on the return value row.
#pragma once

#include <QString>
#include <cstdint>

#include "link/vpos_library.h"

namespace vpos {

// What one exchange was aimed at, as the operator typed it, and what the
// library made of it.
struct ExchangeTarget {
    QString ipText;
    QString portText;
    TimeBudget budget;
    QString libraryPath;
    QString loadFailure;
    QString libraryError;  // the library's line on the call, when it says
};

// The window speaks Korean; vpos-send writes English to standard error.
enum class Language { Korean, English };

// For a negative return value: what went wrong, with the address and the
// time budget in force. Empty for 0 and above.
QString ExplainFailure(int16_t returnValue, const ExchangeTarget &target,
                       Language language = Language::Korean);

}  // namespace vpos
