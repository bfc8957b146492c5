#include "platform/Text.h"

#include <array>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ov8::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Whether the processor has AVX2, for the scans that use it when it is there. Asked once.
bool HasAvx2() {
#if defined(__x86_64__)
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

// For the scans called for every few bytes, without the guard of a static's first use; false
// (the plain scan) in what runs before the program's statics are made. AVX-512: its byte
// operations, the system keeping their registers.
const bool kHasAvx2 = HasAvx2();
#if defined(__x86_64__)
const bool kHasAvx512 = kHasAvx2 && __builtin_cpu_supports("avx512f") != 0 &&
                        __builtin_cpu_supports("avx512bw") != 0;
#endif

bool IsControlOrBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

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

// Decodes the UTF-8 sequence at aPos and moves past it; a bad sequence gives U+FFFD and moves
// one byte on.
char32_t NextCodePoint(std::string_view aText, std::size_t& aPos) {
  const auto [code, length] = DecodeUtf8At(aText, aPos);
  aPos += length == 0 ? 1 : length;
  return length == 0 ? kReplacement : code;
}

// UTF-16 code units, however stored, to UTF-8: a surrogate pair becomes one character, an
// unpaired surrogate U+FFFD. aUnit(i) gives unit i of aCount.
template <class UnitAt>
void AppendUtf16(std::string& aOut, std::size_t aCount, UnitAt aUnit) {
  for (std::size_t i = 0; i < aCount; ++i) {
    char32_t code = aUnit(i);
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

// A scan stops at the first byte that its Stop says is not in the run. Thirty-two bytes at a
// time where the processor has AVX2 (Stop32 gives a bit per stopping byte), else sixteen
// (Stop16); the last bytes of a text as one more chunk that overlaps the one before, so that
// short texts and the ends of long ones take no byte-by-byte loop. Texts shorter than a chunk
// go eight bytes at a time (StopsIn8 says whether any of them stops), then one by one.
#if defined(__x86_64__)
template <class Scan>
__attribute__((target("avx2"))) std::size_t RunEndAvx2(std::string_view aText, std::size_t aFrom) {
  std::size_t i = aFrom;
  while (i + 32 <= aText.size()) {
    const unsigned stops = Scan::Stop32(_mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(aText.data() + i)));
    if (stops != 0) return i + static_cast<std::size_t>(__builtin_ctz(stops));
    i += 32;
  }
  if (i == aText.size()) return i;
  // The bytes before i in the last chunk are plain or before aFrom: their bits go.
  const std::size_t last = aText.size() - 32;
  const unsigned stops = Scan::Stop32(_mm256_loadu_si256(
      reinterpret_cast<const __m256i*>(aText.data() + last))) >> (i - last);
  return stops != 0 ? i + static_cast<std::size_t>(__builtin_ctz(stops)) : aText.size();
}
#endif

template <class Scan>
std::size_t RunEnd(std::string_view aText, std::size_t aFrom) {
  std::size_t i = aFrom;
#if defined(__x86_64__)
  if (aText.size() >= 32 && HasAvx2()) return RunEndAvx2<Scan>(aText, i);
#endif
#if defined(__SSE2__)
  if (aText.size() >= 16) {
    const auto load = [&](std::size_t aAt) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(aText.data() + aAt));
    };
    while (i + 16 <= aText.size()) {
      const unsigned stops = Scan::Stop16(load(i));
      if (stops != 0) return i + static_cast<std::size_t>(__builtin_ctz(stops));
      i += 16;
    }
    if (i == aText.size()) return i;
    const std::size_t last = aText.size() - 16;
    const unsigned stops = Scan::Stop16(load(last)) >> (i - last);
    return stops != 0 ? i + static_cast<std::size_t>(__builtin_ctz(stops)) : aText.size();
  }
#endif
  while (i + 8 <= aText.size()) {
    std::uint64_t word;
    std::memcpy(&word, aText.data() + i, 8);
    if (Scan::StopsIn8(word)) break;
    i += 8;
  }
  while (i < aText.size() && !Scan::Stop(static_cast<unsigned char>(aText[i]))) ++i;
  return i;
}

