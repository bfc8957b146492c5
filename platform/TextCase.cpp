// ASCII case, the case-fold key and trimming.
#include <cstdint>
#include <cstring>

#include "platform/Text.h"

namespace ov8::platform {

namespace {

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
    // A character that does not fold is written back as the same bytes; a byte that starts
    // no character is copied alone.
    const Utf8Sequence sequence = ReadUtf8(aText, i);
    if (sequence.Valid) {
      AppendUtf8(key, FoldCodePoint(sequence.Code));
      i += sequence.Length;
    } else {
      key += aText[i];
      ++i;
    }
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

}  // namespace ov8::platform
