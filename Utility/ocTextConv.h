#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Text.h"

namespace ov8 {

// Text helpers shared by the settings and document units. None of them depends on the
// process's locale: numbers always use "." and ASCII digits.

// The character-level helpers (case, trimming, UTF-8/UTF-16) live in platform/Text.h; these
// are their names in this layer.
using platform::CaseFoldKey;
using platform::LowerCaseASCII;
using platform::SameText;
using platform::Trim;
using platform::TrimView;
using platform::UpperCaseASCII;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// Decimal with an optional sign, nothing else (no blanks). nullopt when the text is not one
// or the number does not fit.
std::optional<std::int32_t> ParseDecimal32(std::string_view aText);
std::optional<std::int64_t> ParseDecimal64(std::string_view aText);

// Decimal with an optional sign, or hexadecimal after "$", "0x" or "0X" (the sign before the
// prefix). Hexadecimal digits give the 32-bit pattern, so $FFFFFFFF is -1.
std::optional<std::int32_t> ParseInteger32(std::string_view aText);

// "1" or "0", the stored form of a Boolean.
inline std::string BoolText(bool aValue) { return aValue ? "1" : "0"; }

// General notation with up to 15 significant digits and "." as the decimal separator:
// 2.5, 0.1, 1E20, -3.25E-7. Not-a-number and infinities give "NAN", "INF" and "-INF".
std::string FloatToText(double aValue);

// The decimal separator of the process's global C++ locale ("." in the C locale).
char LocaleDecimalPoint();
// aNumber (written with ".") with its "." turned into LocaleDecimalPoint().
std::string WithLocalePoint(std::string aNumber);

// A finite decimal number with "." or "," as the decimal separator, an optional sign and an
// optional exponent. nullopt for anything else, the empty text included.
std::optional<double> ParseFloat(std::string_view aText);

// Items joined by aDelimiter into one text. An item holding the delimiter or a double quote,
// an item with blanks at either end, and an empty first or last item are enclosed in double
// quotes (inner quotes doubled), so that the text survives being trimmed as a whole.
std::string JoinQuotedList(const std::vector<std::string>& aItems, char aDelimiter);
// The items of a text made by JoinQuotedList; the empty text gives no items.
std::vector<std::string> SplitQuotedList(const std::string& aText, char aDelimiter);

}  // namespace ov8