// Runs of bytes below 0x80: the high bit of each byte is its sign.
struct AsciiScan {
  static bool Stop(unsigned char c) { return c >= 0x80; }
  static bool StopsIn8(std::uint64_t aWord) { return (aWord & 0x8080808080808080ULL) != 0; }
#if defined(__SSE2__)
  static unsigned Stop16(__m128i aChunk) {
    return static_cast<unsigned>(_mm_movemask_epi8(aChunk));
  }
#endif
#if defined(__x86_64__)
  __attribute__((target("avx2"))) static unsigned Stop32(__m256i aChunk) {
    return static_cast<unsigned>(_mm256_movemask_epi8(aChunk));
  }
#endif
};

// Runs of bytes that markup carries as they are: from the blank up, except & < > ", and
// with kAsciiOnly below 0x80 too.
template <bool kAsciiOnly>
struct MarkupScan {
  static bool Stop(unsigned char c) {
    return c < 0x20 || (kAsciiOnly && c >= 0x80) || c == '&' || c == '<' || c == '>' ||
           c == '"';
  }
  static bool StopsIn8(std::uint64_t aWord) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const std::uint64_t control = (aWord - kOnes * 0x20) & ~aWord & kHighs;
    const std::uint64_t high = kAsciiOnly ? aWord & kHighs : 0;
    return (control | high | hasZero(aWord ^ (kOnes * '&')) | hasZero(aWord ^ (kOnes * '<')) |
            hasZero(aWord ^ (kOnes * '>')) | hasZero(aWord ^ (kOnes * '"'))) != 0;
  }
#if defined(__SSE2__)
  static unsigned Stop16(__m128i aChunk) {
    // 0x20 minus the byte, saturated, is zero exactly for the bytes from the blank up; as
    // signed bytes, those from 0x80 up are below the blank too.
    const __m128i printable =
        kAsciiOnly ? _mm_cmpgt_epi8(aChunk, _mm_set1_epi8(0x1F))
                   : _mm_cmpeq_epi8(_mm_subs_epu8(_mm_set1_epi8(0x20), aChunk), _mm_setzero_si128());
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(aChunk, _mm_set1_epi8('&')),
                     _mm_cmpeq_epi8(aChunk, _mm_set1_epi8('<'))),
        _mm_or_si128(_mm_cmpeq_epi8(aChunk, _mm_set1_epi8('>')),
                     _mm_cmpeq_epi8(aChunk, _mm_set1_epi8('"'))));
    const auto plain =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(special, printable)));
    return ~plain & 0xFFFFu;
  }
#endif
#if defined(__x86_64__)
  __attribute__((target("avx2"))) static unsigned Stop32(__m256i aChunk) {
    const __m256i printable =
        kAsciiOnly
            ? _mm256_cmpgt_epi8(aChunk, _mm256_set1_epi8(0x1F))
            : _mm256_cmpeq_epi8(_mm256_subs_epu8(_mm256_set1_epi8(0x20), aChunk),
                                _mm256_setzero_si256());
    const __m256i special = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(aChunk, _mm256_set1_epi8('&')),
                        _mm256_cmpeq_epi8(aChunk, _mm256_set1_epi8('<'))),
        _mm256_or_si256(_mm256_cmpeq_epi8(aChunk, _mm256_set1_epi8('>')),
                        _mm256_cmpeq_epi8(aChunk, _mm256_set1_epi8('"'))));
    return ~static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_andnot_si256(special, printable)));
  }
  // As signed bytes, the controls and the bytes from 0x80 up are all below the blank. '"'
  // and '&' differ in bit 2 alone, '<' and '>' in bit 1 alone: with that bit set, each pair
  // is one value. Two comparisons into a mask instead of five, which all take one port of
  // the processor and bounded the copy.
  __attribute__((target("avx512f,avx512bw"), always_inline)) static __mmask64 Stop64(
      __m512i aChunk) {
    static_assert(kAsciiOnly, "the 64-byte scan is the plain-ASCII one");
    const __m512i quoteOrAmp = _mm512_xor_si512(_mm512_or_si512(aChunk, _mm512_set1_epi8(0x04)),
                                                _mm512_set1_epi8('&'));
    const __m512i angle = _mm512_xor_si512(_mm512_or_si512(aChunk, _mm512_set1_epi8(0x02)),
                                           _mm512_set1_epi8('>'));
    // Zero exactly where either is zero: where a mark stands.
    const __m512i marks = _mm512_min_epu8(quoteOrAmp, angle);
    return _mm512_cmplt_epi8_mask(aChunk, _mm512_set1_epi8(0x20)) |
           _mm512_testn_epi8_mask(marks, marks);
  }
