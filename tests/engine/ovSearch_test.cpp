/*
 * Tests how search queries are parsed and how the result document is written. The query tests
 * check that the first "Q" parameter is split out and percent-decoded in the declared charset,
 * with ISO-8859-1 as the default. Both the full parse and the single lookup are used, and they
 * must agree. Further tests cover path normalisation, HTML entity decoding and its error messages,
 * and conversion to Latin-1 with numeric references. ResultDocumentTest pins the process clock to
 * a fake, so the stamped body is the same on every run. The body is written without a tree, so it
 * is compared with the text of the tree that the XML utilities' setters build for the same fixed,
 * random and long records.
 */
#include "engine/ovSearch.h"

#include <gtest/gtest.h>

#include <random>

#include "Utility/ocXMLutils.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/TestEnv.h"
#include "tests/support/WorkedExample.h"

namespace ov8 {
namespace {

// Each case gives the expected value of the first "Q" in UTF-8. The lookup matches "q" as well.
// Names are percent-decoded before they are compared, so an encoded name can match. A name ending
// in an encoded space, or in an extra non-ASCII character, is a different name. With "utf-16le",
// the single byte "Q" cannot decode to the name, so nothing matches.
TEST(SearchQueryTest, ParametersAreSplitAndDecoded) {
  struct Case {
    std::string Query;
    std::string Charset;
    std::string Q;  // UTF-8
  } cases[] = {
      {"Q=volcano", "", "volcano"},
      {"q=VOLCANO", "", "VOLCANO"},
      {"x=1&Q=rock+and+roll&Q=second", "", "rock and roll"},
      {"Q=rock%20%26amp%3B%20roll", "", "rock &amp; roll"},
      {"Q=CAF%C9", "", "CAF\xC3\x89"},                          // ISO-8859-1 by default
      {"Q=caf%C3%A9", "", "caf\xC3\x83\xC2\xA9"},               // two Latin-1 characters
      {"Q=caf%C3%A9", "utf-8", "caf\xC3\xA9"},                  // declared charset
      {"Q=bad%FF%FE", "utf-8", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},  // invalid UTF-8 replaced
      {"Q=100%", "", "100%"},                                   // bare "%" stays
      {"Q=%zz%4", "", "%zz%4"},                                 // malformed escapes stay
      {"Q=a%00b", "", std::string("a\0b", 3)},                  // NUL is a character like any
      {"Q", "", ""},
      {"other=1", "", ""},
      {"", "", ""},
      {"&&Q=x&&", "", "x"},
      {"%51=encoded-name", "", "encoded-name"},
      {"Q=a=b", "", "a=b"},
      {"Q+=x&%71=y", "", "y"},  // "Q " is another name
      {"Q=x", "utf-16le", ""},  // one byte is no UTF-16 "Q"
      {"Q=x", "UTF-8", "x"},
      {"q\xC3\xA9=1&q=y", "utf-8", "y"},  // a name beyond ASCII
  };
  // The whole-query parse and the direct lookup are checked against the same table. value_or folds
  // "absent" into the empty string, so the two closing checks cover what the table cannot tell
  // apart.
  for (const auto& c : cases) {
    EXPECT_EQ(QueryParam(ParseQueryParams(c.Query, c.Charset), "Q"), c.Q)
        << "query: " << c.Query << " charset: " << c.Charset;
    // Looked up without splitting the whole query: the same value.
    EXPECT_EQ(FindQueryParam(c.Query, c.Charset, "Q").value_or(""), c.Q)
        << "query: " << c.Query << " charset: " << c.Charset;
  }
  // A bare name with no "=" counts as present with an empty value, while a missing name gives
  // nullopt.
  EXPECT_EQ(FindQueryParam("Q&x=1", "", "Q"), std::optional<std::string>(""));
  EXPECT_EQ(FindQueryParam("x=1", "", "Q"), std::nullopt);
}

// One leading separator is dropped, either '/' or '\\'. Each remaining '/' becomes '\\', escapes
// are decoded and case is kept. So "//search" keeps one separator and becomes "\\search". Bytes
// above 0x7F are each read as one Latin-1 character and then re-encoded as UTF-8, which is why two
// bytes become four.
TEST(SearchQueryTest, DocumentPathIsNormalised) {
  struct Case {
    std::string Path;
    std::string Normal;
  } cases[] = {
      {"/search", "search"},    {"search", "search"},
      {"\\search", "search"},   {"/SEARCH", "SEARCH"},
      {"/search/", "search\\"}, {"//search", "\\search"},
      {"/%73earch", "search"},  {"", ""},
      {"/a/b", "a\\b"},         {"/caf\xC3\xA9", "caf\xC3\x83\xC2\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormaliseDocumentPath(DocumentPath(c.Path)), c.Normal) << c.Path;
  }
}

// Named entities and decimal references decode to UTF-8, including code points above 0xFFFF.
// Decoding runs a single pass, so "&amp;amp;" leaves one "&amp;". Unfinished forms, hexadecimal
// references, numbers too large for a code point and lone surrogates are all copied through
// unchanged.
TEST(SearchQueryTest, HtmlEntitiesAreDecoded) {
  struct Case {
    std::string Text;
    std::string Decoded;
  } cases[] = {
      {"rock &amp; roll", "rock & roll"},
      {"&lt;b&gt; &quot;x&quot;", "<b> \"x\""},
      {"&#65;&#233;", "A\xC3\xA9"},
      {"&#128512;", "\xF0\x9F\x98\x80"},  // beyond 16 bits
      {"&amp;amp;", "&amp;"},             // decoded once only
      {"&ab", "&ab"},                     // starts a form but does not complete it
      {"&l", "&l"},
      {"&quo", "&quo"},
      {"&#;", "&#;"},
      {"&#x41;", "&#x41;"},
      {"&#12", "&#12"},
      {"&#99999999999;", "&#99999999999;"},
      {"&#55296;", "&#55296;"},  // a lone surrogate is no character
      {"end &", "end &"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HTMLDecode(c.Text), c.Decoded) << c.Text;
}

// The position counts UTF-16 code units, not bytes. A two-byte UTF-8 character counts as 1 and a
// four-byte one counts as 2, so "&" after a four-byte character is at position 2. After "&amp;" it
// is at position 5. The message quotes the "&" together with the character that follows it.
TEST(SearchQueryTest, UnknownEntityFailsWithItsPosition) {
  struct Case {
    std::string Text;
    std::string Message;
  } cases[] = {
      {"a&b", "Invalid HTML encoded character (&b) at position 1"},
      {"&x", "Invalid HTML encoded character (&x) at position 0"},
      {"\xC3\xA9&&", "Invalid HTML encoded character (&&) at position 1"},
      {"\xF0\x9F\x98\x80&\xC3\xA9", "Invalid HTML encoded character (&\xC3\xA9) at position 2"},
      {"&amp;& ", "Invalid HTML encoded character (& ) at position 5"},
  };
  for (const auto& c : cases) {
    // If no exception is thrown, ADD_FAILURE records it and the loop goes on to the remaining
    // cases.
    try {
      HTMLDecode(c.Text);
      ADD_FAILURE() << "no error for " << c.Text;
    } catch (const EOV8Error& e) {
      EXPECT_EQ(std::string(e.what()), c.Message) << c.Text;
    }
  }
}

// Code points up to 0xFF are kept as single bytes, and larger ones become decimal references. A
// byte that does not start valid UTF-8, or a cut-off sequence, becomes "?". The code points 0xFFFE
// and 0xFFFF are dropped, while U+FFFD is a valid character and is referenced.
TEST(SearchQueryTest, Latin1KeepsWhatItCanAndReferencesTheRest) {
  struct Case {
    std::string Utf8;
    std::string Latin1;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xE9"},
      {"a\xE2\x80\x94"
       "b",
       "a&#8212;b"},
      {"\xF0\x9F\x98\x80", "&#128512;"},
      {"bad\xFF", "bad?"},
      {"cut\xC3", "cut?"},
      // No XML 1.0 character: neither raw nor as a reference.
      {"a\xEF\xBF\xBE"
       "b\xEF\xBF\xBF"
       "c",
       "abc"},
      {"\xEF\xBF\xBD", "&#65533;"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::Latin1WithReferences(c.Utf8), c.Latin1) << c.Utf8;
}

// The document is stamped from the process clock; each test fixes it.
class ResultDocumentTest : public ::testing::Test {
 protected:
  // The clock is fixed before each test and installed through the test environment, because the
  // body's "changed" attribute comes from the process clock.
  void SetUp() override {
    zClock.SetUtc(2026, 12, 9, 15, 30, 0);
    zTestEnv.Use(&zClock);
  }

  // Every text field is filled, so each test only needs to vary the id and the title.
  static TWeblinkResult Record(std::int32_t aId, std::string aTitle) {
    TWeblinkResult r;
    r.subject = "Volcanoes";
    r.category = "Earth science";
    r.title = std::move(aTitle);
    r.description = "Eruptions and lava";
    r.link = "L";
    r.id = aId;
    return r;
  }

  // The document stamped with the fixture's clock.
  std::string ResultDocumentBody(const std::vector<TWeblinkResult>& aRecords,
                                 const SearchSettings& aSettings, std::int32_t aLibVirtualID) {
    // The fixture's clock is passed explicitly, so the stamp equals the one the environment would
    // give.
    return ov8::ResultDocumentBody(aRecords, aSettings, aLibVirtualID, zClock);
  }

  platform::TestEnv zTestEnv;
  platform::FakeClock zClock;
};

// The settings differ from the defaults only in the display name, and the whole body must equal
// the stored sample.
TEST_F(ResultDocumentTest, WorkedExampleByteForByte) {
  SearchSettings settings;
  settings.DispName = "Hillcrest Library";
  const std::string& expected = samples::kWorkedExampleBody;
  EXPECT_EQ(ResultDocumentBody({Record(1234, "Volcano World")}, settings, 3), expected);
}

// With no records, the root element closes itself, count is "0" and the body ends in CRLF.
TEST_F(ResultDocumentTest, NoRecordsGiveTheRootAlone) {
  EXPECT_EQ(ResultDocumentBody({}, SearchSettings{}, 3),
            "<root changed=\"4005991800\" source=\"ZanteloAPI\" count=\"0\"/>\r\n");
}

// The default IDbase adds 6000000, so id 9 becomes ID 6000009 and CC repeats the ID. The dewey
// text uses the raw id ("ZTWL-7"). It is searched for from the second record's position, so it
// must belong to that record.
TEST_F(ResultDocumentTest, TwoRecordsKeepTheirOrder) {
  const std::string body =
      ResultDocumentBody({Record(9, "Second"), Record(7, "First")}, SearchSettings{}, 1);
  EXPECT_NE(body.find("count=\"2\""), std::string::npos);
  const auto nine = body.find("<result ID=\"6000009\"");
  const auto seven = body.find("<result ID=\"6000007\" CC=\"6000007\"");
  ASSERT_NE(nine, std::string::npos);
  ASSERT_NE(seven, std::string::npos);
  EXPECT_LT(nine, seven);
  EXPECT_NE(body.find("<dewey>ZTWL-7</dewey>", seven), std::string::npos);
}

// The library id is the negated engine port: port 16056 gives -16056 for both LibID and LocID.
TEST_F(ResultDocumentTest, EnginePortGivesTheNegativeLibraryIds) {
  SearchSettings settings;
  settings.EnginePort = 16056;
  const std::string body = ResultDocumentBody({Record(1, "x")}, settings, 1);
  EXPECT_NE(body.find("LibID=\"-16056\" LibMkr=\"ZanteloAPI\" LocID=\"-16056\""), std::string::npos)
      << body;
}

// Attributes carry the trimmed display name, while the TheGMD element text keeps the spaces.
TEST_F(ResultDocumentTest, DisplayNameIsTrimmedExceptInTheMaterialElement) {
  SearchSettings settings;
  settings.DispName = " Hillcrest ";
  const std::string body = ResultDocumentBody({Record(1, "x")}, settings, 1);
  EXPECT_NE(body.find("source=\"Hillcrest\""), std::string::npos) << body;
  EXPECT_NE(body.find("LibMkr=\"Hillcrest\""), std::string::npos) << body;
  EXPECT_NE(body.find("LocMkr=\"Hillcrest\""), std::string::npos) << body;
  EXPECT_NE(body.find("<TheGMD> Hillcrest </TheGMD>"), std::string::npos) << body;
}

// In element text, "&", "<" and ">" are escaped and '"' is left as it is. U+2014 becomes "&#8212;"
// and the Latin-1 "é" stays one byte. Reading the body back as ISO-8859-1 and parsing it shows the
// output is well-formed.
TEST_F(ResultDocumentTest, TextsAreEscapedAndWideCharactersReferenced) {
  TWeblinkResult r = Record(1, "Rock & \"Roll\" <live> \xE2\x80\x94 caf\xC3\xA9");
  r.link = "http://x/?a=1&b=2";
  const std::string body = ResultDocumentBody({r}, SearchSettings{}, 1);
  EXPECT_NE(body.find("<title>Rock &amp; \"Roll\" &lt;live&gt; &#8212; caf\xE9</title>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("<url>http://x/?a=1&amp;b=2</url>"), std::string::npos) << body;
  // Well-formed: the text reads back as one document.
  EXPECT_NO_THROW(XMLParseDocument(platform::DecodeToUtf8(body, "ISO-8859-1")));
}

// The document the XML utilities' own setters build for the records, as ISO-8859-1: what
// the answer's writer must give byte for byte.
std::string TreeDocument(const std::vector<TWeblinkResult>& aRecords,
                         const SearchSettings& aSettings, std::int32_t aLibVirtualID) {
  // This is the reference document for the writer. Children are added first and the root's source
  // and count attributes are set last. Fields go through the utilities' own number and text
  // setters.
  auto tree = XMLNewDocument("root");
  TXMLNode root = tree->Root();
  const std::int32_t libID = -static_cast<std::int32_t>(aSettings.EnginePort);
  for (const TWeblinkResult& r : aRecords) {
    TXMLNode node = root.append_child("result");
    // Widening to 64 bits lets IDbase + id go past the 32-bit maximum, as LargestIdDoesNotWrap
    // expects.
    const std::int64_t id = std::int64_t{aSettings.IDbase} + r.id;
    XMLSetAttr(node, "ID", id);
    XMLSetAttr(node, "CC", id);
    XMLSetAttr(node, "LibID", libID);
    XMLSetAttr(node, "LibMkr", aSettings.DispName);
    XMLSetAttr(node, "LocID", libID);
    XMLSetAttr(node, "LocMkr", aSettings.DispName);
    XMLSetAttr(node, "Status", std::int32_t{6});
    XMLSetValue(node, "library", aLibVirtualID);
    XMLSetValue(node, "location", aLibVirtualID);
    XMLSetValue(node, "TheGMD", aSettings.DispName);
    XMLSetValue(node, "ID", id);
    XMLSetValue(node, "dewey", "ZTWL-" + std::to_string(r.id));
    XMLSetValue(node, "title", r.title);
    XMLSetValue(node, "url", r.link);
    XMLSetValue(node, "notes", r.description);
    XMLSetValue(node, "TheSubject", r.subject);
  }
  XMLSetAttr(root, "source", aSettings.DispName);
  XMLSetAttr(root, "count", static_cast<std::int32_t>(aRecords.size()));
  // The tree's text passes through the same Latin-1 conversion the body is expected to use.
  return platform::Latin1WithReferences(XMLDocumentText(*tree));
}

// The answer is written without a tree, but it is the text of the tree the XML utilities
// build for the same records, whatever the texts hold.
TEST_F(ResultDocumentTest, BodyIsTheTextOfTheTreeOfTheRecords) {
  // The cases mix blank, markup, control, NUL and broken UTF-8 texts, in the display name and in
  // every record field.
  struct Case {
    std::string DispName;
    std::vector<std::string> Texts;  // title, link, description, subject of one record each
  };
  const std::vector<Case> cases{
      {"Hillcrest Library", {}},
      {" Hillcrest ", {"Volcano World", "http://x/?a=1&b=2", "Eruptions <and> \"lava\"", "S"}},
      {"", {"", "", "", ""}},
      {"Caf\xC3\xA9 \xF0\x9F\x93\x9A", {"a\r\nb\tc", std::string("nul\0cut", 7), "\x02", "\xFF"}},
      {"x", {"t1", "l1", "d1", "s1", "t2", "l2", "d2", "s2"}},
      {"a & b < c > d \"e\" 'f'",
       {"  padded  ", "line\r\nnext\ttab", std::string("\0", 1), "\x01\x1F"}},
      {std::string(" \0x", 3), {"caf\xC3\x01\xA9", "\xC3", "\xEF\xBF\xBE|\xEF\xBF\xBF", "\x7F"}},
  };
  for (const Case& c : cases) {
    // PrintToString escapes NULs and control bytes, so a failing case's display name can be read.
    SCOPED_TRACE(testing::PrintToString(c.DispName));
    SearchSettings settings;
    settings.DispName = c.DispName;
    settings.EnginePort = 16050;
    std::vector<TWeblinkResult> records;
    // Texts are taken four at a time, and an incomplete trailing group is ignored. Writing "i + 4
    // <= size" avoids unsigned wrap-around. The id is i - 3, so the records get -3, 1 and so on,
    // and negative ids are tested too.
    for (std::size_t i = 0; i + 4 <= c.Texts.size(); i += 4) {
      TWeblinkResult r = Record(static_cast<std::int32_t>(i) - 3, c.Texts[i]);
      r.link = c.Texts[i + 1];
      r.description = c.Texts[i + 2];
      r.subject = c.Texts[i + 3];
      records.push_back(r);
    }
    EXPECT_EQ(ResultDocumentBody(records, settings, 4), TreeDocument(records, settings, 4));
  }
}

// Random texts of up to MostPieces of Pieces, and records of such texts.
struct RandomTexts {
  // The generator has a fixed seed, so every round can be reproduced from its round number.
  std::mt19937 Random;
  std::vector<std::string> Pieces;
  unsigned MostPieces;

  std::uint32_t Next() { return static_cast<std::uint32_t>(Random()); }
  // A text has from zero to MostPieces - 1 pieces. MostPieces and the piece list must both be
  // non-zero, because they are used as modulo divisors.
  std::string Text() {
    std::string text;
    const unsigned count = Next() % MostPieces;
    for (unsigned i = 0; i < count; ++i) text += Pieces[Next() % Pieces.size()];
    return text;
  }
  std::vector<TWeblinkResult> Records(std::size_t aCount) {
    std::vector<TWeblinkResult> records(aCount);
    for (TWeblinkResult& r : records) {
      // The full 32-bit draw includes negative ids.
      r.id = static_cast<std::int32_t>(Next());
      r.title = Text();
      r.link = Text();
      r.description = Text();
      r.subject = Text();
    }
    return records;
  }
};

// Random records of every kind of character (blanks, markup, controls, NUL, Latin-1, wide
// and astral characters, broken UTF-8, long runs) give the tree's bytes too.
TEST_F(ResultDocumentTest, RandomRecordsGiveTheTreesBytes) {
  const std::vector<std::string> pieces{
      "a",
      "Z",
      " ",
      "\t",
      "\r",
      "\n",
      "&",
      "<",
      ">",
      "\"",
      "'",
      "\x01",
      "\x1F",
      std::string(1, '\0'),
      "\x7F",
      "\xC3\xA9",
      "\xC3\xBF",
      "\xE2\x80\x94",
      "\xF0\x9F\x98\x80",
      "\xEF\xBF\xBE",
      "\xEF\xBF\xBF",
      "\xFF",
      "\xC3",
      "\x80",
      "\xED\xA0\x80",
      std::string(40, 'x'),
      "&amp;",
      std::string(31, 'y') + "\xC3\xA9" + std::string(33, 'z') + "<"};
  // At most 11 pieces per text. Each round also draws an IDbase below 10,000,000, a truncated
  // 16-bit port and between zero and three records.
  RandomTexts random{std::mt19937(20261212), pieces, 12};
  for (int round = 0; round < 300; ++round) {
    SearchSettings settings;
    settings.DispName = random.Text();
    settings.IDbase = static_cast<std::int32_t>(random.Next() % 10'000'000);
    settings.EnginePort = static_cast<std::uint16_t>(random.Next());
    const std::vector<TWeblinkResult> records = random.Records(random.Next() % 4);
    const auto lib = static_cast<std::int32_t>(random.Next());
    // Destroyed, the body leaves its bytes for the next answer to be written over, as the
    // listener's answers do.
    const platform::HttpBody body = ResultDocumentBody(records, settings, lib);
    // ASSERT stops at the first round that differs and reports its number, since later rounds add
    // nothing once a mismatch is found.
    ASSERT_EQ(body, TreeDocument(records, settings, lib)) << "round " << round;
  }
}

// Long texts and many records: answers of many kilobytes, with texts longer than the writer
// gathers at once and blank texts whose references run on for kilobytes, give the tree's
// bytes too, wherever a text starts or ends.
TEST_F(ResultDocumentTest, LongRandomRecordsGiveTheTreesBytes) {
  // Runs of 600 to 2500 bytes mean a single text can span many kilobytes. The runs of blanks and
  // "&" grow several times longer once escaped or referenced.
  const std::vector<std::string> pieces{"a",
                                        " ",
                                        "\t",
                                        "\n",
                                        "&",
                                        "<",
                                        "\"",
                                        std::string(1, '\0'),
                                        "\x01",
                                        "\xC3\xA9",
                                        "\xF0\x9F\x98\x80",
                                        "\xFF",
                                        std::string(700, 'x'),
                                        std::string(2500, 'w'),
                                        std::string(2100, ' '),
                                        std::string(900, '&'),
                                        std::string(600, '\n')};
  // Up to 8 pieces per text and up to 8 records, with default settings apart from the display
  // name.
  RandomTexts random{std::mt19937(20261213), pieces, 9};
  for (int round = 0; round < 60; ++round) {
    SearchSettings settings;
    settings.DispName = random.Text();
    const std::vector<TWeblinkResult> records = random.Records(random.Next() % 9);
    const platform::HttpBody body = ResultDocumentBody(records, settings, 7);
    ASSERT_EQ(body, TreeDocument(records, settings, 7)) << "round " << round;
  }
}

// 2147483647 plus the default 6000000 is 2153483647. This needs the 64-bit sum; in 32 bits it
// would wrap to a negative number.
TEST_F(ResultDocumentTest, LargestIdDoesNotWrap) {
  const std::string body = ResultDocumentBody({Record(2147483647, "x")}, SearchSettings{}, 1);
  EXPECT_NE(body.find("ID=\"2153483647\""), std::string::npos) << body;
}

}  // namespace
}  // namespace ov8
