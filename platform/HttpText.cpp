/*
 * Turns HTTP text into UTF-8 and splits it into parts: the charset named in a Content-Type, a body
 * decoded from UTF-8, UTF-16, ASCII or windows-1252 (any other charset has each byte taken as the
 * code point of its value), percent coding, URL parsing and query splitting. The UTF-8 checks
 * build on DecodeUtf8At-style lead-byte rules, and both SanitizeUtf8 and DecodeToUtf8 copy runs of
 * ASCII in bulk through AsciiRunEnd. AsciiRunEnd picks AVX2, SSE2, 8-byte words or single bytes by
 * what the processor and build offer.
 */
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/Http.h"
#include "platform/Processor.h"

namespace ov8::platform {

namespace {

// Only A to Z are shifted, so bytes above 0x7F and the current locale never change the result.
char LowerAscii(char a) { return (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Strips spaces and tabs only; CR and LF stay.
std::string_view TrimBlanks(std::string_view a) {
  while (!a.empty() && (a.front() == ' ' || a.front() == '\t')) a.remove_prefix(1);
  while (!a.empty() && (a.back() == ' ' || a.back() == '\t')) a.remove_suffix(1);
  return a;
}

// Copies well-formed sequences and replaces each maximal ill-formed part with U+FFFD, so
// that the JSON and XML parsers downstream only ever see valid UTF-8.

std::string SanitizeUtf8(std::string_view aBytes) {
  std::string out;
  out.reserve(aBytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(aBytes.data());
  const std::size_t n = aBytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    // Byte i is ASCII, so AsciiRunEnd returns at least i + 1 and the loop always moves on.
    if (c < 0x80) {
      const std::size_t end = AsciiRunEnd(aBytes, i);
      out.append(aBytes.substr(i, end - i));
      i = end;
      continue;
    }
    std::size_t len = 0;
    char32_t code = 0;
    char32_t min = 0;
    // C0, C1, F5 to FF and stray continuation bytes leave len at 0, so they become one U+FFFD each
    // and one byte is skipped.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, code = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, code = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, code = c & 0x07, min = 0x10000;
    }
    std::size_t k = 1;
    // k counts the lead byte plus the continuation bytes that follow it. It stops at the first
    // other byte or at the end of input, and that byte is left to start the next round.
    while (len != 0 && k < len && i + k < n && (p[i + k] & 0xC0) == 0x80) {
      code = (code << 6) | (p[i + k] & 0x3F);
      ++k;
    }
    // Rejects truncated, overlong, too-large and surrogate sequences. For example, E0 80 80 gives
    // code 0, which is below 0x800, so it becomes one U+FFFD and three bytes are skipped. C3 41
    // stops with k = 1, so one U+FFFD is written and 'A' is copied next.
    if (len != 0 && k == len && code >= min && code <= 0x10FFFF &&
        !(code >= 0xD800 && code <= 0xDFFF)) {
      out.append(aBytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += k;
    }
  }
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

// Skips the media type and scans each ';'-separated parameter for a charset name, compared without
// case after trimming. The first match wins. Quotes around the value are removed and the value is
// lowercased, so "text/html; Charset=\"UTF-8\"" gives "utf-8". The result is empty when there is
// no such parameter.
std::string HttpCharset(std::string_view aContentType) {
  std::size_t pos = 0;
  while ((pos = aContentType.find(';', pos)) != std::string_view::npos) {
    ++pos;
    std::string_view param = aContentType.substr(pos);
    param = param.substr(0, param.find(';'));
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (!EqualsNoCase(TrimBlanks(param.substr(0, eq)), "charset")) continue;
    std::string_view value = TrimBlanks(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    std::string result(value);
    for (char& c : result) c = LowerAscii(c);
    return result;
  }
  return {};
}

namespace {

// Unpaired surrogates and a last odd byte become U+FFFD.
std::string Utf16ToUtf8(std::string_view aBytes, bool aBigEndian) {
  std::string out;
  out.reserve(aBytes.size());
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto b0 = static_cast<unsigned char>(aBytes[i]);
    const auto b1 = static_cast<unsigned char>(aBytes[i + 1]);
    return aBigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0;
  };
  std::size_t i = 0;
  // Only whole two-byte units are read; a last odd byte is handled after the loop.
  for (; i + 1 < aBytes.size(); i += 2) {
    char32_t code = unit(i);
    // A high surrogate followed by a low one makes one code point. For example, D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra i += 2 consumes the second unit.
    if (code >= 0xD800 && code < 0xDC00 && i + 3 < aBytes.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;
    }
    AppendUtf8(out, code);
  }
  if (i < aBytes.size()) AppendUtf8(out, 0xFFFD);
  return out;
}

}  // namespace

// Returns the code point and its byte length, or {0, 0} for a bad lead byte, a truncated, overlong
// or surrogate sequence, or a value above 0x10FFFF. A NUL byte gives {0, 1}, so the length tells
// the two apart. aAt must be inside aText.
std::pair<char32_t, std::size_t> DecodeUtf8At(std::string_view aText, std::size_t aAt) {
  const auto lead = static_cast<unsigned char>(aText[aAt]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return {0, 0};
  }
  if (aAt + length > aText.size()) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(aText[aAt + i]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    code = (code << 6) | (next & 0x3F);
  }
  // Lead bytes C0, C1 and F5 to F7 pass the masks above but fail here. For example, C0 80 gives
  // code 0, which is below least.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
  return {code, length};
}

// Does no range check, so the caller must pass a valid scalar value. For example, U+00E9 gives
// 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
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

namespace {

#if defined(__x86_64__)
// Tests 32 bytes per step: the movemask collects each byte's high bit, and ctz finds the first
// byte that is set. A tail shorter than 32 bytes is left to the narrower loops. The target
// attribute builds only this function for AVX2, so it must run only where HasAvx2 holds.
__attribute__((target("avx2"))) std::size_t AsciiRunEndAvx2(std::string_view aBytes,
                                                            std::size_t aFrom) {
  std::size_t i = aFrom;
  while (i + 32 <= aBytes.size()) {
    const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(aBytes.data() + i));
    const auto high = static_cast<unsigned>(_mm256_movemask_epi8(chunk));
    if (high != 0) return i + static_cast<std::size_t>(__builtin_ctz(high));
    i += 32;
  }
  return i;
}
#endif

}  // namespace

// Returns the first index from aFrom whose byte is 0x80 or more, or the size when there is none.
std::size_t AsciiRunEnd(std::string_view aBytes, std::size_t aFrom) {
  std::size_t i = aFrom;
#if defined(__x86_64__)
  if (HasAvx2()) i = AsciiRunEndAvx2(aBytes, i);
#endif
#if defined(__SSE2__)
  // Sixteen bytes at a time: the high bit of each byte is its sign.
  while (i + 16 <= aBytes.size()) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aBytes.data() + i));
    const int high = _mm_movemask_epi8(chunk);
    if (high != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
    i += 16;
  }
#endif
  while (i + 8 <= aBytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, aBytes.data() + i, 8);
    // Breaks instead of returning, so the byte loop below finds the exact position inside the
    // word. memcpy reads the word without any alignment demand.
    if ((word & 0x8080808080808080ULL) != 0) break;
    i += 8;
  }
  while (i < aBytes.size() && static_cast<unsigned char>(aBytes[i]) < 0x80) ++i;
  return i;
}

// Matches only these two spellings, in any case.
bool IsUtf8Charset(std::string_view aCharset) {
  return EqualsNoCase(aCharset, "utf-8") || EqualsNoCase(aCharset, "utf8");
}

// An empty or unknown charset falls to the last branch, where each byte becomes the code point of
// its value.
std::string DecodeToUtf8(std::string_view aBytes, std::string_view aCharset) {
  std::string charset(aCharset);
  for (char& c : charset) c = LowerAscii(c);
  if (IsUtf8Charset(charset)) return SanitizeUtf8(aBytes);
  if (charset == "utf-16le") return Utf16ToUtf8(aBytes, false);
  if (charset == "utf-16be") return Utf16ToUtf8(aBytes, true);
  const bool ascii = charset == "us-ascii" || charset == "ascii";
  const bool cp1252 = charset == "windows-1252" || charset == "cp1252";
  std::string out;
  out.reserve(aBytes.size());
  for (std::size_t i = 0; i < aBytes.size(); ++i) {
    const char ch = aBytes[i];
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      const std::size_t end = AsciiRunEnd(aBytes, i);
      out.append(aBytes.substr(i, end - i));
      // end - 1 because the loop's ++i then lands on end.
      i = end - 1;
    } else if (ascii) {
      out += '?';
    } else if (cp1252 && b < 0xA0) {
      const char16_t mapped = kWindows1252High[b - 0x80];
      // A byte the table leaves at 0 is kept as the code point of its own value.
      AppendUtf8(out, mapped != 0 ? mapped : b);
    } else {
      AppendUtf8(out, b);
    }
  }
  return out;
}

