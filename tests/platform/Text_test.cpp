#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace ov8::platform {
namespace {

// Each scan stops at every byte it must stop at, wherever in a long text that byte lies, and
// runs over every other.
TEST(TextTest, RunsEndAtTheFirstStopByteWhereverItLies) {
  constexpr std::size_t kLength = 80;
  EXPECT_EQ(AsciiRunEnd(std::string(kLength, 'a'), 0), kLength);
  EXPECT_EQ(MarkupPlainRunEnd(std::string(kLength, 'a') + "\xC3\xA9", 0), kLength + 2);
  EXPECT_EQ(MarkupAsciiRunEnd(std::string(kLength, '\x7F'), 0), kLength);
  using namespace std::string_view_literals;
  struct Case {
    std::size_t (*Run)(std::string_view, std::size_t);
    char Passed;  // a byte the scan runs over
    std::string_view Stops;
  };
  const Case cases[] = {
      {AsciiRunEnd, 'a', "\x80\xC3\xFF"sv},
      {MarkupPlainRunEnd, '\xE9', "&<>\"\0\t\n\r\x1F"sv},
      {MarkupAsciiRunEnd, ' ', "&<>\"\0\t\n\r\x1F\x80\xC3\xFF"sv},
  };
  for (const Case& one : cases) {
    for (const char stop : one.Stops) {
      for (std::size_t at = 0; at < kLength; ++at) {
        std::string text(kLength, one.Passed);
        text[at] = stop;
        EXPECT_EQ(one.Run(text, 0), at) << int(stop) << " at " << at;
        EXPECT_EQ(one.Run(text, at + 1), kLength) << int(stop) << " at " << at;
      }
    }
  }
}

// Every length up to a few chunks, every start and every stop position: the chunked scans
// (with the overlapping last chunk) agree with a byte-by-byte reading.
TEST(TextTest, ScansAgreeWithAByteByByteReadingAtEveryLengthAndStart) {
  struct Scan {
    std::size_t (*Run)(std::string_view, std::size_t);
    bool (*Plain)(unsigned char);
  };
  const Scan scans[] = {
      {AsciiRunEnd, [](unsigned char c) { return c < 0x80; }},
      {MarkupPlainRunEnd,
       [](unsigned char c) { return c >= 0x20 && c != '&' && c != '<' && c != '>' && c != '"'; }},
      {MarkupAsciiRunEnd,
       [](unsigned char c) {
         return c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && c != '"';
       }},
  };
  for (const Scan& scan : scans) {
    for (std::size_t length = 0; length <= 70; ++length) {
      for (const char stop : {'<', '\x80', '\x01'}) {
        for (std::size_t at = 0; at <= length; ++at) {
          std::string text(length, 'q');
          if (at < length) text[at] = stop;
          for (std::size_t from = 0; from <= length; ++from) {
            std::size_t expected = from;
            while (expected < length && scan.Plain(static_cast<unsigned char>(text[expected])))
              ++expected;
            ASSERT_EQ(scan.Run(text, from), expected)
                << "length " << length << " stop " << int(stop) << " at " << at << " from " << from;
          }
        }
      }
    }
  }
}

// The copying scan finds the run that MarkupAsciiRunEnd finds and copies exactly it, for
// texts that end anywhere in a memory page (the last ones right at its end), at every length
// and start, whatever lies behind the text.
TEST(TextTest, RunCopiesAreTheRunsWhereverTheTextEnds) {
  constexpr std::size_t kPage = 4096;
  std::vector<char> memory(3 * kPage);
  char* const page =
      memory.data() + (kPage - reinterpret_cast<std::uintptr_t>(memory.data()) % kPage);
  const std::string_view stops = "<\x80\x01&>\"\x1F\xFF";
  // Each way this processor has, whichever the program takes.
  const std::vector<RunCopy> copies = RunCopiesOfThisProcessor();
  for (const char behind : {'q', '<'}) {
    std::fill(page, page + 2 * kPage, behind);
    for (std::size_t endGap = 0; endGap <= 70; endGap += (endGap < 40 ? 1 : 10)) {
      for (std::size_t length = 0; length <= 100; ++length) {
        for (std::size_t at = 0; at <= length; at += (length < 40 ? 1 : 7)) {
          char* const text = page + 2 * kPage - endGap - length;
          std::fill(text, text + length, 'q');
          if (at < length) text[at] = stops[(length + at) % stops.size()];
          const std::string_view view(text, length);
          for (const std::size_t from : {std::size_t{0}, at / 2, at}) {
            const std::size_t expected = MarkupAsciiRunEnd(view, from);
            for (std::size_t way = 0; way < copies.size(); ++way) {
              std::string out(length - from + kRunCopySlack, '#');
              ASSERT_EQ(copies[way](view, from, out.data()), expected)
                  << "way " << way << " length " << length << " at " << at << " from " << from
                  << " gap " << endGap;
              ASSERT_EQ(out.substr(0, expected - from), view.substr(from, expected - from));
            }
          }
          std::fill(text, text + length, behind);
        }
      }
    }
  }
}

// Every byte value, in a text's first chunk and past it: each way stops at it exactly when it
// is a control, a byte from 0x80 up, or one of & < > ".
TEST(TextTest, RunCopiesStopAtExactlyTheBytesThatNeedMore) {
  const auto stops = [](unsigned char c) {
    return c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"';
  };
  const std::vector<RunCopy> copies = RunCopiesOfThisProcessor();
  for (int value = 0; value < 256; ++value) {
    for (const std::size_t at : {std::size_t{5}, std::size_t{70}, std::size_t{140}}) {
      std::string text(200, 'q');
      text[at] = static_cast<char>(value);
      const std::size_t expected = stops(static_cast<unsigned char>(value)) ? at : text.size();
      for (std::size_t way = 0; way < copies.size(); ++way) {
        std::string out(text.size() + kRunCopySlack, '#');
        ASSERT_EQ(copies[way](text, 0, out.data()), expected)
            << "way " << way << " byte " << value << " at " << at;
      }
      ASSERT_EQ(MarkupAsciiRunEnd(text, 0), expected) << "byte " << value << " at " << at;
    }
  }
}

// Every pair of bytes, wherever in a text of any size they stand (texts are compared a few
// bytes at a time): the same when they are after the letters are folded, and only then.
TEST(TextTest, SameTextFoldsTheAsciiLettersAlone) {
  for (const std::size_t length : {1, 3, 4, 5, 7, 8, 9, 16, 17}) {
    for (const std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
      std::string a(length, 'k');
      std::string b(length, 'K');
      for (int x = 0; x < 256; ++x) {
        for (int y = 0; y < 256; ++y) {
          a[at] = static_cast<char>(x);
          b[at] = static_cast<char>(y);
          ASSERT_EQ(SameText(a, b), LowerAscii(a[at]) == LowerAscii(b[at]))
              << "length " << length << " at " << at << ": " << x << " " << y;
        }
      }
    }
  }
  EXPECT_FALSE(SameText("abc", "abcd"));
}

TEST(TextTest, PercentCodingRoundTrips) {
  EXPECT_EQ(PercentEncode("rock & roll #1 100%"), "rock%20%26%20roll%20%231%20100%25");
  EXPECT_EQ(PercentEncode("D\xC3\xBCrer-_.~"), "D%C3%BCrer-_.~");
  EXPECT_EQ(PercentDecode("a+b%20c%zz%4", true), "a b c%zz%4");
  EXPECT_EQ(PercentDecode("a+b", false), "a+b");
  EXPECT_EQ(HttpCharset("text/html; Charset = \"ISO-8859-1\" ; x=y"), "iso-8859-1");
  EXPECT_EQ(HttpCharset("text/html"), "");
  EXPECT_EQ(HttpCharsetView("application/json; CharSet=UTF-8"), "UTF-8");
}

TEST(TextTest, QueriesSplitIntoDecodedPairsInOrder) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ParseQuery("a=1&&b=x+y%26z&c&=v&a=2"),
            (Pairs{{"a", "1"}, {"b", "x y&z"}, {"c", ""}, {"", "v"}, {"a", "2"}}));
  EXPECT_EQ(ParseQuery("q=caf%E9%zz"), (Pairs{{"q", "caf\xE9%zz"}}));
  EXPECT_TRUE(ParseQuery("").empty());
}