#endif
};
}  // namespace

// ---------------------------------------------------------------------------------------

namespace {

// Eight bytes at once with A to Z turned into a to z: a byte of 0x41 to 0x5A, and only such
// a byte, ends up with its high bit set in upper, and 0x80 >> 2 is the case bit.
std::uint64_t LowerAscii8(std::uint64_t aWord) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  const std::uint64_t low7 = aWord & (kOnes * 0x7F);
  const std::uint64_t upper =
      (low7 + kOnes * (0x80 - 'A')) & ~(low7 + kOnes * (0x7F - 'Z')) & ~aWord & (kOnes * 0x80);
  return aWord | (upper >> 2);
}

template <class Word>
std::uint64_t Load(const char* aAt) {
  Word word;
  std::memcpy(&word, aAt, sizeof word);
  return word;
}

}  // namespace

// Eight bytes at a time, the last eight overlapping the ones before; four and four (again
// overlapping) for texts of four to seven bytes.
bool SameText(std::string_view a, std::string_view b) {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  const char* const x = a.data();
  const char* const y = b.data();
  if (size >= 8) {
    for (std::size_t i = 0; i + 8 < size; i += 8) {
      if (LowerAscii8(Load<std::uint64_t>(x + i)) != LowerAscii8(Load<std::uint64_t>(y + i)))
        return false;
    }
    return LowerAscii8(Load<std::uint64_t>(x + size - 8)) ==
           LowerAscii8(Load<std::uint64_t>(y + size - 8));
  }
  if (size >= 4) {
    const auto pair = [size](const char* aAt) {
      return Load<std::uint32_t>(aAt) | Load<std::uint32_t>(aAt + size - 4) << 32;
    };
    return LowerAscii8(pair(x)) == LowerAscii8(pair(y));
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (LowerAscii(x[i]) != LowerAscii(y[i])) return false;
  }
  return true;
}

std::string LowerCaseASCII(std::string_view aText) {
  std::string result(aText);
  for (char& c : result) c = LowerAscii(c);
  return result;
}

std::string UpperCaseASCII(std::string_view aText) {
  std::string result(aText);
  for (char& c : result) c = UpperAscii(c);
  return result;
}

std::string CaseFoldKey(std::string_view aText) {
  std::string key;
  key.reserve(aText.size());
  for (std::size_t i = 0; i < aText.size();) {
    const auto b0 = static_cast<unsigned char>(aText[i]);
    if (b0 < 0x80) {
      key += LowerAscii(static_cast<char>(b0));
      ++i;
      continue;
    }
    // Only two-byte sequences hold letters that fold here; everything else is copied.
    if ((b0 & 0xE0) == 0xC0 && i + 1 < aText.size() &&
        (static_cast<unsigned char>(aText[i + 1]) & 0xC0) == 0x80) {
      const char32_t c = ((b0 & 0x1F) << 6) | (static_cast<unsigned char>(aText[i + 1]) & 0x3F);
      if (c >= 0x80) {
        AppendUtf8(key, FoldCodePoint(c));
        i += 2;
        continue;
      }
    }
    key += aText[i];
    ++i;
  }
  return key;
}

// ---------------------------------------------------------------------------------------

std::string_view TrimView(std::string_view aText) {
  std::size_t first = 0;
  std::size_t last = aText.size();
  while (first < last && IsControlOrBlank(aText[first])) ++first;
  while (last > first && IsControlOrBlank(aText[last - 1])) --last;
  return aText.substr(first, last - first);
}

std::string Trim(std::string_view aText) { return std::string(TrimView(aText)); }

