#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov8 {

// Text helpers shared by the settings and document units. None of them depends on the
// process's locale: numbers always use "." and ASCII digits.

// Removes the characters up to and including the blank (codes 0 to 32) at both ends.
std::string Trim(std::string_view aText);
// The same, as a part of aText.
std::string_view TrimView(std::string_view aText);

// Equal after turning the letters A to Z into a to z; other characters compare as they are.
bool SameText(std::string_view a, std::string_view b);

// The letters A to Z turned into a to z (LowerCaseASCII) or a to z into A to Z.
std::string LowerCaseASCII(std::string_view aText);
std::string UpperCaseASCII(std::string_view aText);

// A key for comparing texts without regard to case: UTF-8 text with the capital letters of
// the Latin, Greek and Cyrillic alphabets turned into small ones (bytes that are not valid
// UTF-8 stay as they are). Two texts are equal ignoring case when their keys are equal.
std::string CaseFoldKey(std::string_view aText);

// UTF-8 as UTF-16 code units and back. Bytes that are not valid UTF-8 (also overlong forms
// and encoded surrogates) and lone surrogates become U+FFFD, one for each bad byte or unit.
std::u16string Utf8ToUtf16(std::string_view aText);
std::string Utf16ToUtf8(std::u16string_view aText);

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
