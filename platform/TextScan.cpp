// The fast scans and the run copy: many bytes at a time, with SSE2, AVX2 or AVX-512 where
// the processor has them. The one unit of the text helpers built with processor-specific code.
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/Text.h"

namespace ov8::platform {

namespace {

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
const bool kHasAvx512 =
    kHasAvx2 && __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
#endif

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
    const unsigned stops =
        Scan::Stop32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(aText.data() + i)));
    if (stops != 0) return i + static_cast<std::size_t>(__builtin_ctz(stops));
    i += 32;
  }
  if (i == aText.size()) return i;
  // The bytes before i in the last chunk are plain or before aFrom: their bits go.
  const std::size_t last = aText.size() - 32;
  const unsigned stops =
      Scan::Stop32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(aText.data() + last))) >>
      (i - last);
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
    return c < 0x20 || (kAsciiOnly && c >= 0x80) || c == '&' || c == '<' || c == '>' || c == '"';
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
        kAsciiOnly
            ? _mm_cmpgt_epi8(aChunk, _mm_set1_epi8(0x1F))
            : _mm_cmpeq_epi8(_mm_subs_epu8(_mm_set1_epi8(0x20), aChunk), _mm_setzero_si128());
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(aChunk, _mm_set1_epi8('&')),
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
        kAsciiOnly ? _mm256_cmpgt_epi8(aChunk, _mm256_set1_epi8(0x1F))
                   : _mm256_cmpeq_epi8(_mm256_subs_epu8(_mm256_set1_epi8(0x20), aChunk),
                                       _mm256_setzero_si256());
    const __m256i special =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(aChunk, _mm256_set1_epi8('&')),
                                        _mm256_cmpeq_epi8(aChunk, _mm256_set1_epi8('<'))),
                        _mm256_or_si256(_mm256_cmpeq_epi8(aChunk, _mm256_set1_epi8('>')),
                                        _mm256_cmpeq_epi8(aChunk, _mm256_set1_epi8('"'))));
    return ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_andnot_si256(special, printable)));
  }
  // As signed bytes, the controls and the bytes from 0x80 up are all below the blank. '"'
  // and '&' differ in bit 2 alone, '<' and '>' in bit 1 alone: with that bit set, each pair
  // is one value. So two comparisons make the mask: comparisons into a mask all take one
  // port of the processor, which bounds the copy.
  __attribute__((target("avx512f,avx512bw"), always_inline)) static __mmask64 Stop64(
      __m512i aChunk) {
    static_assert(kAsciiOnly, "the 64-byte scan is the plain-ASCII one");
    const __m512i quoteOrAmp =
        _mm512_xor_si512(_mm512_or_si512(aChunk, _mm512_set1_epi8(0x04)), _mm512_set1_epi8('&'));
    const __m512i angle =
        _mm512_xor_si512(_mm512_or_si512(aChunk, _mm512_set1_epi8(0x02)), _mm512_set1_epi8('>'));
    // Zero exactly where either is zero: where a mark stands.
    const __m512i marks = _mm512_min_epu8(quoteOrAmp, angle);
    return _mm512_cmplt_epi8_mask(aChunk, _mm512_set1_epi8(0x20)) |
           _mm512_testn_epi8_mask(marks, marks);
  }
#endif
};

}  // namespace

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
  return StoreTailAvx2(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)), aLeft, aAt, aOut);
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
    const std::uint64_t stops =
        MarkupScan<true>::Stop32(low) | std::uint64_t{MarkupScan<true>::Stop32(high)} << kChunk;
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

[[gnu::noinline]] std::size_t CopyRunPlain(std::string_view aText, std::size_t aFrom, char* aOut) {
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
