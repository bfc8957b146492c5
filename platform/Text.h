#pragma once

// Portable text helpers: ASCII case, trimming, UTF-8 and UTF-16, charsets, percent coding
// and the fast scans. Nothing here depends on the process's locale. It sits in platform/
// because the backends (HTTP, files) need it as much as the layers above do.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov8::platform {

// ---------------------------------------------------------------------------------------
// ASCII case: only the letters A to Z and a to z are folded, whatever the bytes around them.

inline char LowerAscii(char a) {
  return (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
}
inline char UpperAscii(char a) {
  return (a >= 'a' && a <= 'z') ? static_cast<char>(a - 'a' + 'A') : a;
}
// Equal after turning the letters A to Z into a to z; other characters compare as they are.
bool SameText(std::string_view a, std::string_view b);
std::string LowerCaseASCII(std::string_view aText);
std::string UpperCaseASCII(std::string_view aText);

// A key for comparing texts without regard to case: UTF-8 text with the capital letters of
// the Latin, Greek and Cyrillic alphabets turned into small ones (bytes that are not valid
// UTF-8 stay as they are). Two texts are equal ignoring case when their keys are equal.
std::string CaseFoldKey(std::string_view aText);

// ---------------------------------------------------------------------------------------
// Trimming. Two sets of blanks, one per meaning:
//  - Trim/TrimView: every code from 0 to 32 (control characters and the blank), as settings
//    files, documents and answers are read;
//  - TrimSpaceTab: the blank and the tab only, HTTP's optional white space in header values.

std::string_view TrimView(std::string_view aText);
std::string Trim(std::string_view aText);
std::string_view TrimSpaceTab(std::string_view aText);

// ---------------------------------------------------------------------------------------
// UTF-8 and UTF-16

// Appends the UTF-8 form of the character aCode (at most U+10FFFF).
void AppendUtf8(std::string& aOut, char32_t aCode);

// One UTF-8 sequence as ReadUtf8 finds it.
struct Utf8Sequence {
  char32_t Code;       // the character when Valid, else 0
  std::size_t Length;  // the bytes of the sequence, or of its ill-formed part
  bool Valid;
};
// The UTF-8 sequence that starts at aText[aAt] (aAt < aText.size()): Valid when the bytes
// there are a valid, shortest-form sequence of a character. Otherwise Length spans the
// ill-formed part: the first byte and the continuation bytes after it, no more than a
// sequence with that first byte holds. Every reader of UTF-8 here decodes through it.
inline Utf8Sequence ReadUtf8(std::string_view aText, std::size_t aAt) {
  const auto lead = static_cast<unsigned char>(aText[aAt]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return {0, 1, false};
  }
  std::size_t read = 1;
  for (; read < length && aAt + read < aText.size(); ++read) {
    const auto next = static_cast<unsigned char>(aText[aAt + read]);
    if ((next & 0xC0) != 0x80) break;
    code = (code << 6) | (next & 0x3F);
  }
  if (read < length || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return {0, read, false};
  }
  return {code, length, true};
}
// ReadUtf8 as a pair: the character and the sequence's length; length 0 when the bytes at
// aAt are not a valid sequence.
std::pair<char32_t, std::size_t> DecodeUtf8At(std::string_view aText, std::size_t aAt);
// aBytes with each maximal ill-formed part replaced by U+FFFD, so that parsers downstream
// only ever see valid UTF-8.
std::string SanitizeUtf8(std::string_view aBytes);
// UTF-8 as UTF-16 code units and back. Bytes that are not valid UTF-8 (also overlong forms
// and encoded surrogates) and lone surrogates become U+FFFD, one for each bad byte or unit.
std::u16string Utf8ToUtf16(std::string_view aText);
std::string Utf16ToUtf8(std::u16string_view aText);

// ---------------------------------------------------------------------------------------
// Charsets

// Whether aCharset (in any case) names UTF-8, which DecodeToUtf8 only checks and mends.
bool IsUtf8Charset(std::string_view aCharset);
// Bytes in aCharset to UTF-8. UTF-8 input has invalid sequences replaced by U+FFFD;
// utf-16le and utf-16be (unpaired surrogates and a last odd byte become U+FFFD),
// windows-1252 and us-ascii are known; other and empty charsets are read as ISO-8859-1.
std::string DecodeToUtf8(std::string_view aBytes, std::string_view aCharset);
// UTF-8 text as ISO-8859-1 bytes; a character beyond U+00FF becomes the XML reference
// "&#N;", so a document stays well-formed and loses nothing. Bytes that are not UTF-8 become
// "?". U+FFFE and U+FFFF, which XML 1.0 cannot carry in any form, are left out.
std::string Latin1WithReferences(std::string_view aUtf8);
// The charset parameter of a MIME type ("text/html; charset=UTF-8"), lower-cased; empty
// when none.
std::string HttpCharset(std::string_view aContentType);
// The same parameter as it stands in aContentType, case and all.
std::string_view HttpCharsetView(std::string_view aContentType);

// The markup form of a byte that MarkupPlainRunEnd stops at: & < > and CR as references
// (a raw CR would be read back as LF), the double quote, LF and tab as references in
// attribute values (where they would be read back as blanks) and as themselves in text.
// Empty for the other bytes (NUL and the other controls), which the caller decides about.
std::string_view MarkupEscape(char aByte, bool aAttribute);

// ---------------------------------------------------------------------------------------
// Percent coding

// Percent-encodes everything but unreserved characters (RFC 3986), byte by byte.
std::string PercentEncode(std::string_view aBytes);
// Decodes "%XX" escapes (and "+" as a blank when aPlusIsBlank); a malformed escape stays.
std::string PercentDecode(std::string_view aText, bool aPlusIsBlank);
// The name=value pairs of a query or form body ("a=1&b=x+y"), in order: split at "&", empty
// parts skipped, "+" read as a blank and escapes decoded into bytes. A part without "=" is a
// name with an empty value.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view aQuery);
// The parts of a query as ParseQuery splits them, undecoded: aVisit(name, value) for each in
// order until it returns false.
template <class Visit>
void VisitQueryParts(std::string_view aQuery, Visit&& aVisit) {
  while (!aQuery.empty()) {
    const std::size_t amp = aQuery.find('&');
    const std::string_view part = aQuery.substr(0, amp);
    aQuery = amp == std::string_view::npos ? std::string_view() : aQuery.substr(amp + 1);
    if (part.empty()) continue;
    const std::size_t equals = part.find('=');
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1);
    if (!aVisit(part.substr(0, equals), value)) return;
  }
}

