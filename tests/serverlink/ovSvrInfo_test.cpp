/*
 * Tests TSvrInfo, which keeps server settings in an XML document behind typed getters and setters
 * and converts them to and from a '|' separated text, an XML form and a saved file. The fixture
 * installs fake system facts before each record is built from platform::Env::Default(), so the
 * defaults written by Clear take the fake addresses and kernel text. The tests trace how CopyFrom,
 * SetXML and SetText replace what properties read, how reads fall back to defaults or add
 * sections, how text values are converted and limited, how the collection names and lists live
 * outside the document until a form writes them, and how external engines and concurrent readers
 * behave.
 */
#include "serverlink/ovSvrInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "Utility/ocDateTime.h"
#include "platform/Error.h"
#include "platform/testing/FakeFileSystem.h"
#include "platform/testing/FakeSystemInfo.h"
#include "platform/testing/TestEnv.h"

namespace ov8 {
namespace {

// Installs only the system facts. Tests that save files add their own fake file system to the same
// environment.
class SvrInfoTest : public ::testing::Test {
 protected:
  SvrInfoTest() {
    zFacts.Facts().Addresses = {"127.0.0.5", "127.0.0.6"};
    zFacts.Facts().Kernel = "6.1.0-18-amd64";
    zTestEnv.Use(&zFacts);
  }

  // Keeps element children only, in document order, so text or other node types between elements
  // do not disturb the order checks.
  static std::vector<std::string> ChildNames(TXMLNode aNode) {
    std::vector<std::string> names;
    for (TXMLNode child : aNode.children()) {
      if (child.type() == pugi::node_element) names.push_back(child.name());
    }
    return names;
  }