// Keeps letters, digits and - . _ ~, and writes every other byte as %XX in uppercase hex. For
// example, UTF-8 "é" (C3 A9) becomes "%C3%A9".
std::string PercentEncode(std::string_view aBytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(aBytes.size() * 3);
  for (const char ch : aBytes) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

// A '%' without two hex digits after it is kept as it is. For example, "a%2Bb+c" with aPlusIsBlank
// gives "a+b c". The decoded bytes are not checked as UTF-8.
std::string PercentDecode(std::string_view aText, bool aPlusIsBlank) {
  std::string out;
  out.reserve(aText.size());
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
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

// Accepts http and https only. aResult is written only when the whole URL parses.
bool ParseHttpUrl(std::string_view aUrl, HttpUrl& aResult) {
  // A control character would end the request line early and let the rest pass as headers.
  for (const char c : aUrl) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  HttpUrl url;
  const std::size_t schemeEnd = aUrl.find("://");
  if (schemeEnd == std::string_view::npos) return false;
  const std::string_view scheme = aUrl.substr(0, schemeEnd);
  if (EqualsNoCase(scheme, "https")) {
    url.Tls = true;
  } else if (!EqualsNoCase(scheme, "http")) {
    return false;
  }
  std::string_view rest = aUrl.substr(schemeEnd + 3);
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view target =
      authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
  // Drops the fragment.
  target = target.substr(0, target.find('#'));
  // Drops user information, up to and including the last '@'.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view portText;
  // A bracketed host is stored without its brackets, so a colon inside it is not taken for the
  // port.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    url.Host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      portText = after.substr(1);
    }
  } else {
    // Without a colon, substr(0, npos) keeps the whole authority as the host.
    const std::size_t colon = authority.rfind(':');
    url.Host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (url.Host.empty()) return false;
  url.Port = url.Tls ? 443 : 80;
  if (!portText.empty()) {
    unsigned port = 0;
    const auto [end, ec] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The port text must be all digits and give 1 to 65535. A number too large for unsigned fails
    // through ec.
    if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 ||
        port > 65535) {
      return false;
    }
    url.Port = static_cast<std::uint16_t>(port);
  }
  url.Target = target.empty() ? "/" : std::string(target);
  if (url.Target.front() == '?') url.Target = "/" + url.Target;
  aResult = std::move(url);
  return true;
}

