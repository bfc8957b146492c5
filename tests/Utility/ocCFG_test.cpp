/*
 * Checks TCFG, an XML settings document kept over a fake file system. The tests cover key paths of
 * nested elements, typed reads with defaults and optional write-back, attributes and lists. They
 * also cover the root's "changed" stamp, saving, loading and the errors each operation raises. The
 * fixture fixes the clock so that every stamp is a known date-time number, and each test builds
 * its own TCFG on the shared fake file system.
 */
#include "Utility/ocCFG.h"

#include <gtest/gtest.h>

#include "platform/Error.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeFileSystem.h"
#include "platform/testing/TestEnv.h"

namespace ov8 {
namespace {

class TCFGTest : public testing::Test {
 protected:
  TCFGTest() {
    // 9 December 2026 is day 46365 after 30 December 1899, and 15:30 is 15.5/24 = 0.6458333 of a
    // day, giving the stamp 46365.6458333333 below.
    zClock.SetUtc(2026, 12, 9, 15, 30, 0);  // 15:30 local, bias 0
    // TCFG is given only the file system, so its stamps take their time from this clock through
    // the test environment.
    zTestEnv.Use(&zClock);
    zFS.AddDirectory("/cfg");
  }

  platform::TestEnv zTestEnv;
  platform::FakeClock zClock;
  platform::FakeFileSystem zFS;
};

TEST_F(TCFGTest, NewDocumentHasRootAndDateTimeStamp) {
  TCFG cfg(zFS);
  EXPECT_STREQ("root", cfg.Root().name());
  EXPECT_FALSE(cfg.AutoSave());
  EXPECT_TRUE(cfg.ForceDefault());
  // A new document is already stamped, yet it counts as unchanged.
  EXPECT_EQ("<root changed=\"46365.6458333333\"/>\r\n", cfg.XML());
  EXPECT_EQ(0, cfg.Changed());
}

TEST_F(TCFGTest, KeyPathsNameNestedElementsIgnoringBlanks) {
  TCFG cfg(zFS);
  cfg.SetValue("Server/Ports", "XML", 16001);
  // Blanks around path pieces and the key are ignored, and the next line shows that case is
  // ignored too.
  EXPECT_EQ(16001, cfg.GetValue(" Server / Ports ", "XML", 0));
  EXPECT_EQ(cfg.KeyNode("Server/Ports"), cfg.KeyNode("server/PORTS"));
  EXPECT_EQ(cfg.Root(), cfg.KeyNode(""));
  EXPECT_EQ(
      "<root changed=\"46365.6458333333\">\r\n"
      "  <Server>\r\n"
      "    <Ports>\r\n"
      "      <XML>16001</XML>\r\n"
      "    </Ports>\r\n"
      "  </Server>\r\n"
      "</root>\r\n",
      cfg.XML());
}

TEST_F(TCFGTest, EmptyPieceOfKeyGivesDefaultsAndRefusesWrites) {
  TCFG cfg(zFS);
  // An empty piece between two slashes finds no node: reads give the default and writes throw.
  EXPECT_FALSE(cfg.KeyNode("a//b"));
  EXPECT_EQ("d", cfg.GetValue("a//b", "v", "d"));
  EXPECT_THROW(cfg.SetValue("a//b", "v", "x"), EOV8Error);
}

TEST_F(TCFGTest, GetValueFallsBackAndAutoSaveWritesTheDefault) {
  TCFG cfg(zFS);
  EXPECT_EQ("d", cfg.GetValue("S", "Name", "d"));
  // Without AutoSave, a read leaves a missing key missing.
  EXPECT_FALSE(XMLFindNode(cfg.KeyNode("S"), "Name"));
  cfg.SetAutoSave(true);
  EXPECT_EQ("d", cfg.GetValue("S", "Name", "d"));
  EXPECT_EQ(7, cfg.GetValue("S", "Count", 7));
  EXPECT_TRUE(cfg.GetValue("S", "On", true));
  EXPECT_DOUBLE_EQ(2.5, cfg.GetValue("S", "Rate", 2.5));
  EXPECT_EQ("d", XMLGetValue(cfg.KeyNode("S"), "Name", ""));
  EXPECT_EQ("7", XMLGetValue(cfg.KeyNode("S"), "Count", ""));
  // With AutoSave, each default read is written back, Booleans as "1" and reals in short form.
  EXPECT_EQ("1", XMLGetValue(cfg.KeyNode("S"), "On", ""));
  EXPECT_EQ("2.5", XMLGetValue(cfg.KeyNode("S"), "Rate", ""));
}

TEST_F(TCFGTest, TypedValuesConvert) {
  TCFG cfg(zFS);
  cfg.SetValue("S", "N", "12xyz");
  // A text that is not wholly a number reads as the default, while a "$" prefix is read as hex, so
  // "$1F" gives 31.
  EXPECT_EQ(5, cfg.GetValue("S", "N", 5));
  cfg.SetValue("S", "H", "$1F");
  EXPECT_EQ(31, cfg.GetValue("S", "H", 5));
  cfg.SetValue("S", "B", "true");
  // "true" reads as false because only "1" is true; writing true stores "1".
  EXPECT_FALSE(cfg.GetValue("S", "B", true));  // only "1" is true
  cfg.SetValue("S", "B", true);
  EXPECT_TRUE(cfg.GetValue("S", "B", false));
  const TDateTime when = EncodeDateTime({2026, 12, 9, 15, 30, 0, 0});
  cfg.SetValue("S", "When", when);
  EXPECT_NEAR(when, cfg.GetValue("S", "When", 0.0), 1e-9);
  cfg.SetValue("S", "Text", "  padded  ");
  // Texts come back trimmed of surrounding blanks.
  EXPECT_EQ("padded", cfg.GetValue("S", "Text", "d"));
}

TEST_F(TCFGTest, EnsureValueWritesOnlyWhenMissingOrBlank) {
  TCFG cfg(zFS);
  cfg.EnsureValue("S", "A", "first");
  cfg.EnsureValue("S", "A", "second");
  cfg.SetValue("S", "B", "  ");
  // B holds only blanks, so it counts as missing and takes 3. An empty value, such as C's, is
  // never written.
  cfg.EnsureValue("S", "B", 3);
  cfg.EnsureValue("S", "C", "");
  EXPECT_EQ("first", cfg.GetValue("S", "A", ""));
  EXPECT_EQ(3, cfg.GetValue("S", "B", 0));
  EXPECT_FALSE(XMLFindNode(cfg.KeyNode("S"), "C"));
}

TEST_F(TCFGTest, AttributesEnsureGetAndSet) {
  TCFG cfg(zFS);
  // A missing text attribute reads as empty and a missing Boolean as false, whatever the default;
  // numbers take the default.
  EXPECT_EQ("", cfg.GetAttr("S", "a", "x"));
  EXPECT_EQ(5, cfg.GetAttr("S", "n", 5));
  EXPECT_DOUBLE_EQ(1.5, cfg.GetAttr("S", "f", 1.5));
  EXPECT_FALSE(cfg.GetAttr("S", "b", true));
  cfg.EnsureAttr("S", "a", " trimmed ");
  // EnsureAttr trims its value and does not overwrite an existing attribute.
  cfg.EnsureAttr("S", "a", "other");
  EXPECT_EQ("trimmed", cfg.GetAttr("S", "a", "x"));
  cfg.SetAttr("S", "n", 42);
  cfg.SetAttr("S", "b", true);
  cfg.SetAttr("S", "f", 0.25);
  EXPECT_EQ(42, cfg.GetAttr("S", "n", 0));
  EXPECT_TRUE(cfg.GetAttr("S", "b", false));
  EXPECT_DOUBLE_EQ(0.25, cfg.GetAttr("S", "f", 0.0));
  cfg.SetAttr("S", "n", "x");
  // A non-numeric attribute reads as the integer default.
  EXPECT_EQ(9, cfg.GetAttr("S", "n", 9));
}

TEST_F(TCFGTest, ListsRoundTripInValuesAndAttributes) {
  TCFG cfg(zFS);
  // The items cover a quote, an empty item, outer blanks and the character 30, and all of them
  // must survive the round trip.
  const std::vector<std::string> items = {"a", "with \"quote\"", "", " pad ", "x\x1Ey"};
  cfg.SetValue("L", "v", items);
  cfg.SetAttr("L", "a", items);
  std::vector<std::string> back = {"stale"};
  cfg.GetList("L", "v", back);
  EXPECT_EQ(items, back);
  EXPECT_EQ(items, cfg.GetAttr("L", "a", std::vector<std::string>{}));
  EXPECT_EQ(std::vector<std::string>{"none"},
            cfg.GetAttr("L", "missing", std::vector<std::string>{"none"}));
  // GetList empties its output for a missing list, whereas GetAttr above returns the given
  // default.
  cfg.GetList("L", "missing", back);
  EXPECT_TRUE(back.empty());
}

TEST_F(TCFGTest, ChangesStampTheCurrentDateTime) {
  TCFG cfg(zFS);
  zClock.Advance(std::chrono::hours(6));
  cfg.SetValue("S", "v", 1);
  // Six hours on, 21:30 is 0.8958333 of a day; an attribute write an hour later stamps 22:30,
  // which is 0.9375.
  EXPECT_EQ("46365.8958333333", XMLGetAttr(cfg.Root(), "changed", ""));
  zClock.Advance(std::chrono::hours(1));
  cfg.SetAttr("S", "a", 1);
  EXPECT_EQ("46365.9375", XMLGetAttr(cfg.Root(), "changed", ""));
}

TEST_F(TCFGTest, SaveAndLoadRoundTrip) {
  TCFG cfg(zFS);
  cfg.SetValue("Server", "Name", "Hillcrest & Co <main>");
  cfg.SetAttr("Server", "id", 3);
  cfg.SaveAs("/cfg/app.cfg");
  EXPECT_EQ("/cfg/app.cfg", cfg.FileName());
  // The saved file holds exactly the text that XML() gives.
  EXPECT_EQ(cfg.XML(), zFS.Content("/cfg/app.cfg").value_or(""));

  TCFG loaded(zFS);
  loaded.LoadFromCFG("/cfg/app.cfg");
  EXPECT_EQ("Hillcrest & Co <main>", loaded.GetValue("Server", "Name", ""));
  EXPECT_EQ(3, loaded.GetAttr("Server", "id", 0));
  EXPECT_EQ("/cfg/app.cfg", loaded.FileName());
}

TEST_F(TCFGTest, LoadTakesTheFileRootAndMissingFileLeavesEmptyRoot) {
  zFS.AddFile("/cfg/other.cfg", "<settings a=\"1\"><x>2</x></settings>");
  TCFG cfg(zFS);
  cfg.LoadFromCFG("/cfg/other.cfg");
  EXPECT_STREQ("settings", cfg.Root().name());
  EXPECT_EQ(2, cfg.GetValue("", "x", 0));
  cfg.LoadFromCFG("/cfg/none.cfg");
  EXPECT_STREQ("settings", cfg.Root().name());
  // Loading a missing file drops the content but keeps the root's name, and still takes the file
  // name.
  EXPECT_FALSE(cfg.Root().first_child());
  EXPECT_EQ("/cfg/none.cfg", cfg.FileName());
}

TEST_F(TCFGTest, MalformedFileOrTextRaisesAndChangesNothing) {
  zFS.AddFile("/cfg/bad.cfg", "<root><unclosed></root>");
  TCFG cfg(zFS);
  cfg.SetValue("S", "v", "keep");
  const std::string before = cfg.XML();
  EXPECT_THROW(cfg.LoadFromCFG("/cfg/bad.cfg"), EOV8Error);
  EXPECT_THROW(cfg.SetXML("<a><b></a>"), EOV8Error);
  // A failed load or SetXML leaves the document and the empty file name as they were.
  EXPECT_EQ(before, cfg.XML());
  EXPECT_EQ("", cfg.FileName());
}

TEST_F(TCFGTest, SetXMLReplacesTheDocumentAndStamps) {
  TCFG cfg(zFS);
  cfg.SetXML("<cfg><v>1</v></cfg>");
  // SetXML restamps the new root and re-indents the document with CRLF line ends.
  EXPECT_EQ("<cfg changed=\"46365.6458333333\">\r\n  <v>1</v>\r\n</cfg>\r\n", cfg.XML());
}

TEST_F(TCFGTest, SaveFailuresRaise) {
  TCFG cfg(zFS);
  EXPECT_THROW(cfg.Save(), EOV8Error);  // no file name yet
  zFS.SetUnwritable("/cfg");
  // A read-only folder and a missing folder both raise.
  EXPECT_THROW(cfg.SaveAs("/cfg/app.cfg"), EOV8Error);
  EXPECT_THROW(cfg.SaveAs("/missing/app.cfg"), EOV8Error);
}

}  // namespace
}  // namespace ov8
