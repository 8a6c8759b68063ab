// UTF-8 text as the text side keeps it: widths counted as the window's boxes
// count them, Unicode's blanks and controls, numbers written the same in
// every locale, and "%1" patterns filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vpos {

// Every ill-formed sequence of `bytes` (a stray byte, a cut or overlong
// sequence, a surrogate) as U+FFFD: what comes from outside is made valid
// once, at the edge, and is valid from there on.
std::string ValidUtf8(std::string_view bytes);

// The code point at `*at` of valid UTF-8, moving `*at` past it.
char32_t NextCodePoint(std::string_view utf8, std::size_t *at);
void AppendUtf8(char32_t code, std::string *out);

// Widths count UTF-16 units, as the window's boxes do: a Hangul syllable
// counts one, a character beyond U+FFFF two.
std::size_t Utf16Length(std::string_view utf8);
// The leftmost `units` of the text. A character beyond U+FFFF that the
// width cuts in half leaves a '?' in the unit that is kept, which is what
// its lone half goes out as; *cutInHalf says so.
std::string Utf16Left(std::string_view utf8, std::size_t units, bool *cutInHalf = nullptr);

// Unicode's white space (Zs, Zl, Zp, tab to carriage return, U+0085).
bool IsSpace(char32_t code);
// C0 and C1 controls and DEL (Cc).
bool IsControl(char32_t code);
// Without white space at either end.
std::string_view Trimmed(std::string_view utf8);
// Split at every `separator`, empty pieces kept.
std::vector<std::string> Split(std::string_view text, char separator);
std::string Join(const std::vector<std::string> &pieces, std::string_view separator);

// Lowercase hex, two digits a byte; UpperHex in capitals.
std::string Hex(std::string_view bytes);
std::string UpperHex(std::string_view bytes);

// "12.50" with `decimals` places, and "0.4", "3", "1e+21" with at most
// `digits` significant ones: the same text whatever the locale.
std::string Fixed(double value, int decimals);
std::string General(double value, int digits = 6);

// A whole decimal number, blanks around it allowed as the boxes allow them;
// nullopt for anything else or one beyond 64 bits.
std::optional<std::int64_t> ReadWhole(std::string_view text);
// A decimal number ("5", "-0.5", "1e3"); nullopt for anything else.
std::optional<double> ReadNumber(std::string_view text);

// `pattern` with %1, %2 … %9 each replaced by its argument, all at once: an
// argument that holds "%2" stays as it is.
std::string Format(std::string_view pattern, std::initializer_list<std::string_view> arguments);

// Padded with blanks to |width| UTF-16 units: on the left (right-aligned)
// when width > 0, on the right when width < 0.
std::string Aligned(std::string_view text, int width);

}  // namespace vpos