std::string_view TrimSpaceTab(std::string_view a) {
  while (!a.empty() && (a.front() == ' ' || a.front() == '\t')) a.remove_prefix(1);
  while (!a.empty() && (a.back() == ' ' || a.back() == '\t')) a.remove_suffix(1);
  return a;
}

// ---------------------------------------------------------------------------------------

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
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
  return {code, length};
}

std::string SanitizeUtf8(std::string_view aBytes) {
  std::string out;
  out.reserve(aBytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(aBytes.data());
  const std::size_t n = aBytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      const std::size_t end = AsciiRunEnd(aBytes, i);
      out.append(aBytes.substr(i, end - i));
      i = end;
      continue;
    }
    std::size_t len = 0;
    char32_t code = 0;
    char32_t min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, code = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, code = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, code = c & 0x07, min = 0x10000;
    }
    std::size_t k = 1;
    while (len != 0 && k < len && i + k < n && (p[i + k] & 0xC0) == 0x80) {
      code = (code << 6) | (p[i + k] & 0x3F);
      ++k;
    }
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
  AppendUtf16(out, aText.size(), [&](std::size_t i) -> char32_t { return aText[i]; });
  return out;
}

// ---------------------------------------------------------------------------------------

bool IsUtf8Charset(std::string_view aCharset) {
  return SameText(aCharset, "utf-8") || SameText(aCharset, "utf8");
}

std::string DecodeToUtf8(std::string_view aBytes, std::string_view aCharset) {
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
      i = end - 1;
    } else if (ascii) {
      out += '?';
    } else if (cp1252 && b < 0xA0) {
      const char16_t mapped = kWindows1252High[b - 0x80];
      AppendUtf8(out, mapped != 0 ? mapped : b);
    } else {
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
    param = param.substr(0, param.find(';'));
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (!SameText(TrimSpaceTab(param.substr(0, eq)), "charset")) continue;
    std::string_view value = TrimSpaceTab(param.substr(eq + 1));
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
    pairs.emplace_back(PercentDecode(aName, true), PercentDecode(aValue, true));
    return true;
  });
  return pairs;
}

// ---------------------------------------------------------------------------------------

std::size_t AsciiRunEnd(std::string_view aBytes, std::size_t aFrom) {
  return RunEnd<AsciiScan>(aBytes, aFrom);
}

std::size_t MarkupPlainRunEnd(std::string_view aText, std::size_t aFrom) {
  return RunEnd<MarkupScan<false>>(aText, aFrom);
}

std::size_t MarkupAsciiRunEnd(std::string_view aText, std::size_t aFrom) {
  return RunEnd<MarkupScan<true>>(aText, aFrom);
}

namespace {

#if defined(__x86_64__)
// The copy where the processor has AVX2: chunks of 32 bytes are loaded, tested and stored
// whole, two at a time while they last. The last chunk of a text may reach past its end: it
// is read as it lies when it stays within the memory page of its first byte (a page is mapped
// or not as a whole, so the read cannot fault; the bytes beyond the text only count as
// stops), else from a copy. Those reads are not the program's own, so the sanitizers do not
// watch this function.
__attribute__((target("avx2"), always_inline)) inline __m256i Load32(const char* aAt) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(aAt));
}

__attribute__((target("avx2"))) std::size_t StoreTailAvx2(__m256i aChunk, std::size_t aLeft,
                                                          std::size_t aAt, char* aOut) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(aOut), aChunk);
  const unsigned stops = MarkupScan<true>::Stop32(aChunk) | (~0u << aLeft);
  return aAt + static_cast<std::size_t>(__builtin_ctz(stops));
}

// The last aLeft bytes (fewer than 32) of a text when a chunk from them would cross a page.
__attribute__((target("avx2"), noinline)) std::size_t CopyPageEndAvx2(const char* aText,
                                                                      std::size_t aAt,
                                                                      std::size_t aLeft,
                                                                      char* aOut) {
  alignas(32) char tail[32] = {};
  std::memcpy(tail, aText + aAt, aLeft);
  return StoreTailAvx2(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)), aLeft, aAt,
                       aOut);
}

