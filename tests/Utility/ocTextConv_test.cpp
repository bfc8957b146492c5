/*
 * Checks the text helpers, which are independent of the locale: trimming, comparing ASCII only,
 * Unicode case-fold keys, strict parsing of integers and floats that returns an empty optional for
 * any rejected input, float output with a point and at most fifteen significant digits, and
 * UTF-8/UTF-16 conversion that puts replacement characters in place of bad units.
 */
#include "Utility/ocTextConv.h"

#include <gtest/gtest.h>

#include <locale>
#include <optional>
#include <sstream>

namespace ov8 {
namespace {

TEST(ocTextConvTest, TrimRemovesBlanksAndControlCharacters) {
  EXPECT_EQ("a b", Trim(" a b "));
  // Control characters such as tab, line ends and \x01 are trimmed from both ends along with
  // spaces, while blanks inside are kept.
  EXPECT_EQ("x", Trim("\t\r\nx\x01 "));
  EXPECT_EQ("", Trim("   "));
  EXPECT_EQ("", Trim(""));
}

TEST(ocTextConvTest, SameTextIgnoresOnlyAsciiCase) {
  // Texts of different lengths are never equal, even when one starts with the other.
  EXPECT_TRUE(SameText("Title", "TITLE"));
  EXPECT_FALSE(SameText("Title", "Titles"));
  EXPECT_FALSE(SameText("\xC3\xA9", "\xC3\x89"));  // é and É differ
}

TEST(ocTextConvTest, CaseFoldKeyEqualsForTextsDifferingInCase) {
  const struct {
    const char* A;
    const char* B;
    bool Equal;
  } cases[] = {
      {"History", "HISTORY", true},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},  // Été, éTÉ
      {"\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "\xC5\x82\xC3\x93"
       "D\xC5\xB9",
       true},                                                          // Łódź
      {"\xD0\x9C\xD0\xB8\xD1\x80", "\xD0\xBC\xD0\x98\xD0\xA0", true},  // Мир
      {"\xCE\xA9", "\xCF\x89", true},                                  // Ω ω
      {"a", "b", false},
      {"\xC3\x97", "\xC3\xB7", false},  // × and ÷ are not letters
      {"\xFF\xFE", "\xFF\xFE", true},   // invalid UTF-8 is compared as bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.A << " / " << c.B);
    // Keys match across case in several scripts, keep different non-letters apart, and still match
    // for identical bytes that are not valid UTF-8.
    EXPECT_EQ(c.Equal, CaseFoldKey(c.A) == CaseFoldKey(c.B));
  }
}

TEST(ocTextConvTest, ParsesDecimalIntegers) {
  const struct {
    const char* Text;
    std::optional<std::int32_t> Expected;
  } cases[] = {
      {"12", 12},         {"-5", -5},    {"+7", 7},    {"2147483647", 2147483647},
      {"2147483648", {}}, {"12xyz", {}}, {" 12", {}},  {"", {}},
      {"-", {}},          {"+-5", {}},   {"0x1F", {}}, {"1.0", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // Only an optional sign followed by decimal digits is accepted: a leading space, a lone or
    // doubled sign, hex, a fraction or a trailing letter gives empty, and 2147483648 overflows 32
    // bits.
    EXPECT_EQ(c.Expected, ParseDecimal32(c.Text));
  }
  // The 64-bit parser takes values beyond the 32-bit range.
  EXPECT_EQ(std::optional<std::int64_t>(4005991800), ParseDecimal64("4005991800"));
}

TEST(ocTextConvTest, ParsesHexadecimalIntegersAfterPrefix) {
  const struct {
    const char* Text;
    std::optional<std::int32_t> Expected;
  } cases[] = {
      {"0x1F", 31}, {"0X1f", 31}, {"$1F", 31}, {"-$10", -16},      {"$FFFFFFFF", -1},
      {"$", {}},    {"0x", {}},   {"$1G", {}}, {"$100000000", {}}, {"42", 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // Hex follows 0x, 0X or $, with any sign before the $; "$FFFFFFFF" reads the 32-bit pattern as
    // -1, nine hex digits overflow, a prefix with no digits is empty, and plain decimal still
    // works.
    EXPECT_EQ(c.Expected, ParseInteger32(c.Text));
  }
}

TEST(ocTextConvTest, FormatsFloatingPointWithPointAndFifteenDigits) {
  const struct {
    double Value;
    const char* Expected;
  } cases[] = {
      {2.5, "2.5"},           {0.1, "0.1"},       {-3.0, "-3"},
      {1e20, "1E20"},         {1.5e-7, "1.5E-7"}, {1.0 / 3.0, "0.333333333333333"},
      {46365.75, "46365.75"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected);
    // Output always uses a point and a capital E without plus sign or padding: 1e20 gives "1E20",
    // 1/3 is cut to 15 threes, and -3.0 drops its fraction.
    EXPECT_EQ(c.Expected, FloatToText(c.Value));
  }
}

// A locale whose decimal separator is a comma, as many regional settings have.
struct CommaPunct final : std::numpunct<char> {
  // The locale built from this facet takes ownership of it, which is why the test allocates it
  // with new and never deletes it.
  char do_decimal_point() const override { return ','; }
};

TEST(ocTextConvTest, FloatTextIgnoresTheGlobalLocale) {
  // The previous global locale is put back before any expectation runs, so a failure cannot leave
  // the comma locale to later tests.
  const std::locale previous = std::locale::global(std::locale(std::locale(), new CommaPunct));
  std::ostringstream probe;
  probe << 2.5;
  const std::string formatted = FloatToText(2.5);
  const std::optional<double> parsed = ParseFloat("2.5");
  std::locale::global(previous);
  EXPECT_EQ("2,5", probe.str());  // the locale is in force
  EXPECT_EQ("2.5", formatted);
  EXPECT_EQ(std::optional<double>(2.5), parsed);
}

TEST(ocTextConvTest, ParsesFloatingPointWithPointOrComma) {
  const struct {
    const char* Text;
    std::optional<double> Expected;
  } cases[] = {
      {"2.5", 2.5}, {"2,5", 2.5}, {"-1E3", -1000.0}, {"+0.5", 0.5}, {"7", 7.0},    {"", {}},
      {"x", {}},    {"inf", {}},  {"nan", {}},       {"1.2.3", {}}, {"1e999", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // Point and comma both work as decimal separator, and a sign and exponent are accepted; empty
    // text, letters, inf, nan, two separators and out-of-range values such as 1e999 give empty.
    EXPECT_EQ(c.Expected, ParseFloat(c.Text));
  }
}

TEST(ocTextConvTest, Utf8AndUtf16ConvertBothWays) {
  const struct {
    std::string Utf8;
    std::u16string Utf16;
  } cases[] = {
      {"", u""},
      {"Ready", u"Ready"},
      {"B\xC3\xBC"
       "cher",
       u"B\u00FCcher"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x93\x9A", u"\U0001F4DA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Utf8);
    // Each case goes both ways, so a four-byte UTF-8 character must map to a surrogate pair and
    // back.
    EXPECT_EQ(c.Utf16, Utf8ToUtf16(c.Utf8));
    EXPECT_EQ(c.Utf8, Utf16ToUtf8(c.Utf16));
  }
}

TEST(ocTextConvTest, BadUnitsBecomeReplacementCharacters) {
  const struct {
    std::string Utf8;
    std::u16string Utf16;
  } cases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xC0\x80", u"\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xE2\x82", u"\uFFFD\uFFFD"},            // cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Utf8);
    // Each bad byte becomes its own U+FFFD: two for an overlong pair, three for an encoded
    // surrogate, two for a cut sequence.
    EXPECT_EQ(c.Utf16, Utf8ToUtf16(c.Utf8));
  }
  // A lone UTF-16 surrogate, high or low, becomes the three-byte UTF-8 form of the replacement
  // character.
  EXPECT_EQ("x\xEF\xBF\xBDy", Utf16ToUtf8(std::u16string(u"x") + char16_t(0xD800) + u"y"));
  EXPECT_EQ("\xEF\xBF\xBD", Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))));
}

}  // namespace
}  // namespace ov8