// ---------------------------------------------------------------------------------------
// Fast scans

// The end of the run of bytes below 0x80 that starts at aFrom (aText.size() when the run
// reaches the end). Tests many bytes at a time, for copying mostly-ASCII text run by run.
std::size_t AsciiRunEnd(std::string_view aText, std::size_t aFrom);
// The end of the run of bytes from aFrom that markup carries as they are, in text and in
// attribute values alike: every byte from the blank up except & < > and the double quote.
// Texts are mostly plain and long descriptions common, so it too tests many bytes at a time.
std::size_t MarkupPlainRunEnd(std::string_view aText, std::size_t aFrom);
// The end of the run from aFrom of bytes that both scans above let through: plain ASCII
// that markup carries as it is, the bulk of most texts, copied without a second look.
std::size_t MarkupAsciiRunEnd(std::string_view aText, std::size_t aFrom);
// Room a caller of CopyMarkupAsciiRun leaves behind the run's bytes.
inline constexpr std::size_t kRunCopySlack = 32;
// Copies the run that MarkupAsciiRunEnd(aText, aFrom) finds to aOut and gives its end, in one
// pass: a writer that scans and then copies reads every byte twice. aOut must have room for
// aText.size() - aFrom + kRunCopySlack bytes; the bytes written behind the run are not part
// of it (the caller writes over them).
std::size_t CopyMarkupAsciiRun(std::string_view aText, std::size_t aFrom, char* aOut);
// Each way of CopyMarkupAsciiRun that this processor can run, the plain one first; the one
// taken is the last. For tests, which try them all.
using RunCopy = std::size_t (*)(std::string_view aText, std::size_t aFrom, char* aOut);
std::vector<RunCopy> RunCopiesOfThisProcessor();

}  // namespace ov8::platform