TEST(TextTest, EachTrimTakesItsOwnSetOfBlanks) {
  const std::string text = "\r\n\t x y \t\x01";
  EXPECT_EQ(TrimView(text), "x y");
  EXPECT_EQ(Trim(std::string_view("\0 a\0", 4)), "a");
  EXPECT_EQ(TrimSpaceTab(" \t x y \t"), "x y");
  EXPECT_EQ(TrimSpaceTab("\r x \n"), "\r x \n");
}

TEST(TextTest, AsciiCaseFoldsOnlyTheLettersAToZ) {
  EXPECT_TRUE(SameText("Content-TYPE", "content-type"));
  EXPECT_FALSE(SameText("ab", "abc"));
  EXPECT_FALSE(SameText("\xC3\x89", "\xC3\xA9"));
  EXPECT_EQ(LowerCaseASCII("AbZ@[\xC9"), "abz@[\xC9");
  EXPECT_EQ(UpperCaseASCII("abz`{\xE9"), "ABZ`{\xE9");
}

TEST(TextTest, Utf16TextAndBytesAgree) {
  const std::u16string units = {u'a', 0xD83D, 0xDE00, 0xDC00, u'b', 0xD800};
  const std::string utf8 =
      "a\xF0\x9F\x98\x80\xEF\xBF\xBD"
      "b\xEF\xBF\xBD";
  EXPECT_EQ(Utf16ToUtf8(units), utf8);
  std::string le;
  for (char16_t u : units) {
    le += static_cast<char>(u & 0xFF);
    le += static_cast<char>(u >> 8);
  }
  EXPECT_EQ(DecodeToUtf8(le, "UTF-16LE"), utf8);
  EXPECT_EQ(DecodeToUtf8(le + "x", "utf-16le"), utf8 + "\xEF\xBF\xBD");
}

