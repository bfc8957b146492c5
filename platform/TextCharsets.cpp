// UTF-8 and UTF-16, charsets, markup escapes and percent coding.
#include <array>
#include <cstdint>

#include "platform/Text.h"

namespace ov8::platform {

namespace {

// Converts text between UTF-8, UTF-16 and single-byte charsets, and also reads the charset
// parameter of a MIME type, gives markup escapes and does percent coding. Every UTF-8 decode goes
// through ReadUtf8, directly or through NextCodePoint and DecodeUtf8At, and every UTF-8 encode
// goes through AppendUtf8. AppendUtf16 holds the surrogate pairing once for both UTF-16 inputs:
// raw bytes in either order (Utf16BytesToUtf8) and char16_t strings (Utf16ToUtf8). SanitizeUtf8,
// DecodeToUtf8 and Latin1WithReferences copy ASCII runs whole through AsciiRunEnd and decode only
// the bytes from 0x80 up. ParseQuery combines VisitQueryParts with PercentDecode.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes the UTF-8 sequence at aPos and moves past it; a bad sequence gives U+FFFD and moves
// one byte on.
char32_t NextCodePoint(std::string_view aText, std::size_t& aPos) {
  const Utf8Sequence sequence = ReadUtf8(aText, aPos);
  // A bad sequence moves on by one byte, not by its ill-formed length, so Utf8ToUtf16 gives one
  // U+FFFD per bad byte.
  aPos += sequence.Valid ? sequence.Length : 1;
  return sequence.Valid ? sequence.Code : kReplacement;
}

// UTF-16 code units, however stored, to UTF-8: a surrogate pair becomes one character, an
// unpaired surrogate U+FFFD. aUnit(i) gives unit i of aCount.
template <class UnitAt>
void AppendUtf16(std::string& aOut, std::size_t aCount, UnitAt aUnit) {
  for (std::size_t i = 0; i < aCount; ++i) {
    char32_t code = aUnit(i);
    // A high surrogate joins the next unit only when that unit is a low surrogate; example: D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < aCount && aUnit(i + 1) >= 0xDC00 &&
        aUnit(i + 1) < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (aUnit(i + 1) - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = kReplacement;
    }
    AppendUtf8(aOut, code);
  }
}

// UTF-16 bytes in either order; a last odd byte becomes U+FFFD.
std::string Utf16BytesToUtf8(std::string_view aBytes, bool aBigEndian) {
  std::string out;
  out.reserve(aBytes.size());
  AppendUtf16(out, aBytes.size() / 2, [&](std::size_t i) -> char32_t {
    const auto b0 = static_cast<unsigned char>(aBytes[2 * i]);
    const auto b1 = static_cast<unsigned char>(aBytes[2 * i + 1]);
    return aBigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0;
  });
  if (aBytes.size() % 2 != 0) AppendUtf8(out, kReplacement);
  return out;
}

// The bytes 0x80..0x9F of windows-1252; 0 where the code page leaves a byte undefined.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

int HexValue(char a) {
  if (a >= '0' && a <= '9') return a - '0';
  if (a >= 'a' && a <= 'f') return a - 'a' + 10;
  if (a >= 'A' && a <= 'F') return a - 'A' + 10;
  return -1;
}

}  // namespace

// aCode must be at most U+10FFFF; the branch taken follows from the value alone. Example: U+20AC
// is below 0x10000, so it becomes E2 82 AC.
void AppendUtf8(std::string& aOut, char32_t aCode) {
  if (aCode < 0x80) {
    aOut += static_cast<char>(aCode);
  } else if (aCode < 0x800) {
    aOut += static_cast<char>(0xC0 | (aCode >> 6));
    aOut += static_cast<char>(0x80 | (aCode & 0x3F));
  } else if (aCode < 0x10000) {
    aOut += static_cast<char>(0xE0 | (aCode >> 12));
    aOut += static_cast<char>(0x80 | ((aCode >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCode & 0x3F));
  } else {
    aOut += static_cast<char>(0xF0 | (aCode >> 18));
    aOut += static_cast<char>(0x80 | ((aCode >> 12) & 0x3F));
    aOut += static_cast<char>(0x80 | ((aCode >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCode & 0x3F));
  }
}

std::pair<char32_t, std::size_t> DecodeUtf8At(std::string_view aText, std::size_t aAt) {
  const Utf8Sequence sequence = ReadUtf8(aText, aAt);
  // Length 0 can signal failure because a valid sequence always has at least one byte.
  if (!sequence.Valid) return {0, 0};
  return {sequence.Code, sequence.Length};
}

std::string SanitizeUtf8(std::string_view aBytes) {
  std::string out;
  out.reserve(aBytes.size());
  std::size_t i = 0;
  while (i < aBytes.size()) {
    if (static_cast<unsigned char>(aBytes[i]) < 0x80) {
      const std::size_t end = AsciiRunEnd(aBytes, i);
      out.append(aBytes.substr(i, end - i));
      i = end;
      continue;
    }
    const Utf8Sequence sequence = ReadUtf8(aBytes, i);
    if (sequence.Valid) {
      out.append(aBytes.substr(i, sequence.Length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += sequence.Length;
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view aText) {
  std::u16string out;
  out.reserve(aText.size());
  for (std::size_t pos = 0; pos < aText.size();) {
    const char32_t code = NextCodePoint(aText, pos);
    if (code >= 0x10000) {
      // Example: U+1F600 minus 0x10000 is 0xF600, giving D83D (0xF600 >> 10 = 0x3D) and DE00
      // (0xF600 & 0x3FF = 0x200).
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
  AppendUtf16(out, aText.size(), [&](std::size_t i) -> char32_t { return aText[i]; });
  return out;
}

// ---------------------------------------------------------------------------------------

bool IsUtf8Charset(std::string_view aCharset) {
  return SameText(aCharset, "utf-8") || SameText(aCharset, "utf8");
}

std::string DecodeToUtf8(std::string_view aBytes, std::string_view aCharset) {
  // Lowered once here so that the plain == tests below match any case of the charset name.
  const std::string charset = LowerCaseASCII(aCharset);
  if (IsUtf8Charset(charset)) return SanitizeUtf8(aBytes);
  if (charset == "utf-16le") return Utf16BytesToUtf8(aBytes, false);
  if (charset == "utf-16be") return Utf16BytesToUtf8(aBytes, true);
  const bool ascii = charset == "us-ascii" || charset == "ascii";
  const bool cp1252 = charset == "windows-1252" || charset == "cp1252";
  std::string out;
  out.reserve(aBytes.size());
  for (std::size_t i = 0; i < aBytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(aBytes[i]);
    if (b < 0x80) {
      const std::size_t end = AsciiRunEnd(aBytes, i);
      out.append(aBytes.substr(i, end - i));
      // end - 1 because the loop's ++i then lands exactly on end, the first byte past the ASCII
      // run.
      i = end - 1;
    } else if (ascii) {
      out += '?';
    } else if (cp1252 && b < 0xA0) {
      // Example: 0x80 maps to U+20AC; 0x81 is undefined (0 in the table), so it falls back to
      // U+0081, as in ISO-8859-1.
      const char16_t mapped = kWindows1252High[b - 0x80];
      AppendUtf8(out, mapped != 0 ? mapped : b);
    } else {
      // ISO-8859-1 and the windows-1252 bytes from 0xA0 up are their own code points.
      AppendUtf8(out, b);
    }
  }
  return out;
}

std::string Latin1WithReferences(std::string_view aUtf8) {
  std::string out;
  out.reserve(aUtf8.size());
  std::size_t i = 0;
  while (i < aUtf8.size()) {
    // Documents are mostly ASCII: copy them run by run.
    const std::size_t end = AsciiRunEnd(aUtf8, i);
    out.append(aUtf8.substr(i, end - i));
    i = end;
    // Reached when the run hit a byte of 0x80 or more, so what follows is a multi-byte sequence or
    // a bad byte.
    if (i == aUtf8.size()) break;
    const auto [code, length] = DecodeUtf8At(aUtf8, i);
    if (length == 0) {
      out += '?';
      ++i;
    } else if (code <= 0xFF) {
      out += static_cast<char>(code);
      i += length;
    } else if (code == 0xFFFE || code == 0xFFFF) {
      // XML 1.0 has no such characters, not even as references: a strict reader would refuse
      // the whole answer for one of them.
      i += length;
    } else {
      // A decimal reference: U+20AC becomes "&#8364;".
      out += "&#" + std::to_string(static_cast<std::uint32_t>(code)) + ';';
      i += length;
    }
  }
  return out;
}

std::string HttpCharset(std::string_view aContentType) {
  return LowerCaseASCII(HttpCharsetView(aContentType));
}

std::string_view HttpCharsetView(std::string_view aContentType) {
  std::size_t pos = 0;
  while ((pos = aContentType.find(';', pos)) != std::string_view::npos) {
    ++pos;
    std::string_view param = aContentType.substr(pos);
    // Only this parameter, up to the next ";", is looked at; the outer loop resumes from pos for
    // the following ones.
    param = param.substr(0, param.find(';'));
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (!SameText(TrimSpaceTab(param.substr(0, eq)), "charset")) continue;
    std::string_view value = TrimSpaceTab(param.substr(eq + 1));
    // A quoted value loses its quotes: "text/html; charset=\"UTF-8\"" gives UTF-8. A lone quote
    // stays as it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

std::string_view MarkupEscape(char aByte, bool aAttribute) {
  switch (aByte) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '\r':
      return "&#13;";
    case '"':
      return aAttribute ? "&quot;" : "\"";
    case '\n':
      return aAttribute ? "&#10;" : "\n";
    case '\t':
      return aAttribute ? "&#9;" : "\t";
    default:
      return {};
  }
}

// ---------------------------------------------------------------------------------------

std::string PercentEncode(std::string_view aBytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Written through a pointer into room for the longest result, then cut to what was written.
  std::string out(aBytes.size() * 3, '\0');
  char* at = out.data();
  for (const char ch : aBytes) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      *at++ = ch;
    } else {
      at[0] = '%';
      at[1] = kHex[b >> 4];
      at[2] = kHex[b & 0x0F];
      at += 3;
    }
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
  return out;
}

std::string PercentDecode(std::string_view aText, bool aPlusIsBlank) {
  std::string out;
  out.reserve(aText.size());
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    // Both hex digits must be present and valid; "%4" at the end and "%zz" are copied as they
    // stand. Decoded bytes are not looked at again, so "%2B" stays "+" even when aPlusIsBlank is
    // set.
    if (c == '%' && i + 2 < aText.size() && HexValue(aText[i + 1]) >= 0 &&
        HexValue(aText[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(aText[i + 1]) * 16 + HexValue(aText[i + 2]));
      i += 2;
    } else if (c == '+' && aPlusIsBlank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view aQuery) {
  std::vector<std::pair<std::string, std::string>> pairs;
  VisitQueryParts(aQuery, [&pairs](std::string_view aName, std::string_view aValue) {
    // Example: "a=1&b=x+y" gives ("a", "1") and ("b", "x y"). Returning true lets VisitQueryParts
    // go through every part.
    pairs.emplace_back(PercentDecode(aName, true), PercentDecode(aValue, true));
    return true;
  });
  return pairs;
}

}  // namespace ov8::platform