std::string HttpResponse::Text(std::string_view aDefaultCharset) const {
  const std::string charset = HttpCharset(ContentType);
  return DecodeToUtf8(Body, charset.empty() ? aDefaultCharset : std::string_view(charset));
}

// Returns the first header whose name matches without case, or an empty string. An absent header
// and an empty one look the same.
std::string HttpRequest::Header(std::string_view aName) const {
  for (const auto& [name, value] : Headers) {
    if (EqualsNoCase(name, aName)) return value;
  }
  return {};
}

// Splits on '&', then on the first '=' of each pair, and decodes both sides with '+' as a blank.
// Order and duplicates are kept. For example, "a=1&&b&=x" gives (a, 1) and (b, ""): the empty
// piece and the nameless pair are dropped.
std::vector<std::pair<std::string, std::string>> HttpQueryValues(std::string_view aQuery) {
  std::vector<std::pair<std::string, std::string>> values;
  std::size_t start = 0;
  while (start < aQuery.size()) {
    std::size_t end = aQuery.find('&', start);
    if (end == std::string_view::npos) end = aQuery.size();
    const std::string_view pair = aQuery.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    std::string name = PercentDecode(pair.substr(0, eq), true);
    std::string value =
        eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
    if (!name.empty()) values.emplace_back(std::move(name), std::move(value));
    start = end + 1;
  }
  return values;
}

}  // namespace ov8::platform