  platform::TestEnv zTestEnv;
  platform::FakeSystemInfo zFacts;
};

// Each entry reads one property through a lambda that captures the record, and the name ties that
// reading to its expected text in the map.
TEST_F(SvrInfoTest, NewRecordReadsTheDefaultDocumentThroughEveryProperty) {
  TSvrInfo si{platform::Env::Default()};
  const std::vector<std::pair<const char*, std::function<std::string()>>> table{
      {"SVRiplist", [&] { return si.SVRiplist(); }},
      {"SVRport", [&] { return std::to_string(si.SVRport()); }},
      {"XMLport", [&] { return std::to_string(si.XMLport()); }},
      {"DBport", [&] { return std::to_string(si.DBport()); }},
      {"SVRopsys", [&] { return si.SVRopsys(); }},
      {"SVRcpu", [&] { return si.SVRcpu(); }},
      {"SVRver", [&] { return si.SVRver(); }},
      {"DBver", [&] { return si.DBver(); }},
      {"SVRramphys", [&] { return std::to_string(si.SVRramphys()); }},
      {"SVRramfree", [&] { return std::to_string(si.SVRramfree()); }},
      {"SMTPfrom", [&] { return si.SMTPfrom(); }},
      {"SVRready", [&] { return std::to_string(si.SVRready()); }},
      {"ResCount", [&] { return std::to_string(si.ResCount()); }},
      {"PatCount", [&] { return std::to_string(si.PatCount()); }},
      {"LibCount", [&] { return std::to_string(si.LibCount()); }},
      {"UsingPhotos", [&] { return std::to_string(si.UsingPhotos()); }},
      {"UsingCovers", [&] { return std::to_string(si.UsingCovers()); }},
      {"UsingCalendar", [&] { return std::to_string(si.UsingCalendar()); }},
      {"StripPunctuation", [&] { return std::to_string(si.StripPunctuation()); }},
      {"ForceUpperSubjects", [&] { return std::to_string(si.ForceUpperSubjects()); }},
      {"ShowQRcodes", [&] { return std::to_string(si.ShowQRcodes()); }},
      {"BackupStatus", [&] { return std::to_string(si.BackupStatus()); }},
      {"RestoreStatus", [&] { return std::to_string(si.RestoreStatus()); }},
      {"RebuildStatus", [&] { return std::to_string(si.RebuildStatus()); }},
      {"BackupLast", [&] { return std::to_string(si.BackupLast()); }},
      {"LibMainName", [&] { return si.LibMainName(); }},
      {"LibMainID", [&] { return std::to_string(si.LibMainID()); }},
      {"LibLostName", [&] { return si.LibLostName(); }},
      {"LibLostID", [&] { return std::to_string(si.LibLostID()); }},
      {"LibOrderedName", [&] { return si.LibOrderedName(); }},
      {"LibOrderedID", [&] { return std::to_string(si.LibOrderedID()); }},
      {"LibVirtualName", [&] { return si.LibVirtualName(); }},
      {"LibVirtualID", [&] { return std::to_string(si.LibVirtualID()); }},
      {"LibWorkroomName", [&] { return si.LibWorkroomName(); }},
      {"LibWorkroomID", [&] { return std::to_string(si.LibWorkroomID()); }},
      {"EnforceLDD", [&] { return std::to_string(si.EnforceLDD()); }},
      {"GrossOverDueDays", [&] { return std::to_string(si.GrossOverDueDays()); }},
      {"LDDglobal", [&] { return std::to_string(si.LDDglobal()); }},
      {"DDterm", [&] { return std::to_string(si.DDterm()); }},
      {"DDsemester", [&] { return std::to_string(si.DDsemester()); }},
      {"DDyear", [&] { return std::to_string(si.DDyear()); }},
      {"SCIShost", [&] { return si.SCIShost(); }},
      {"SCISport", [&] { return std::to_string(si.SCISport()); }},
      {"SCISdb", [&] { return si.SCISdb(); }},
      {"SCISid", [&] { return si.SCISid(); }},
      {"SCISpswd", [&] { return si.SCISpswd(); }},
      {"SIP2port", [&] { return std::to_string(si.SIP2port()); }},
      {"SIP2enabled", [&] { return std::to_string(si.SIP2enabled()); }},
      {"SIP2checkin", [&] { return std::to_string(si.SIP2checkin()); }},
      {"SIP2sensitise", [&] { return std::to_string(si.SIP2sensitise()); }},
      {"SIP2clients", [&] { return si.SIP2clients(); }},
      {"ProxyHost", [&] { return si.ProxyHost(); }},
      {"ProxyPort", [&] { return std::to_string(si.ProxyPort()); }},
      {"ProxyUser", [&] { return si.ProxyUser(); }},
      {"ProxyPswd", [&] { return si.ProxyPswd(); }},
      {"DispName", [&] { return si.xxGetDispName("Resource", "Title"); }},
      {"MaxDays", [&] { return std::to_string(si.xxGetMaxDays("Resource")); }},
      {"MaxRes", [&] { return std::to_string(si.xxGetMaxRes("Patron")); }},
      {"PatImpMap", [&] { return si.xxGetPatImpMap("1"); }},
      {"ResImpMap", [&] { return si.xxGetResImpMap("1"); }},
      {"Calendar2018", [&] { return si.xxGetCalendar(2018); }},
      {"SVRip", [&] { return si.SVRip(); }},
  };
  // BackupLast and the due dates are compared through std::to_string of a double, so 18264.0 is
  // expected as 18264.000000. Clear writes no main library identifier, so LibMainID reads 0. SVRip
  // reads empty: a value set with SetSVRip survives CopyFrom, so it is not kept in the document.
  const std::map<std::string, std::string> expected{
      {"SVRiplist", "127.0.0.5,127.0.0.6"},
      {"SVRport", "16002"},
      {"XMLport", "16001"},
      {"DBport", "16000"},
      {"SVRopsys", "6.1.0"},
      {"SVRcpu", "x64 (AMD or Intel) - 2 CPUs"},
      {"SVRver", ""},  // the property reads SVR; Clear writes SVRver
      {"DBver", ""},
      {"SVRramphys", "0"},
      {"SVRramfree", "0"},
      {"SMTPfrom", ""},
      {"SVRready", "0"},
      {"ResCount", "0"},
      {"PatCount", "0"},
      {"LibCount", "0"},
      {"UsingPhotos", "1"},
      {"UsingCovers", "1"},
      {"UsingCalendar", "0"},
      {"StripPunctuation", "0"},
      {"ForceUpperSubjects", "0"},
      {"ShowQRcodes", "0"},
      {"BackupStatus", "0"},
      {"RestoreStatus", "0"},
      {"RebuildStatus", "0"},
      {"BackupLast", std::to_string(18264.0)},
      {"LibMainName", "Main"},
      {"LibMainID", "0"},
      {"LibLostName", "Lost"},
      {"LibLostID", "1"},
      {"LibOrderedName", "Ordered"},
      {"LibOrderedID", "2"},
      {"LibVirtualName", "Virtual"},
      {"LibVirtualID", "3"},
      {"LibWorkroomName", "Workroom"},
      {"LibWorkroomID", "4"},
      {"EnforceLDD", "0"},  // the LDD section is not where the Circulation keys live
      {"GrossOverDueDays", "14"},
      {"LDDglobal", std::to_string(0.0)},
      {"DDterm", std::to_string(0.0)},
      {"DDsemester", std::to_string(0.0)},
      {"DDyear", std::to_string(0.0)},
      {"SCIShost", kSCISdefaultHost},
      {"SCISport", "7090"},
      {"SCISdb", "voyager"},
      {"SCISid", ""},
      {"SCISpswd", ""},
      {"SIP2port", "7060"},
      {"SIP2enabled", "0"},
      {"SIP2checkin", "1"},
      {"SIP2sensitise", "1"},
      {"SIP2clients", "127.0.0.1"},
      {"ProxyHost", ""},
      {"ProxyPort", "8080"},
      {"ProxyUser", ""},
      {"ProxyPswd", ""},
      {"DispName", "Title"},
      {"MaxDays", "0"},
      {"MaxRes", "0"},
      {"PatImpMap", ""},
      {"ResImpMap", ""},
      {"Calendar2018", ""},
      {"SVRip", ""},
  };
  // at() throws if a table name is missing from the map, which fails the test. The streamed name
  // labels each mismatch.
  for (const auto& [name, read] : table) EXPECT_EQ(expected.at(name), read()) << name;
}

// Read defaults are not always Clear's values. SVRiplist, LibOrderedName and SIP2clients read
// empty, ProxyPort reads 0 rather than 8080, UsingPhotos reads false rather than true, and the
// SCIS host is a separate constant. XMLport 16001 and LibVirtualID 3 match Clear's values.
TEST_F(SvrInfoTest, EmptyDocumentReadsTheReadDefaults) {
  TSvrInfo si{platform::Env::Default()};
  auto empty = XMLNewDocument("root");
  si.CopyFrom(*empty);
  EXPECT_EQ("", si.SVRiplist());
  EXPECT_EQ(16001, si.XMLport());
  EXPECT_EQ("", si.LibOrderedName());
  EXPECT_EQ(3u, si.LibVirtualID());
  EXPECT_EQ(kSCISreadDefaultHost, si.SCIShost());
  EXPECT_EQ(0, si.ProxyPort());
  EXPECT_FALSE(si.UsingPhotos());
  EXPECT_EQ("", si.SIP2clients());
}

TEST_F(SvrInfoTest, ClearWritesTheSectionsAndKeysInOrder) {
  TSvrInfo si{platform::Env::Default()};
  // A new record's document is the one Clear wrote, so the checks below pin Clear's order of
  // sections and of keys in Server, System and Calendar.
  auto doc = si.Document();
  const TXMLNode root = doc->Root();
  EXPECT_EQ("root", std::string(root.name()));
  EXPECT_EQ((std::vector<std::string>{"Communications", "Server", "System", "Libraries", "LDD",
                                      "SCIS", "SIP2", "Proxy", "Calendar", "Barcode", "Lists",
                                      "DisplayName", "External"}),
            ChildNames(root));
  EXPECT_EQ((std::vector<std::string>{"OpSys", "CPU", "SVRver", "DBver"}),
            ChildNames(root.child("Server")));
  EXPECT_EQ((std::vector<std::string>{"CopyFields", "SMTPfrom", "Clock", "SVRready", "CountRes",
                                      "CountPat", "UsingPhotos", "UsingCovers", "StatusBackup",
                                      "StatusRestore", "StatusRebuild", "LastBackup"}),
            ChildNames(root.child("System")));
  EXPECT_EQ((std::vector<std::string>{"Y2013", "Y2014", "Y2015", "Y2016", "Y2017"}),
            ChildNames(root.child("Calendar")));
  // Clear leaves Lists and External without elements. The lists are written only when a form is
  // taken.
  EXPECT_TRUE(ChildNames(root.child("Lists")).empty());
  EXPECT_TRUE(ChildNames(root.child("External")).empty());
  // The document holds ? here, though the new record's DBver property reads empty.
  EXPECT_EQ("?", XMLGetValue(root.child("Server"), "DBver", ""));
  EXPECT_EQ("18264", XMLGetValue(root.child("LDD"), "Global", ""));
  EXPECT_EQ("44195", XMLGetValue(root.child("LDD"), "Semester", ""));
  // Computed at run time: 30 December of the current local year, as a whole day number with the
  // time part dropped by the int cast, for example 46386 in 2026.
  EXPECT_EQ(std::to_string(static_cast<int>(EncodeDate(DecodeDateTime(NowLocal()).Year, 12, 30))),
            XMLGetValue(root.child("LDD"), "Term", ""));
  EXPECT_EQ("1", XMLGetValue(root.child("Barcode"), "patron", ""));
  // Only 2013 is compared character by character.
  EXPECT_EQ(
      "FEFFFF1F0683C16030180CFFFFC16030180C0683C16070180C0683C16030180C06FFFF6030182C0683C16030F81"
      "F",
      si.xxGetCalendar(2013));
  // The later years are checked only for length 92 and for upper-case hexadecimal digits.
  for (std::uint16_t year = 2014; year <= 2017; ++year) {
    const std::string text = si.xxGetCalendar(year);
    EXPECT_EQ(92u, text.size()) << year;
    EXPECT_EQ(std::string::npos, text.find_first_not_of("0123456789ABCDEF")) << year;
  }
}

TEST_F(SvrInfoTest, CopyFromKeepsTheRootNameAndTakesAttributesAndChildren) {
  TSvrInfo si{platform::Env::Default()};
  si.SetSVRip("127.0.0.9");
  // The source root is named config and carries the attribute ok=1.
  auto reply = XMLParseDocument(
      "<config ok=\"1\"><Communications><OVxml>17001</OVxml></Communications></config>");
  si.CopyFrom(*reply);
  auto doc = si.Document();
  // The record keeps its own root name but takes the source's attributes.
  EXPECT_EQ("root", std::string(doc->Root().name()));
  EXPECT_EQ("1", XMLGetAttr(doc->Root(), "ok", ""));
  EXPECT_EQ(17001, si.XMLport());
  // SVRip was set before the copy and survives it, so it is not read from the document.
  EXPECT_EQ("127.0.0.9", si.SVRip());
  EXPECT_EQ("1", si.CollName(1));  // the lists are not touched
}

TEST_F(SvrInfoTest, ReadOfAMissingSectionAddsItExceptForCommunications) {
  TSvrInfo si{platform::Env::Default()};
  si.CopyFrom(*XMLParseDocument("<root><Other/></root>"));
  // Reading from the missing Communications section returns the default without adding the
  // section. The Libraries read that follows adds its section.
  EXPECT_EQ(16002, si.SVRport());
  EXPECT_FALSE(XMLFindRootNode(*si.Document(), "Communications"));
  EXPECT_EQ(3u, si.LibVirtualID());
  EXPECT_TRUE(XMLFindRootNode(*si.Document(), "Libraries"));
  // Writing works even though Communications was absent: the new value reads back.
  si.SetXMLport(16011);
  EXPECT_EQ(16011, si.XMLport());
}

TEST_F(SvrInfoTest, ValuesThatDoNotConvertReadAsTheDefault) {
  TSvrInfo si{platform::Env::Default()};
  si.CopyFrom(*XMLParseDocument(
      "<root><System><UsingPhotos>TRUE</UsingPhotos><UsingCovers>yes</UsingCovers>"
      "<CountRes>12xyz</CountRes></System><Libraries><LibIDVirtual> 8 </LibIDVirtual>"
      "</Libraries></root>"));
  // TRUE reads true and yes reads false. A count must convert whole, so 12xyz reads 0, while the
  // spaces around 8 are accepted.
  EXPECT_TRUE(si.UsingPhotos());
  EXPECT_FALSE(si.UsingCovers());
  EXPECT_EQ(0, si.ResCount());
  EXPECT_EQ(8u, si.LibVirtualID());
}

TEST_F(SvrInfoTest, WritesStampTheRoot) {
  TSvrInfo si{platform::Env::Default()};
  si.CopyFrom(*XMLNewDocument("root"));
  si.SetLibVirtualID(12);
  // Any setter stamps the root's changed attribute. The test checks only that it is not empty.
  EXPECT_FALSE(XMLGetAttr(si.Document()->Root(), "changed", "").empty());
  EXPECT_EQ(12u, si.LibVirtualID());
}

TEST_F(SvrInfoTest, TextRoundTripsIntoAnotherRecord) {
  TSvrInfo a{platform::Env::Default()};
  a.SetSVRiplist("127.0.0.2,127.0.0.3");
  // The value contains the text separator '|' and double quotes, and one Searchable item below
  // contains a comma.
  a.SetSMTPfrom("desk|\"library\"@example.org");
  a.SetSVRready(true);
  a.SetLDDglobal(47000);
  a.SetDDterm(46000.5);
  a.SetDDsemester(46500);
  a.SetDDyear(46900);
  a.SetLibVirtualID(9);
  a.SetLibCount(6);
  a.SetSearchable({"title", "two words", "a,b"});
  TSvrInfo b{platform::Env::Default()};
  b.SetText(a.Text());
  // Each of these values comes back whole, and the second record's text matches the first's
  // exactly.
  EXPECT_EQ(a.Text(), b.Text());
  EXPECT_EQ("desk|\"library\"@example.org", b.SMTPfrom());
  EXPECT_TRUE(b.SVRready());
  EXPECT_DOUBLE_EQ(46000.5, b.DDterm());
  EXPECT_EQ(9u, b.LibVirtualID());
  EXPECT_EQ((std::vector<std::string>{"title", "two words", "a,b"}), b.Searchable());
}

TEST_F(SvrInfoTest, TextWritesBooleansAsMinusOneAndZero) {
  TSvrInfo si{platform::Env::Default()};
  const std::string text = si.Text();
  // The default document has SVRready false and UsingPhotos true, written as 0 and -1.
  EXPECT_NE(std::string::npos, text.find("|SVR=0|"));
  EXPECT_NE(std::string::npos, text.find("|UsingPhotos=-1|"));
  // SVRiplist is the first item, at position 0.
  EXPECT_EQ(0u, text.find("SVRiplist=127.0.0.5,127.0.0.6|SVRport=16002|XMLport=16001|"));
  EXPECT_NE(std::string::npos, text.find("|StopWords=title,author,gmd"));
}

TEST_F(SvrInfoTest, TextWithoutSVRFailsAfterTheKeysBeforeIt) {
  TSvrInfo si{platform::Env::Default()};
  // SetText applies items as it goes. When it throws for the missing SVR, the items handled before
  // that stay in force, so the record is changed even though the call failed.
  EXPECT_THROW(si.SetText("SVRiplist=127.0.0.7|XMLport=17001|SMTPfrom=x@y|SCIShost=h"), EOV8Error);
  EXPECT_EQ("127.0.0.7", si.SVRiplist());
  EXPECT_EQ(17001, si.XMLport());
  EXPECT_EQ(16002, si.SVRport());  // missing: its default
  EXPECT_EQ("x@y", si.SMTPfrom());
  EXPECT_EQ(kSCISdefaultHost, si.SCIShost());  // after SVR: not reached
}

TEST_F(SvrInfoTest, TextBooleansUseTheStrictConversion) {
  // Numbers convert by value, with any non-zero value true (5). The words true and false are read
  // in either letter case. yes, an empty value and 1.0 throw.
  const std::vector<std::pair<std::string, std::optional<bool>>> table{
      {"-1", true},     {"0", false},          {"5", true},        {"TRUE", true},
      {"false", false}, {"yes", std::nullopt}, {"", std::nullopt}, {"1.0", std::nullopt}};
  for (const auto& [value, expected] : table) {
    TSvrInfo si{platform::Env::Default()};
    // The other three flags get valid values, so only SVR can make SetText fail.
    const std::string text = "SVR=" + value + "|EnforceLDD=0|UsingPhotos=0|UsingCovers=0";
    if (expected) {
      si.SetText(text);
      EXPECT_EQ(*expected, si.SVRready()) << value;
    } else {
      EXPECT_THROW(si.SetText(text), EOV8Error) << value;
    }
  }
}

TEST_F(SvrInfoTest, TextLimitsTheDueDates) {
  // The four flags every text in this test needs for SetText to succeed.
  const std::string flags = "SVR=0|EnforceLDD=0|UsingPhotos=0|UsingCovers=0";
  TSvrInfo si{platform::Env::Default()};
  si.SetText(flags + "|LDDterm=47000|LDDsemester=47000|LDDyear=47000");
  EXPECT_EQ(0.0, si.DDterm());  // LDDglobal missing: every date is limited to 0
  EXPECT_EQ(0.0, si.DDsemester());
  EXPECT_EQ(0.0, si.DDyear());

  // With LDDglobal at 90000, semester 95000 is cut down to 90000, year 50000 is kept, and term 100
  // becomes the current time.
  si.SetText(flags + "|LDDglobal=90000|LDDterm=100|LDDsemester=95000|LDDyear=50000");
  EXPECT_NEAR(NowLocal(), si.DDterm(), 1.0);  // before 1950: now
  EXPECT_EQ(90000.0, si.DDsemester());
  EXPECT_EQ(50000.0, si.DDyear());
}

TEST_F(SvrInfoTest, TextFirstItemOfANameWinsAndCountsDefaultToFour) {
  TSvrInfo si{platform::Env::Default()};
  // Names match ignoring case and the first item wins: svr=-1 sets SVRready, and the later SVR=0
  // is ignored. LibIDVirtual=x does not convert and reads 3.
  si.SetText("svr=-1|SVR=0|EnforceLDD=0|UsingPhotos=0|UsingCovers=0|LibIDVirtual=x");
  EXPECT_TRUE(si.SVRready());
  EXPECT_EQ(3u, si.LibVirtualID());
  // Counts missing from the text read 4 and SCISport 7090. A missing list reads empty, replacing
  // the new record's default Searchable.
  EXPECT_EQ(4, si.LibCount());
  EXPECT_EQ(4, si.ResCount());
  EXPECT_EQ(7090, si.SCISport());
  EXPECT_TRUE(si.Searchable().empty());
}

TEST_F(SvrInfoTest, XMLFormCarriesTheCollectionNamesAndLists) {
  TSvrInfo a{platform::Env::Default()};
  // Taking the XML form writes the 32 collection names into the record's own document, each
  // followed by character 30, and the next check reads them there.
  const std::string xml = a.XML();
  std::string names;
  for (int i = 1; i <= 32; ++i) names += std::to_string(i) + '\x1e';
  EXPECT_EQ(names,
            XMLNodeTextValue(XMLFindNode(XMLFindRootNode(*a.Document(), "Lists"), "CollNames")));
  // In the XML form the separator appears as the character reference &#30;, while Searchable is
  // joined by commas.
  EXPECT_NE(std::string::npos, xml.find("<CollNames>1&#30;2&#30;"));
  EXPECT_NE(std::string::npos, xml.find("<Searchable>dewey,title,author,"));

  TSvrInfo b{platform::Env::Default()};
  // These changes come before SetXML. CollName 1 is restored from the form, but SearchMulti keeps
  // kept because the form has no SearchMulti.
  b.SetCollName(1, "changed");
  b.SetSearchMulti({"kept"});
  b.SetXML(xml);
  for (int i = 1; i <= 32; ++i) EXPECT_EQ(std::to_string(i), b.CollName(i)) << i;
  EXPECT_EQ(a.Searchable(), b.Searchable());
  EXPECT_EQ(a.SearchDetail(), b.SearchDetail());
  EXPECT_EQ(std::vector<std::string>{"kept"}, b.SearchMulti());
}

TEST_F(SvrInfoTest, MissingCollectionNamesAreNumberedFromTheCount) {
  TSvrInfo si{platform::Env::Default()};
  // Only two names are given, so positions 3 to 32 read their position minus one: 3 gives 2 and 32
  // gives 31.
  si.SetXML("<root><Lists><CollNames>Adult\x1eJunior</CollNames></Lists></root>");
  EXPECT_EQ("Adult", si.CollName(1));
  EXPECT_EQ("Junior", si.CollName(2));
  EXPECT_EQ("2", si.CollName(3));
  EXPECT_EQ("31", si.CollName(32));
  // With no CollNames at all, position 1 reads 0, and lists missing from the form read empty.
  si.SetXML("<root/>");
  EXPECT_EQ("0", si.CollName(1));
  EXPECT_TRUE(si.CopyFields().empty());
}

TEST_F(SvrInfoTest, SettingXMLThatIsNotWellFormedFailsAndKeepsTheDocument) {
  TSvrInfo si{platform::Env::Default()};
  si.SetLibVirtualID(11);
  // The unclosed open element makes parsing fail with EOV8Error, and the record keeps its earlier
  // document with LibVirtualID 11.
  EXPECT_THROW(si.SetXML("<root><open></root>"), EOV8Error);
  EXPECT_EQ(11u, si.LibVirtualID());
}

TEST_F(SvrInfoTest, SaveAndLoadKeepNamesAndListsWithSearchMulti) {
  platform::FakeFileSystem files;
  // The fixture has no file system, so this test installs one for the save and load.
  zTestEnv.Use(&files);
  const std::string dir = "/data/Server";
  files.CreateDirectories(dir);
  TSvrInfo a{platform::Env::Default()};
  a.SetCollName(5, "Reference");
  a.SetSearchMulti({"title", "author"});
  a.SetStopWords({"the", "a"});
  a.SetLibVirtualID(21);
  a.SaveToCFG(dir + "/svr.cfg");
  TSvrInfo b{platform::Env::Default()};
  b.LoadFromCFG(dir + "/svr.cfg");
  // The file carries the names: position 5 keeps Reference and position 6 its default 6.
  // SearchMulti and StopWords come back as they were set.
  EXPECT_EQ("Reference", b.CollName(5));
  EXPECT_EQ("6", b.CollName(6));
  EXPECT_EQ((std::vector<std::string>{"title", "author"}), b.SearchMulti());
  EXPECT_EQ((std::vector<std::string>{"the", "a"}), b.StopWords());
  EXPECT_EQ(a.Searchable(), b.Searchable());
  EXPECT_EQ(21u, b.LibVirtualID());
}

TEST_F(SvrInfoTest, GenericAccessUsesTheGivenValueAsDefault) {
  TSvrInfo si{platform::Env::Default()};
  std::string text = "fallback";
  // A missing key returns the value passed in.
  EXPECT_EQ("fallback", si.GetStr("Custom", "Missing", text));
  si.SetStr("Custom", "Name", "value");
  // Section and key match ignoring case, and the found value is also written into the passed
  // variable.
  EXPECT_EQ("value", si.GetStr("custom", "NAME", text));
  EXPECT_EQ("value", text);
  std::int32_t number = 5;
  // A missing integer leaves the variable at 5.
  si.GetInt("Custom", "Count", number);
  EXPECT_EQ(5, number);
  si.SetInt("Custom", "Count", -7);
  EXPECT_EQ(-7, si.GetInt("Custom", "Count", number));
  float real = 1.5f;
  si.SetReal("Custom", "Rate", 2.25f);
  EXPECT_FLOAT_EQ(2.25f, si.GetReal("Custom", "Rate", real));
  bool flag = true;
  // The flag is missing, so the passed true is returned.
  EXPECT_TRUE(si.GetBool("Custom", "Flag", flag));
  si.SetBool("Custom", "Flag", false);
  EXPECT_FALSE(si.GetBool("Custom", "Flag", flag));

  // The items include a space, character 30, double quotes and an empty item, and all must come
  // back item for item.
  const std::vector<std::string> list{"one", "two words", "with\x1esep", "say \"hi\"", ""};
  si.SetList("Custom", "List", list);
  std::vector<std::string> back{"old"};
  si.GetList("Custom", "List", back);
  EXPECT_EQ(list, back);
}

TEST_F(SvrInfoTest, ExternalEnginesAreKeyedByNameIgnoringCase) {
  TSvrInfo si{platform::Env::Default()};
  si.AddExternalEngine("Alpha", 2, "127.0.0.1", 16007);
  // A name equal to Alpha ignoring case replaces that engine's values rather than adding one. Two
  // Engine elements remain, and the first keeps the name Alpha as it was first written.
  si.AddExternalEngine("ALPHA", 3, "127.0.0.2", 16008);
  si.AddExternalEngine("Beta", 2, "127.0.0.3", 16009);
  const TXMLNode external = XMLFindRootNode(*si.Document(), "External");
  EXPECT_EQ((std::vector<std::string>{"Engine", "Engine"}), ChildNames(external));
  EXPECT_EQ("Alpha", XMLGetValue(external.first_child(), "Name", ""));
  std::uint16_t type = 0, port = 0;
  std::string ip;
  ASSERT_TRUE(si.GetExternalEngine("alpha", type, ip, port));
  EXPECT_EQ(3, type);
  EXPECT_EQ("127.0.0.2", ip);
  EXPECT_EQ(16008, port);

  type = 77;
  ip = "unchanged";
  port = 78;
  // An unknown name returns false and leaves all three outputs as they were.
  EXPECT_FALSE(si.GetExternalEngine("Gamma", type, ip, port));
  EXPECT_EQ(77, type);
  EXPECT_EQ("unchanged", ip);
  EXPECT_EQ(78, port);

  si.ClearExternalEngines();
  EXPECT_FALSE(si.GetExternalEngine("Beta", type, ip, port));
  // After clearing, External has no child left.
  EXPECT_FALSE(XMLFindRootNode(*si.Document(), "External").first_child());
}

TEST_F(SvrInfoTest, AnEngineWithoutValuesReadsTheirDefaults) {
  TSvrInfo si{platform::Env::Default()};
  si.CopyFrom(*XMLParseDocument(
      "<root><External><Engine><Name></Name></Engine><Engine><Name>Bare</Name></Engine>"
      "</External></root>"));
  std::uint16_t type = 0, port = 0;
  std::string ip;
  ASSERT_TRUE(si.GetExternalEngine("bare", type, ip, port));
  EXPECT_EQ(1, type);
  EXPECT_EQ("127.0.0.1", ip);
  EXPECT_EQ(16003, port);
  EXPECT_TRUE(si.GetExternalEngine("", type, ip, port));  // two empty names are equal
}

// Readers on other threads see the old document or the new one whole while it is replaced.
TEST_F(SvrInfoTest, ReadersSeeOldOrNewContentWhileTheDocumentIsReplaced) {
  TSvrInfo si{platform::Env::Default()};
  auto a = XMLParseDocument(
      "<root><Communications><OVxml>17001</OVxml></Communications>"
      "<Libraries><LibIDVirtual>7</LibIDVirtual></Libraries></root>");
  auto b = XMLParseDocument(
      "<cfg><Communications><OVxml>19001</OVxml></Communications>"
      "<Libraries><LibIDVirtual>9</LibIDVirtual></Libraries></cfg>");
  // b's root is named cfg. Both SetXML of its text and CopyFrom of b give XMLport 19001 and
  // LibVirtualID 9.
  const std::string bText = XMLDocumentText(*b);
  si.CopyFrom(*a);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  // A whole text line comes from one document: its port and identifier belong together.
  readers.emplace_back([&] {
    while (!stop.load()) {
      const std::string text = si.Text();
      // After Clear, port 16001 goes with identifier 3; a's 17001 goes with 7, and b's 19001 with
      // 9. A mixed pair would mean Text read parts of two documents.
      const bool matched = text.find("XMLport=16001|") != std::string::npos
                               ? text.find("|LibIDVirtual=3|") != std::string::npos
                           : text.find("XMLport=17001|") != std::string::npos
                               ? text.find("|LibIDVirtual=7|") != std::string::npos
                               : text.find("|LibIDVirtual=9|") != std::string::npos;
      if (!matched) ++bad;
    }
  });
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const auto id = si.LibVirtualID();
        const auto port = si.XMLport();
        // Separate reads need only each be one of the three possible values.
        if (id != 3 && id != 7 && id != 9) ++bad;
        if (port != 16001 && port != 17001 && port != 19001) ++bad;
        std::uint16_t type = 0, enginePort = 0;
        std::string ip;
        // The lookup runs only to contend with AddExternalEngine on the writer thread. Its result
        // is not checked.
        si.GetExternalEngine("Alpha", type, ip, enginePort);
      }
    });
  }
  // Each round replaces the document four ways, and rounds 0, 50, 100 and 150 also run Clear.
  for (int round = 0; round < 200; ++round) {
    si.CopyFrom(*b);
    si.AddExternalEngine("Alpha", 2, "127.0.0.1", 16007);
    si.SetXML(bText);
    si.CopyFrom(*a);
    if (round % 50 == 0) si.Clear();
  }
  // Readers stop only after the writer finishes, and join waits for all of them before the count
  // is checked.
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(0, bad.load());
}

}  // namespace
}  // namespace ov8