__attribute__((target("avx2"), no_sanitize("address", "thread"))) std::size_t CopyRunAvx2(
    std::string_view aText, std::size_t aFrom, char* aOut) {
  constexpr std::size_t kChunk = 32;
  constexpr std::uintptr_t kPage = 4096;
  const char* const text = aText.data();
  std::size_t at = aFrom;
  while (aText.size() - at >= 2 * kChunk) {
    const __m256i low = Load32(text + at);
    const __m256i high = Load32(text + at + kChunk);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(aOut), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(aOut + kChunk), high);
    const std::uint64_t stops = MarkupScan<true>::Stop32(low) |
                                std::uint64_t{MarkupScan<true>::Stop32(high)} << kChunk;
    if (stops != 0) return at + static_cast<std::size_t>(__builtin_ctzll(stops));
    at += 2 * kChunk;
    aOut += 2 * kChunk;
  }
  if (aText.size() - at >= kChunk) {
    const __m256i chunk = Load32(text + at);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(aOut), chunk);
    const unsigned stops = MarkupScan<true>::Stop32(chunk);
    if (stops != 0) return at + static_cast<std::size_t>(__builtin_ctz(stops));
    at += kChunk;
    aOut += kChunk;
  }
  const std::size_t left = aText.size() - at;
  if (left == 0) return at;
  if ((reinterpret_cast<std::uintptr_t>(text + at) & (kPage - 1)) > kPage - kChunk)
    return CopyPageEndAvx2(text, at, left, aOut);
  return StoreTailAvx2(Load32(text + at), left, at, aOut);
}

// With AVX-512, chunks of 64 bytes and the stops found as a mask at once; the last chunk is
// read and written as far as the text goes alone (bytes outside the mask are neither read,
// so cannot fault, nor written).

__attribute__((target("avx512f,avx512bw"), no_sanitize("address", "thread"))) std::size_t
CopyRunAvx512(std::string_view aText, std::size_t aFrom, char* aOut) {
  constexpr std::size_t kChunk = 64;
  const char* const text = aText.data();
  std::size_t at = aFrom;
  while (aText.size() - at >= kChunk) {
    const __m512i chunk = _mm512_loadu_si512(text + at);
    _mm512_storeu_si512(aOut, chunk);
    const __mmask64 found = MarkupScan<true>::Stop64(chunk);
    if (found != 0) return at + static_cast<std::size_t>(__builtin_ctzll(found));
    at += kChunk;
    aOut += kChunk;
  }
  const std::size_t left = aText.size() - at;
  if (left == 0) return at;
  const __mmask64 inside = (std::uint64_t{1} << left) - 1;
  const __m512i chunk = _mm512_maskz_loadu_epi8(inside, text + at);
  _mm512_mask_storeu_epi8(aOut, inside, chunk);
  const __mmask64 found = MarkupScan<true>::Stop64(chunk) & inside;
  return found != 0 ? at + static_cast<std::size_t>(__builtin_ctzll(found)) : aText.size();
}
#endif

[[gnu::noinline]] std::size_t CopyRunPlain(std::string_view aText, std::size_t aFrom,
                                           char* aOut) {
  const std::size_t end = MarkupAsciiRunEnd(aText, aFrom);
  if (end != aFrom) std::memcpy(aOut, aText.data() + aFrom, end - aFrom);
  return end;
}

}  // namespace

std::size_t CopyMarkupAsciiRun(std::string_view aText, std::size_t aFrom, char* aOut) {
#if defined(__x86_64__)
  if (kHasAvx512) return CopyRunAvx512(aText, aFrom, aOut);
  if (kHasAvx2) return CopyRunAvx2(aText, aFrom, aOut);
#endif
  return CopyRunPlain(aText, aFrom, aOut);
}

std::vector<RunCopy> RunCopiesOfThisProcessor() {
  std::vector<RunCopy> copies{&CopyRunPlain};
#if defined(__x86_64__)
  if (kHasAvx2) copies.push_back(&CopyRunAvx2);
  if (kHasAvx512) copies.push_back(&CopyRunAvx512);
#endif
  return copies;
}

}  // namespace ov8::platform
