// Words for a failed exchange: the one table of them, and the plain
// explanation shown on the return value row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/vpos_library.h"

namespace vpos {

// A failure the library can return instead of a response, by its words.
struct FailureWord {
    int32_t returnValue;
    std::string_view word;     // "no-answer": what --expect and the JSON call it
    std::string_view summary;  // "timed out": what the --load table calls it
};

// Every failure return value, 0 (an empty response) and the library that
// could not be called, in the order of their values.
std::span<const FailureWord> FailureWords();
// A value no row holds gets "unknown-failure".
FailureWord FailureWordOf(int32_t returnValue);
// The return value a word names; nullopt for a word no row holds.
std::optional<int32_t> FailureNamed(std::string_view word);

// What one exchange was aimed at, as the operator typed it, and what the
// library made of it.
struct ExchangeTarget {
    std::string ipText;
    std::string portText;
    TimeBudget budget;
    std::string libraryPath;
    std::string loadFailure;
    std::string libraryError;  // the library's line on the call, when it says
};

// The window speaks Korean; vpos-send writes English to standard error.
enum class Language { Korean, English };

// For a negative return value: what went wrong, with the address and the
// time budget in force. Empty for 0 and above.
std::string ExplainFailure(int16_t returnValue, const ExchangeTarget &target,
                           Language language = Language::Korean);

}  // namespace vpos
