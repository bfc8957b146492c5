/*
 * Converts numbers to and from their stored text, and item lists to and from one delimited text.
 * Only the two locale helpers depend on the locale. Each parser strips or refuses a sign, passes
 * the rest to std::from_chars, and accepts the result only when every character was consumed.
 * FloatToText writes the "E" exponent form that ParseFloat reads back, and SplitQuotedList undoes
 * the quoting that JoinQuotedList adds.
 */
#include "Utility/ocTextConv.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <locale>

namespace ov8 {

namespace {

// A leading "+" is dropped because from_chars accepts only "-". So "+5" gives 5, "-5" reaches
// from_chars, and "+-5" or "++5" give nullopt. A value that does not fit makes from_chars report
// an error, which also gives nullopt.
template <typename T>
std::optional<T> ParseDecimal(std::string_view aText) {
  if (!aText.empty() && aText.front() == '+') {
    aText.remove_prefix(1);
    if (!aText.empty() && aText.front() == '-') return std::nullopt;
  }
  // from_chars takes a "-" of its own, so "+-5" must be refused here.
  if (aText.empty() || aText.front() == '+') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(aText.data(), aText.data() + aText.size(), value);
  // Trailing text such as "12a" or "12 " stops from_chars before the end, so end falls short and
  // the result is nullopt.
  if (ec != std::errc() || end != aText.data() + aText.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int32_t> ParseDecimal32(std::string_view aText) {
  return ParseDecimal<std::int32_t>(aText);
}

std::optional<std::int64_t> ParseDecimal64(std::string_view aText) {
  return ParseDecimal<std::int64_t>(aText);
}

std::optional<std::int32_t> ParseInteger32(std::string_view aText) {
  bool negative = false;
  std::string_view rest = aText;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  std::size_t prefix = 0;
  if (!rest.empty() && rest.front() == '$') {
    prefix = 1;
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    prefix = 2;
  }
  // Without a hexadecimal prefix the original text, sign included, goes to the decimal parser.
  if (prefix == 0) return ParseDecimal32(aText);
  rest.remove_prefix(prefix);
  // A second sign after the prefix, as in "$-1", is refused here, because from_chars would not see
  // the first one.
  if (rest.empty() || rest.front() == '+' || rest.front() == '-') return std::nullopt;
  std::uint32_t bits = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), bits, 16);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  const auto value = static_cast<std::int32_t>(bits);
  // Negation wraps in unsigned arithmetic: "-$1" gives bits 1, 0u - 1 is 0xFFFFFFFF, and the cast
  // makes -1. Nine or more significant hexadecimal digits overflow uint32_t and give nullopt.
  return negative ? static_cast<std::int32_t>(0u - bits) : value;
}

std::string FloatToText(double aValue) {
  if (std::isnan(aValue)) return "NAN";
  if (std::isinf(aValue)) return aValue < 0 ? "-INF" : "INF";
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof(buffer), aValue, std::chars_format::general, 15);
  // When to_chars fails, the text is empty.
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // to_chars writes 1e+20; the stored form is 1E20 (and 1E-7).
  const std::size_t e = text.find('e');
  if (e == std::string::npos) return text;
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "E" + sign + exponent;
}

char LocaleDecimalPoint() {
  return std::use_facet<std::numpunct<char>>(std::locale()).decimal_point();
}

std::string WithLocalePoint(std::string aNumber) {
  const char point = LocaleDecimalPoint();
  if (point != '.') {
    for (char& c : aNumber) {
      if (c == '.') c = point;
    }
  }
  return aNumber;
}

// "2,5" is read as 2.5. A number that is too large, such as "1e400", makes from_chars fail or
// gives a non-finite value, and either way the result is nullopt.
std::optional<double> ParseFloat(std::string_view aText) {
  std::string text(aText);
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  // from_chars would accept "inf" and "nan", which are not stored numbers.
  for (char c : text) {
    const bool allowed =
        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
    if (!allowed) return std::nullopt;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string JoinQuotedList(const std::vector<std::string>& aItems, char aDelimiter) {
  std::string text;
  for (std::size_t i = 0; i < aItems.size(); ++i) {
    if (i > 0) text += aDelimiter;
    const std::string& item = aItems[i];
    // The delimiters are control characters, which trimming would take off the ends.
    const bool quote = item.find(aDelimiter) != std::string::npos ||
                       item.find('"') != std::string::npos || Trim(item) != item ||
                       (item.empty() && (i == 0 || i + 1 == aItems.size()));
    if (!quote) {
      text += item;
      continue;
    }
    text += '"';
    for (char c : item) {
      text += c;
      if (c == '"') text += '"';
    }
    text += '"';
  }
  return text;
}

// Each item may open with a quoted part, where "" stands for one quote. Any characters after it,
// up to the delimiter, are added as they stand. A trailing delimiter yields a final empty item:
// "a;" gives {"a", ""}, and "\"\"" gives {""}.
std::vector<std::string> SplitQuotedList(const std::string& aText, char aDelimiter) {
  std::vector<std::string> items;
  if (aText.empty()) return items;
  std::string item;
  std::size_t i = 0;
  while (true) {
    if (i < aText.size() && aText[i] == '"') {
      for (++i; i < aText.size(); ++i) {
        if (aText[i] == '"') {
          if (i + 1 < aText.size() && aText[i + 1] == '"') {
            item += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        item += aText[i];
      }
    }
    while (i < aText.size() && aText[i] != aDelimiter) item += aText[i++];
    items.push_back(std::move(item));
    item.clear();
    if (i >= aText.size()) break;
    ++i;  // the delimiter
  }
  return items;
}

}  // namespace ov8
