/*
 * Tests the XML helpers built on pugixml nodes: each test makes a TXMLDocument with XMLNewDocument
 * or XMLParseDocument, changes it through the free XML* functions and compares XMLDocumentText's
 * output, or the values read back, with literal text. Writes through XMLSetValue and XMLSetAttr
 * also stamp the root's changed attribute from the process clock, and ocXMLutilsClockTest installs
 * a FakeClock through TestEnv so that those stamps are fixed numbers. Reads convert text to
 * integers, booleans, doubles or strings and fall back to the caller's default. Invalid names and
 * writes to null nodes raise EOV8Error, and a failed parse leaves the document it was loading into
 * unchanged.
 */
#include "Utility/ocXMLutils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <locale>
#include <thread>
#include <vector>

#include "platform/Error.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/TestEnv.h"
#include "tests/support/WorkedExample.h"

namespace ov8 {
namespace {

// Tests without a fake clock cannot know the stamp in advance, so they read it back and splice it
// into the expected text.
std::string Stamp(const TXMLDocument& aDocument) {
  return aDocument.Root().attribute("changed").value();
}

TEST(ocXMLutilsTest, NewDocumentNamesItsRoot) {
  const struct {
    const char* Name;
    const char* Root;
  } cases[] = {{"  ", "root"}, {"", "root"}, {"cfg", "cfg"}, {"Server", "Server"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto document = XMLNewDocument(c.Name);
    EXPECT_STREQ(c.Root, document->Root().name());
    // An empty root is written self-closed, and every line ends in CRLF, including the last.
    EXPECT_EQ(std::string("<") + c.Root + "/>\r\n", XMLDocumentText(*document));
  }
}

TEST(ocXMLutilsTest, TextIsIndentedTwoBlanksPerLevelWithCrLf) {
  auto document = XMLNewDocument("cfg");
  TXMLNode server = XMLEnsureNode(document->Root(), "Server");
  XMLSetValue(server, "Name", "alpha");
  XMLSetValue(XMLEnsureNode(server, "Ports"), "XML", 16001);
  // An element with an empty value is written self-closed.
  XMLSetValue(document->Root(), "Empty", "");
  // The attribute is set after Server has children and still appears on Server's start tag, while
  // changed stays on the root.
  XMLSetAttr(server, "id", 3);
  const std::string expected = "<cfg changed=\"" + Stamp(*document) +
                               "\">\r\n"
                               "  <Server id=\"3\">\r\n"
                               "    <Name>alpha</Name>\r\n"
                               "    <Ports>\r\n"
                               "      <XML>16001</XML>\r\n"
                               "    </Ports>\r\n"
                               "  </Server>\r\n"
                               "  <Empty/>\r\n"
                               "</cfg>\r\n";
  EXPECT_EQ(expected, XMLDocumentText(*document));
}

// Sets the process clock to 15:30:00 local time on 9 December 2026 (UTC+10) for one test.
class ocXMLutilsClockTest : public testing::Test {
 protected:
  ocXMLutilsClockTest() {
    // The fake clock reads 05:30 UTC. A bias of -600 minutes puts local time 10 hours ahead, at
    // 15:30, which is the time every stamp in these tests is taken from.
    zClock.SetUtc(2026, 12, 9, 5, 30, 0);
    zClock.SetTimeZoneBiasMinutes(-600);
    zTestEnv.Use(&zClock);
  }

  platform::TestEnv zTestEnv;
  platform::FakeClock zClock;
};

// The answer to a search with one WebLinks record, built the way the search handler builds it.
TEST_F(ocXMLutilsClockTest, BuildsTheSearchResultDocumentLayout) {
  auto document = XMLNewDocument("root");
  const std::string name = "Hillcrest Library";
  TXMLNode result = document->Root().append_child("result");
  XMLSetAttr(result, "ID", 6001234);
  XMLSetAttr(result, "CC", 6001234);
  XMLSetAttr(result, "LibID", -16007);
  XMLSetAttr(result, "LibMkr", name);
  XMLSetAttr(result, "LocID", -16007);
  XMLSetAttr(result, "LocMkr", name);
  XMLSetAttr(result, "Status", 6);
  XMLSetValue(result, "library", 3);
  XMLSetValue(result, "location", 3);
  XMLSetValue(result, "TheGMD", name);
  XMLSetValue(result, "ID", 6001234);
  XMLSetValue(result, "dewey", "ZTWL-1234");
  XMLSetValue(result, "title", "Volcano World");
  XMLSetValue(result, "url", "L");
  XMLSetValue(result, "notes", "Eruptions and lava");
  XMLSetValue(result, "TheSubject", "Volcanoes");
  XMLSetAttr(document->Root(), "source", name);
  XMLSetAttr(document->Root(), "count", 1);

  // The expected text is a shared sample, so this test and any other user of that sample must
  // agree on the layout byte for byte.
  const std::string& expected = samples::kWorkedExampleBody;
  EXPECT_EQ(expected, XMLDocumentText(*document));
}

// Long texts are scanned many bytes at a time: a character to escape is found wherever it
// lies.
TEST(ocXMLutilsTest, EscapesAreFoundAtEveryPositionOfALongText) {
  // &, < and > are escaped, a quote stays literal in text, and the control characters 0x01 and
  // 0x1F are dropped. A CR is written as &#13;, while 0x7F and the lone byte C3 pass through
  // unchanged.
  const std::vector<std::pair<char, std::string>> forms{
      {'&', "&amp;"}, {'<', "&lt;"},   {'>', "&gt;"},    {'"', "\""},      {'\x1F', ""},
      {'\x01', ""},   {'\r', "&#13;"}, {'\x7F', "\x7F"}, {'\xC3', "\xC3"}, {' ', " "}};
  // Putting each character at every position of a 70-byte text covers every alignment of a
  // many-byte scan as well as the leftover tail.
  constexpr std::size_t kLength = 70;
  for (std::size_t at = 0; at < kLength; ++at) {
    for (const auto& [character, form] : forms) {
      std::string text(kLength, 'x');
      text[at] = character;
      auto document = XMLNewDocument("root");
      XMLSetValue(document->Root(), "v", text);
      const std::string expected =
          "<v>" + std::string(at, 'x') + form + std::string(kLength - 1 - at, 'x') + "</v>";
      EXPECT_NE(XMLDocumentText(*document).find(expected), std::string::npos)
          << static_cast<int>(character) << " at " << at;
    }
  }
}

TEST(ocXMLutilsTest, StampIsSecondsSince1899InLocalTime) {
  // 15:30:00 on 9 December 2026, local wall time.
  const std::int64_t localMs = 1'796'830'200'000;
  // 1,796,830,200,000 ms is 1,796,830,200 s after the Unix epoch. Adding the 25569 days between
  // the stamp's origin and the epoch, 2,209,161,600 s, gives 4,005,991,800.
  EXPECT_EQ(4005991800, XMLStampSeconds(localMs));
  // Milliseconds are cut off, not rounded, so adding 999 ms keeps the same second.
  EXPECT_EQ(4005991800, XMLStampSeconds(localMs + 999));
  // A local time 25569 days before the Unix epoch is the stamp's origin, second 0.
  EXPECT_EQ(0, XMLStampSeconds(-25569LL * 86'400'000));
}

TEST_F(ocXMLutilsClockTest, AnyWriteStampsTheRootWithTheTimeOfTheWrite) {
  auto document = XMLNewDocument("root");
  TXMLNode deep = XMLEnsureNode(XMLEnsureNode(document->Root(), "a"), "b");
  // XMLEnsureNode creates elements without stamping; only value and attribute writes set changed.
  EXPECT_FALSE(document->Root().attribute("changed"));
  XMLSetValue(deep, "c", "x");
  EXPECT_STREQ("4005991800", document->Root().attribute("changed").value());
  // 61.5 s later the stamp advances by 61 whole seconds, to 4005991861.
  zClock.Advance(std::chrono::milliseconds(61'500));
  XMLSetAttr(deep, "c", "x");
  EXPECT_STREQ("4005991861", document->Root().attribute("changed").value());

  auto other = XMLNewDocument("root");
  XMLSetAttr(other->Root(), "source", "x");
  // Even on a root whose first write sets another attribute, changed is placed as its first
  // attribute.
  EXPECT_STREQ("changed", other->Root().first_attribute().name());
}

TEST(ocXMLutilsTest, SetValueOverwritesChildWhateverItsCase) {
  auto document = XMLNewDocument("root");
  TXMLNode title = document->Root().append_child("TITLE");
  XMLSetNodeTextValue(title, "old");
  // Names are matched regardless of case, so this rewrites the existing TITLE element instead of
  // adding a Title sibling.
  XMLSetValue(document->Root(), "Title", "x");
  EXPECT_EQ("x", XMLNodeTextValue(title));
  int elements = 0;
  for (TXMLNode child : document->Root().children()) elements += child.type() == pugi::node_element;
  EXPECT_EQ(1, elements);
}

TEST(ocXMLutilsTest, SetAttrTrimsText) {
  auto document = XMLNewDocument("root");
  XMLSetAttr(document->Root(), "s", " a b ");
  EXPECT_STREQ("a b", document->Root().attribute("s").value());
}

TEST(ocXMLutilsTest, GetValueConvertsIntegersOrGivesDefault) {
  const struct {
    const char* Text;
    std::int32_t Expected;
  } cases[] = {{"12xyz", 7}, {" 12 ", 12}, {"-5", -5}, {"", 7}, {"2147483648", 7}, {"1.5", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    auto document = XMLNewDocument("root");
    XMLSetValue(document->Root(), "n", c.Text);
    EXPECT_EQ(c.Expected, XMLGetValue(document->Root(), "n", 7));
    XMLSetAttr(document->Root(), "n", c.Text);
    EXPECT_EQ(c.Expected, XMLGetAttr(document->Root(), "n", 7));
  }
}

TEST(ocXMLutilsTest, GetValueConvertsBooleansOrGivesDefault) {
  const struct {
    const char* Text;
    bool Default;
    bool Expected;
  } cases[] = {
      {"TRUE", false, true},  {"true", false, true}, {"1", false, true},    {"0", true, false},
      {"False", true, false}, {"yes", true, true},   {"yes", false, false}, {"", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    auto document = XMLNewDocument("root");
    XMLSetValue(document->Root(), "b", c.Text);
    EXPECT_EQ(c.Expected, XMLGetValue(document->Root(), "b", c.Default));
    XMLSetAttr(document->Root(), "b", c.Text);
    EXPECT_EQ(c.Expected, XMLGetAttr(document->Root(), "b", c.Default));
  }
}

TEST(ocXMLutilsTest, TypedValuesRoundTrip) {
  auto document = XMLNewDocument("root");
  TXMLNode root = document->Root();
  XMLSetValue(root, "i", -42);
  // This value is beyond the int32 range and needs the int64 overloads to round-trip.
  XMLSetValue(root, "l", std::int64_t{4005991800});
  XMLSetValue(root, "b", true);
  XMLSetValue(root, "f", 0.1);
  XMLSetValue(root, "t", "  kept as written  ");
  EXPECT_EQ("-42", XMLNodeTextValue(XMLFindNode(root, "i")));
  EXPECT_EQ("1", XMLNodeTextValue(XMLFindNode(root, "b")));
  EXPECT_EQ("  kept as written  ", XMLNodeTextValue(XMLFindNode(root, "t")));
  EXPECT_EQ(-42, XMLGetValue(root, "i", 0));
  EXPECT_EQ(4005991800, XMLGetValue(root, "l", std::int64_t{0}));
  EXPECT_TRUE(XMLGetValue(root, "b", false));
  EXPECT_DOUBLE_EQ(0.1, XMLGetValue(root, "f", 9.0));
  // The text is stored as written, but the string overload of XMLGetValue returns it with the
  // blanks trimmed.
  EXPECT_EQ("kept as written", XMLGetValue(root, "t", "default"));
  EXPECT_EQ("default", XMLGetValue(root, "missing", "default"));
}

// A comma as decimal separator in the process's locale must not leak into documents.
struct CommaPunct final : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(ocXMLutilsTest, FloatingPointIsWrittenWithPointUnderCommaLocale) {
  // std::locale takes ownership of the new facet. The previous global locale is restored right
  // after the writes, so the rest of the process keeps its own.
  const std::locale previous = std::locale::global(std::locale(std::locale(), new CommaPunct));
  auto document = XMLNewDocument("root");
  XMLSetValue(document->Root(), "f", 2.5);
  XMLSetAttr(document->Root(), "f", 2.5);
  std::locale::global(previous);
  EXPECT_EQ("2.5", XMLNodeTextValue(XMLFindNode(document->Root(), "f")));
  EXPECT_STREQ("2.5", document->Root().attribute("f").value());
  XMLSetValue(document->Root(), "g", "2,5");
  // The reader accepts a comma as the decimal separator, and text that is not a number gives the
  // default.
  EXPECT_DOUBLE_EQ(2.5, XMLGetValue(document->Root(), "g", 0.0));
  XMLSetValue(document->Root(), "h", "two");
  EXPECT_DOUBLE_EQ(1.5, XMLGetValue(document->Root(), "h", 1.5));
}

TEST(ocXMLutilsTest, MissingNodeGivesDefaultsAndRefusesWrites) {
  // A default-constructed TXMLNode is null: reads give defaults, lookups give null, and writes
  // throw.
  const TXMLNode none;
  EXPECT_EQ("d", XMLGetValue(none, "x", "d"));
  EXPECT_EQ(5, XMLGetValue(none, "x", 5));
  EXPECT_EQ("d", XMLGetAttr(none, "x", "d"));
  EXPECT_FALSE(XMLFindNode(none, "x"));
  EXPECT_FALSE(XMLEnsureNode(none, "x"));
  EXPECT_THROW(XMLSetValue(none, "x", 1), EOV8Error);
  EXPECT_THROW(XMLSetAttr(none, "x", 1), EOV8Error);
  // Clearing or copying a null node does nothing and does not throw.
  XMLClearNode(none);
  XMLCopyNode(none, none);
}

TEST(ocXMLutilsTest, InvalidNamesAreRefusedWithoutChange) {
  auto document = XMLNewDocument("root");
  const std::string before = XMLDocumentText(*document);
  // Each name is empty, holds a blank or markup, or starts with a digit, and every one of them is
  // refused.
  for (const char* name : {"", "a b", "1x", "a<b", "a/b"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(XMLEnsureNode(document->Root(), name));
    EXPECT_THROW(XMLSetValue(document->Root(), name, "v"), EOV8Error);
    EXPECT_THROW(XMLSetAttr(document->Root(), name, "v"), EOV8Error);
  }
  EXPECT_EQ(before, XMLDocumentText(*document));
}

TEST(ocXMLutilsTest, ReadingTextOfElementHoldingElementsRaises) {
  auto document = XMLNewDocument("root");
  XMLSetValue(XMLEnsureNode(document->Root(), "Server"), "Name", "x");
  try {
    // The lookup finds Server in spite of the lower-case name, and the error message uses the name
    // as it is stored.
    XMLGetValue(document->Root(), "server", "d");
    FAIL() << "no error raised";
  } catch (const EOV8Error& e) {
    EXPECT_STREQ("Element \"Server\" does not contain a single text node", e.what());
  }
  // The lock is released after the error: a write does not block.
  XMLSetValue(document->Root(), "other", 1);
}

TEST(ocXMLutilsTest, FindNodeMatchesElementsOnly) {
  auto document = XMLNewDocument("root");
  XMLSetValue(document->Root(), "Value", "text");
  // Root-level lookup is case-insensitive, and XMLFindNode matches only elements, never the text
  // node held by Value.
  TXMLNode value = XMLFindRootNode(*document, "VALUE");
  ASSERT_TRUE(value);
  EXPECT_FALSE(XMLFindNode(value, "text"));
  EXPECT_FALSE(XMLFindRootNode(*document, "missing"));
  // XMLEnsureNode returns the existing element, whatever the case of the name it is given.
  EXPECT_EQ(value, XMLEnsureNode(document->Root(), "value"));
}

TEST(ocXMLutilsTest, ClearNodeRemovesAttributesAndChildren) {
  auto document = XMLNewDocument("root");
  TXMLNode node = XMLEnsureNode(document->Root(), "n");
  XMLSetAttr(node, "a", 1);
  XMLSetValue(node, "v", 2);
  XMLClearNode(node);
  EXPECT_FALSE(node.first_attribute());
  EXPECT_FALSE(node.first_child());
}

TEST(ocXMLutilsTest, CopyNodeCopiesAttributesAndChildrenRecursively) {
  auto source = XMLParseDocument(
      "<root a=\"1\" b=\"two\"><x>5</x><y k=\"v\"><z>deep</z></y><t k=\"kept\">t</t></root>");
  auto target = XMLNewDocument("copy");
  // The target's own attribute and child must vanish: a copy replaces the target's contents, while
  // the target keeps its own name.
  XMLSetAttr(target->Root(), "gone", 1);
  XMLSetValue(target->Root(), "gone", 1);
  XMLCopyNode(source->Root(), target->Root());
  EXPECT_EQ(
      "<copy a=\"1\" b=\"two\">\r\n"
      "  <x>5</x>\r\n"
      "  <y k=\"v\">\r\n"
      "    <z>deep</z>\r\n"
      "  </y>\r\n"
      "  <t k=\"kept\">t</t>\r\n"
      "</copy>\r\n",
      XMLDocumentText(*target));
}

TEST(ocXMLutilsTest, CopyNodeIntoItsOwnChildTerminates) {
  auto document = XMLParseDocument("<root><a>1</a><b><c>2</c></b></root>");
  TXMLNode b = XMLFindRootNode(*document, "b");
  // The copy takes root's children as they stood before b was emptied, so b receives a and the old
  // b with c, and the recursion ends.
  XMLCopyNode(document->Root(), b);
  EXPECT_EQ(
      "<root>\r\n"
      "  <a>1</a>\r\n"
      "  <b>\r\n"
      "    <a>1</a>\r\n"
      "    <b>\r\n"
      "      <c>2</c>\r\n"
      "    </b>\r\n"
      "  </b>\r\n"
      "</root>\r\n",
      XMLDocumentText(*document));
  // Copying b back into root replaces root's contents with b's, which removes the nested level
  // added above.
  XMLCopyNode(b, document->Root());
  EXPECT_EQ(
      "<root>\r\n"
      "  <a>1</a>\r\n"
      "  <b>\r\n"
      "    <c>2</c>\r\n"
      "  </b>\r\n"
      "</root>\r\n",
      XMLDocumentText(*document));
}

TEST(ocXMLutilsTest, SpecialCharactersAreEscapedAndRoundTrip) {
  auto document = XMLNewDocument("root");
  const std::string text = "a & b < c > d \"q\" 'a'\r\nline\ttab";
  XMLSetValue(document->Root(), "t", text);
  XMLSetAttr(document->Root(), "a", "x\"&<\ny");
  // The control characters 0x01 and 0x1F are dropped from the written text, leaving abc.
  XMLSetValue(document->Root(), "ctl",
              std::string("a\x01"
                          "b\x1F"
                          "c"));
  const std::string written = XMLDocumentText(*document);
  EXPECT_NE(std::string::npos, written.find("<ctl>abc</ctl>"));
  // The CR, LF and tab survive the round trip; the CR is written as a character reference.
  auto back = XMLParseDocument(written);
  EXPECT_EQ(text, XMLNodeTextValue(XMLFindRootNode(*back, "t")));
  EXPECT_EQ("x\"&<\ny", XMLGetAttr(back->Root(), "a", ""));
}

TEST(ocXMLutilsTest, TextOfWhiteSpaceAloneRoundTrips) {
  // Raw, it would read back as white space between tags, that is as no text at all.
  for (const std::string text : {" ", "\n", "\t \r\n"}) {
    auto document = XMLNewDocument("root");
    XMLSetValue(document->Root(), "v", text);
    const std::string written = XMLDocumentText(*document);
    EXPECT_EQ(text, XMLNodeTextValue(XMLFindRootNode(*XMLParseDocument(written), "v"))) << written;
  }
}

TEST(ocXMLutilsTest, ParsedDocumentIsReIndented) {
  // The declaration and the white space between tags are dropped, and single quotes around
  // attribute values become double quotes.
  auto document = XMLParseDocument(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root   x='1'>\n\t<a>\n<b>2</b></a>  </root>");
  EXPECT_EQ(
      "<root x=\"1\">\r\n"
      "  <a>\r\n"
      "    <b>2</b>\r\n"
      "  </a>\r\n"
      "</root>\r\n",
      XMLDocumentText(*document));
}

TEST(ocXMLutilsTest, MalformedTextRaisesAndLeavesDocumentUnchanged) {
  const char* cases[] = {
      "",
      "<root>",
      "<root><a></b></root>",
      "<a/><b/>",
      "just text",
      "<root a=\"1\" a=\"2\"/>",
      "<root>&undefined;</root>",
      // A reference to code 0 is a NUL, which no writer can put back.
      "<root>&#0;3</root>",
      "<root a=\"&#x00;\"/>",
      // Text beside the root element: read, it could not be written back as XML.
      "text<root/>",
      "<root/>text",
      "<![CDATA[x]]><root/>",
      "<root/><![CDATA[<y>]]>",
  };
  std::vector<std::string> texts(std::begin(cases), std::end(cases));
  // The length is given explicitly so the embedded NUL stays in the string instead of ending it.
  texts.push_back(std::string("<root>a\0b</root>", 16));
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto document = XMLNewDocument("keep");
    XMLSetValue(document->Root(), "v", 1);
    const std::string before = XMLDocumentText(*document);
    EXPECT_THROW(document->LoadFromText(text), EOV8Error);
    EXPECT_EQ(before, XMLDocumentText(*document));
    EXPECT_THROW(XMLParseDocument(text), EOV8Error);
  }
}

TEST(ocXMLutilsTest, WhatIsReadIsWrittenBack) {
  // A tree read from text, written out and read again is the same tree; the references of
  // control characters come back where the writer is asked to keep them.
  const char* cases[] = {
      "<root a=\"&#1;x\"><v>&#30;&lt;&#xE9;</v><w><![CDATA[<&>]]></w>\t</root>",
      "<root a=\"\x1Fx\"><v>a\x1E"
      "b</v></root>",
      "<?xml version=\"1.0\"?>\n<!-- before -->\n<root>\r\n<a/>  </root>\n<!-- after -->\n",
      // Texts that something the reader leaves out (an instruction, a comment) split in two:
      // the second alone is white space and control characters, the two together are not.
      "<root><v><v>h<?o?>\x01\n</v></v></root>",
      "<root>\t<a/>x<!-- c -->\t\x19\t<b>2</b>\x0B\t</root>",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto first = XMLParseDocument(text);
    // The second argument asks the writer to keep the references of control characters, so both
    // written texts must match exactly.
    const std::string written = XMLDocumentText(*first, true);
    auto second = XMLParseDocument(written);
    EXPECT_EQ(written, XMLDocumentText(*second, true));
    // Written without that option, the two trees must still give the same text.
    EXPECT_EQ(XMLDocumentText(*first), XMLDocumentText(*second));
  }
}

TEST(ocXMLutilsTest, DeeplyNestedTextIsRefused) {
  std::string text;
  // 5000 nested elements exceed the depth that the parser accepts.
  for (int i = 0; i < 5000; ++i) text += "<a>";
  for (int i = 0; i < 5000; ++i) text += "</a>";
  EXPECT_THROW(XMLParseDocument(text), EOV8Error);
}

TEST(ocXMLutilsTest, ClosedDocumentHasNoContent) {
  auto document = XMLNewDocument("root");
  XMLCloseDocument(*document);
  EXPECT_FALSE(document->Active());
  // A closed document has a null root, so any lookup on it gives null.
  EXPECT_FALSE(document->Root());
  EXPECT_EQ("", XMLDocumentText(*document));
}

TEST(ocXMLutilsTest, ConcurrentReadsAndWritesOfOneDocumentStayConsistent) {
  auto document = XMLNewDocument("root");
  TXMLNode root = document->Root();
  XMLSetValue(root, "counter", 0);
  XMLSetAttr(root, "flag", 0);
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  // There are two writers and two readers. The writers store only values of 0 or more, so a read
  // of -1 means the reader saw a missing or unreadable value in the middle of a write.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        XMLSetValue(root, "counter", t * 1000 + i);
        XMLSetAttr(root, "flag", i);
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (XMLGetValue(root, "counter", -1) < 0) bad = true;
        if (XMLGetAttr(root, "flag", -1) < 0) bad = true;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace ov8