// The one decoder: a valid, shortest-form sequence is a character; anything else is an
// ill-formed part of the first byte and the continuation bytes after it that its sequence
// would hold. The readers built on it agree with it.
TEST(TextTest, Utf8SequencesReadAsCharactersOrIllFormedParts) {
  const struct {
    std::string text;
    std::size_t at;
    char32_t code;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"A", 0, 'A', 1, true},
      {"x\xC3\xA9", 1, 0xE9, 2, true},
      {"\xE2\x82\xAC", 0, 0x20AC, 3, true},
      {"\xF0\x9F\x98\x80", 0, 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4, true},
      {"\x80", 0, 0, 1, false},              // a continuation byte alone
      {"\xC1\xBF", 0, 0, 1, false},          // a first byte only overlong forms have
      {"\xF5\x80\x80\x80", 0, 0, 1, false},  // a first byte beyond U+10FFFF
      {"\xE0\x80\x80", 0, 0, 3, false},      // overlong
      {"\xED\xA0\x80", 0, 0, 3, false},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 0, 4, false},  // beyond U+10FFFF
      {"\xE2\x82", 0, 0, 2, false},          // cut short by the end
      {"\xF0\x9F\x98x", 0, 0, 3, false},     // cut short by a byte that continues nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Utf8Sequence read = ReadUtf8(c.text, c.at);
    EXPECT_EQ(read.Valid, c.valid);
    EXPECT_EQ(read.Length, c.length);
    if (c.valid) {
      EXPECT_EQ(read.Code, c.code);
    }
    const auto [code, length] = DecodeUtf8At(c.text, c.at);
    EXPECT_EQ(length, c.valid ? c.length : 0);
    const std::string part = c.text.substr(c.at, c.length);
    // An ill-formed part is one U+FFFD when mended, one for each of its bytes as UTF-16.
    EXPECT_EQ(SanitizeUtf8(part), c.valid ? part : "\xEF\xBF\xBD");
    if (!c.valid) {
      EXPECT_EQ(Utf8ToUtf16(part), std::u16string(c.length, char16_t{0xFFFD}));
    }
    // A key keeps the bytes of what does not fold, valid or not.
    EXPECT_EQ(CaseFoldKey(part), part == "A" ? "a" : part);
  }
}

}  // namespace
}  // namespace ov8::platform
