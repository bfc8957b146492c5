#include "Utility/ocTextConv.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/Http.h"

namespace ov8 {

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

char LowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char UpperASCII(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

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
  if (ec != std::errc() || end != aText.data() + aText.size()) return std::nullopt;
  return value;
}

// The small letter of a capital one; other code points unchanged.
char32_t FoldCodePoint(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;  // Latin-1
  if (c >= 0x100 && c <= 0x17F) {                          // Latin Extended-A
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;  // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 32;                // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the UTF-8 sequence at aPos and moves past it; a bad sequence gives U+FFFD and moves
// one byte on.
char32_t NextCodePoint(std::string_view aText, std::size_t& aPos) {
  const auto [code, length] = platform::DecodeUtf8At(aText, aPos);
  aPos += length == 0 ? 1 : length;
  return length == 0 ? kReplacement : code;
}

}  // namespace

std::string CaseFoldKey(std::string_view aText) {
  std::string key;
  key.reserve(aText.size());
  for (std::size_t i = 0; i < aText.size();) {
    const auto b0 = static_cast<unsigned char>(aText[i]);
    if (b0 < 0x80) {
      key += LowerASCII(static_cast<char>(b0));
      ++i;
      continue;
    }
    // Only two-byte sequences hold letters that fold here; everything else is copied.
    if ((b0 & 0xE0) == 0xC0 && i + 1 < aText.size() &&
        (static_cast<unsigned char>(aText[i + 1]) & 0xC0) == 0x80) {
      const char32_t c = ((b0 & 0x1F) << 6) | (static_cast<unsigned char>(aText[i + 1]) & 0x3F);
      if (c >= 0x80) {
        platform::AppendUtf8(key, FoldCodePoint(c));
        i += 2;
        continue;
      }
    }
    key += aText[i];
    ++i;
  }
  return key;
}

std::u16string Utf8ToUtf16(std::string_view aText) {
  std::u16string out;
  out.reserve(aText.size());
  for (std::size_t pos = 0; pos < aText.size();) {
    const char32_t code = NextCodePoint(aText, pos);
    if (code >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (std::size_t i = 0; i < aText.size(); ++i) {
    char32_t code = aText[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < aText.size() && aText[i + 1] >= 0xDC00 &&
        aText[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (aText[++i] - 0xDC00);
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = kReplacement;
    }
    platform::AppendUtf8(out, code);
  }
  return out;
}

std::string Trim(std::string_view aText) { return std::string(TrimView(aText)); }

std::string_view TrimView(std::string_view aText) {
  std::size_t first = 0;
  std::size_t last = aText.size();
  while (first < last && IsBlank(aText[first])) ++first;
  while (last > first && IsBlank(aText[last - 1])) --last;
  return aText.substr(first, last - first);
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

std::string LowerCaseASCII(std::string_view aText) {
  std::string result(aText);
  for (char& c : result) c = LowerASCII(c);
  return result;
}

std::string UpperCaseASCII(std::string_view aText) {
  std::string result(aText);
  for (char& c : result) c = UpperASCII(c);
  return result;
}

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
  if (prefix == 0) return ParseDecimal32(aText);
  rest.remove_prefix(prefix);
  if (rest.empty() || rest.front() == '+' || rest.front() == '-') return std::nullopt;
  std::uint32_t bits = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), bits, 16);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  const auto value = static_cast<std::int32_t>(bits);
  return negative ? static_cast<std::int32_t>(0u - bits) : value;
}

std::string FloatToText(double aValue) {
  if (std::isnan(aValue)) return "NAN";
  if (std::isinf(aValue)) return aValue < 0 ? "-INF" : "INF";
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof(buffer), aValue, std::chars_format::general, 15);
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
