/*
 * Tests a folder listing that reads a folder's files and subfolders through a file system and
 * clock, sorts and looks up its entries, and shows the version of program files. The listing can
 * also be written to or read from XML. Entries can be added by hand, which the entry and XML tests
 * do on listings that never touch a file system. A single TFileInfo can be built from a path, with
 * a full-precision date, or from one XML element.
 */
#include "Utility/ocFolderInfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>

#include "Utility/ocVersionInfo.h"
#include "platform/Error.h"
#include "platform/VersionRecord.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeFileSystem.h"

namespace ov8 {
namespace {

// A minimal 64-bit ELF image holding one section ".ov8_version" with aRecord.
std::string ElfWithVersionRecord(const std::string& aRecord) {
  // This is the section-name table: ".ov8_version" sits at offset 1 and ".shstrtab" at 14, each
  // ending in a NUL. The explicit length keeps the embedded NULs.
  const std::string names = std::string("\0.ov8_version\0.shstrtab\0", 24);
  std::string image(64, '\0');
  image.replace(0, 4,
                "\x7F"
                "ELF");
  // Bytes 4 and 5 of the ELF identification select the 64-bit class and little-endian data, which
  // put writes.
  image[4] = 2;  // 64-bit
  image[5] = 1;  // little-endian
  // Writes aValue little-endian into aBytes bytes at aAt, overwriting in place.
  const auto put = [&image](std::size_t aAt, std::uint64_t aValue, int aBytes) {
    for (int i = 0; i < aBytes; ++i) image[aAt + i] = static_cast<char>(aValue >> (8 * i));
  };
  // The layout is the 64-byte header, then the record, then the name table, then three 64-byte
  // section headers.
  const std::size_t recordAt = image.size();
  image += aRecord;
  const std::size_t namesAt = image.size();
  image += names;
  const std::size_t headersAt = image.size();
  image += std::string(3 * 64, '\0');
  // These ELF header fields give the section-header table offset at 0x28, entry size 64 at 0x3A,
  // three entries at 0x3C, and section 2 as the name table at 0x3E. Section 0 stays all zeros, as
  // the null section.
  put(0x28, headersAt, 8);
  put(0x3A, 64, 2);
  put(0x3C, 3, 2);
  put(0x3E, 2, 2);
  const auto section = [&](int aIndex, std::uint32_t aName, std::uint32_t aType,
                           std::size_t aOffset, std::size_t aSize) {
    // Each section header holds the name offset into the table, the type, the file offset at 0x18
    // and the size at 0x20.
    const std::size_t at = headersAt + 64 * aIndex;
    put(at, aName, 4);
    put(at + 4, aType, 4);
    put(at + 0x18, aOffset, 8);
    put(at + 0x20, aSize, 8);
  };
  // Type 1 holds program data, here the version record; type 3 is a string table.
  section(1, 1, 1, recordAt, aRecord.size());
  section(2, 14, 3, namesAt, names.size());
  return image;
}

std::string SoundVersionRecord() {
  platform::VersionRecordContent content;
  // The table name joins the language 0409 and code page 1252 (hex 04e4), matching the translation
  // entry.
  content.FixedFileInfo = platform::MakeFixedFileInfo(8, 8, 10, 856);
  content.Translations.push_back({0x0409, 1252});
  content.Tables.push_back({"040904e4", {{"ProductName", "Orvanta"}}});
  return platform::EncodeVersionRecord(content);
}

std::int64_t UnixMs(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond,
                    int aMs = 0) {
  // Builds the instant in UTC from sys_days, so the result does not depend on the machine's time
  // zone.
  const std::chrono::sys_days day{std::chrono::year(aYear) / aMonth / aDay};
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             (day + std::chrono::hours(aHour) + std::chrono::minutes(aMinute) +
              std::chrono::seconds(aSecond) + std::chrono::milliseconds(aMs))
                 .time_since_epoch())
      .count();
}

class TFolderInfoTest : public ::testing::Test {
 protected:
  // Each test starts with "/data" holding files of 3 and 2 bytes and the subfolder "Sub".
  TFolderInfoTest() {
    zFs.AddDirectory("/data/Sub");
    zFs.AddFile("/data/a.txt", "aaa");
    zFs.AddFile("/data/B.txt", "bb");
  }

  std::vector<std::string> FileNamesOf(const TFolderInfo& aInfo) {
    std::vector<std::string> names;
    for (int i = 0; i < aInfo.FileCount(); ++i) names.push_back(aInfo.Files(i)->Name());
    return names;
  }

  platform::FakeClock zClock;
  // zClock is declared first so it exists before zFs is built with its address.
  platform::FakeFileSystem zFs{&zClock};
};

TEST_F(TFolderInfoTest, ListingAFolderGivesItsFilesAndSubfolders) {
  TFolderInfo info(zFs, zClock);
  // A new listing matches every name with "*.*".
  EXPECT_EQ("*.*", info.FileSpec());
  info.SetFolder("/data");
  EXPECT_EQ("/data", info.Folder());
  EXPECT_EQ(2, info.FileCount());
  ASSERT_EQ(1, info.FolderCount());
  EXPECT_EQ("Sub", info.Folders(0));
  // FileIndex ignores case.
  EXPECT_EQ(info.FileIndex("a.txt"), info.FileIndex("A.TXT"));
  ASSERT_GE(info.FileIndex("A.TXT"), 0);
  const TFileInfo* a = info.Files(info.FileIndex("A.TXT"));
  EXPECT_EQ("a.txt", a->Name());
  EXPECT_TRUE(a->Exists());
  EXPECT_EQ(3, a->Size());
  // A file without a version record shows an empty version.
  EXPECT_EQ("", a->Ver());
  EXPECT_TRUE(info.Exists("b.TXT"));
  EXPECT_FALSE(info.Exists("c.txt"));
  // Folder names are not file entries, so "Sub" is not found.
  EXPECT_EQ(-1, info.FileIndex("Sub"));
}

TEST_F(TFolderInfoTest, SortingByNamePutsUpperCaseFirst) {
  TFolderInfo info(zFs, zClock);
  info.SetFolder("/data");
  // Name order compares bytes, so 'B' (0x42) comes before 'a' (0x61).
  info.Sort(fsoName);
  EXPECT_EQ((std::vector<std::string>{"B.txt", "a.txt"}), FileNamesOf(info));
  // Lookups follow the entries to their new places.
  EXPECT_EQ(1, info.FileIndex("A.txt"));
}

TEST_F(TFolderInfoTest, NamesBeginningWithADotAreNotListed) {
  zFs.AddFile("/data/.hidden", "x");
  zFs.AddDirectory("/data/.git");
  TFolderInfo info(zFs, zClock);
  info.SetFolder("/data");
  // The dot entries are left out of counts and lookups alike.
  EXPECT_EQ(2, info.FileCount());
  EXPECT_EQ(1, info.FolderCount());
  EXPECT_FALSE(info.Exists(".hidden"));
}

TEST_F(TFolderInfoTest, MissingFolderGivesAnEmptyListing) {
  TFolderInfo info(zFs, zClock);
  info.SetFolder("/data");
  info.SetFolder("/nowhere");
  // A folder that cannot be listed clears the earlier listing and the folder name.
  EXPECT_EQ("", info.Folder());
  EXPECT_EQ(0, info.FileCount());
  EXPECT_EQ(0, info.FolderCount());
}

TEST_F(TFolderInfoTest, FileSpecSelectsEntries) {
  zFs.AddFile("/data/report.doc", "");
  zFs.AddFile("/data/README", "");
  const struct {
    const char* Spec;
    std::vector<std::string> Files;
  } cases[] = {
      {"*.txt", {"B.txt", "a.txt"}},    {"?.TXT", {"B.txt", "a.txt"}},
      {"r*", {"README", "report.doc"}}, {"readme.*", {"README"}},
      {"*.d?c", {"report.doc"}},        {"x*", {}},
  };
  // Each case lists the folder afresh, with the spec set before the folder, and sorts by name so
  // results compare in a fixed order. Matching ignores case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Spec);
    TFolderInfo info(zFs, zClock);
    info.SetFileSpec(c.Spec);
    info.SetFolder("/data");
    info.Sort(fsoName);
    EXPECT_EQ(c.Files, FileNamesOf(info));
  }
}

TEST(MatchesFileSpecTest, Wildcards) {
  const struct {
    const char* Name;
    const char* Spec;
    bool Expected;
  } cases[] = {
      {"a.txt", "*.*", true},     {"noext", "*.*", true},        {"a.txt", "*", true},
      {"a.txt", "", true},        {"a.txt", "A.TXT", true},      {"a.txt", "a.tx", false},
      {"ab.txt", "?.txt", false}, {"é.txt", "?.txt", true},      {"Étude", "étude", true},
      {"aXbXc", "*x*x*", true},   {"aaaa", "*a*a*a*a*a", false}, {"a", "a.*", true},
      {"a.b.c", "*.c", true},     {"abc", "a*c*", true},
  };
  // As the cases show, an empty spec matches everything, and "*.*" also matches names without a
  // dot. '?' takes one whole character, multi-byte ones included, and case is ignored beyond
  // ASCII. A spec must cover the whole name, so "*a*a*a*a*a" needs five a's.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " ~ " + c.Spec);
    EXPECT_EQ(c.Expected, MatchesFileSpec(c.Name, c.Spec));
  }
}

TEST_F(TFolderInfoTest, FileDatesAreLocalTimeToTwoSeconds) {
  zFs.SetModified("/data/a.txt", UnixMs(2026, 12, 9, 15, 30, 1, 900));
  zClock.SetTimeZoneBiasMinutes(-60);  // one hour ahead of UTC
  TFolderInfo info(zFs, zClock);
  info.SetFolder("/data");
  const TFileInfo* listed = info.Files(info.FileIndex("a.txt"));
  // The listing gives local time, UTC 15:30:01.900 plus one hour, dropped to the start of its
  // two-second step, so 1.9 s becomes 0.
  EXPECT_DOUBLE_EQ(EncodeDateTime({2026, 12, 9, 16, 30, 0, 0}), listed->DT());

  const TFileInfo looked("/data/a.txt", zFs, zClock);
  EXPECT_TRUE(looked.Exists());
  EXPECT_EQ("", looked.Name());
  EXPECT_EQ(3, looked.Size());
  // A file looked up by path keeps full precision, and its Name stays empty.
  EXPECT_NEAR(EncodeDateTime({2026, 12, 9, 16, 30, 1, 900}), looked.DT(), 1e-8);
}

TEST_F(TFolderInfoTest, AbsurdFileDatesDoNotBreakTheListing) {
  zFs.SetModified("/data/a.txt", std::numeric_limits<std::int64_t>::max());
  zFs.SetModified("/data/B.txt", std::numeric_limits<std::int64_t>::min());
  TFolderInfo info(zFs, zClock);
  info.SetFolder("/data");
  ASSERT_EQ(2, info.FileCount());
  // Extreme modification times still give two sortable entries: the minimum sorts first, and the
  // maximum gives a large date.
  info.Sort(fsoDateTime);
  EXPECT_EQ("B.txt", info.Files(0)->Name());
  EXPECT_GT(info.Files(1)->DT(), 1e6);
}

TEST_F(TFolderInfoTest, ProgramFilesShowTheirVersion) {
  zFs.AddFile("/data/prog", ElfWithVersionRecord(SoundVersionRecord()));
  // The expected version comes from reading the same file directly, so the test checks only that
  // the listing and TFileInfo pass it through.
  const std::string expected = TVersionInfo("/data/prog", zFs).BuildVersion();
  ASSERT_NE("", expected);
  TFolderInfo info(zFs, zClock);
  info.SetFolder("/data");
  EXPECT_EQ(expected, info.Files(info.FileIndex("prog"))->Ver());
  EXPECT_EQ(expected, TFileInfo("/data/prog", zFs, zClock).Ver());
}

TEST_F(TFolderInfoTest, DamagedVersionRecordFailsTheListing) {
  zFs.AddFile("/data/prog", ElfWithVersionRecord("garbage"));
  TFolderInfo info(zFs, zClock);
  // A version record that cannot be decoded throws out of SetFolder instead of showing as an empty
  // version.
  EXPECT_THROW(info.SetFolder("/data"), EOV8Error);
}

// A listing filled entry by entry or from XML: it never reaches its file system or clock.
TFolderInfo Unlisted() {
  // Function-local statics outlive every listing returned from here, each of which receives them
  // at construction.
  static platform::FakeClock clock;
  static platform::FakeFileSystem fs{&clock};
  return TFolderInfo(fs, clock);
}

TEST(TFileInfoTest, LookingUpAMissingFile) {
  platform::FakeClock clock;
  platform::FakeFileSystem fs;
  const TFileInfo info("/no/such", fs, clock);
  EXPECT_FALSE(info.Exists());
  // A missing file reads as size 0 and date 0.
  EXPECT_EQ(0, info.Size());
  EXPECT_EQ(0.0, info.DT());
}

TEST(TFolderInfoEntriesTest, PositionsOutOfRangeGiveNothing) {
  TFolderInfo info = Unlisted();
  info.AddFile(true, "a", "", 1, 0);
  info.AddFile(true, "b", "", 2, 0);
  info.AddFolder("s");
  for (int index : {-1, 2, 5}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(nullptr, info.Files(index));
    EXPECT_EQ("", info.FileNames(index));
  }
  EXPECT_EQ("", info.Folders(1));
  // FileNames joins the listed folder, a '/' and the name; with no folder listed, only "/b"
  // remains.
  EXPECT_EQ("/b", info.FileNames(1));  // no folder listed
}

TEST(TFolderInfoEntriesTest, RepeatedNamesFindTheFirst) {
  TFolderInfo info = Unlisted();
  info.AddFile(true, "x.txt", "1", 1, 0);
  info.AddFile(false, "X.TXT", "2", 2, 0);
  // Names differing only in case both stay listed, and a lookup finds the first.
  EXPECT_EQ(0, info.FileIndex("x.Txt"));
  EXPECT_EQ(2, info.FileCount());
}

TEST(TFolderInfoEntriesTest, SortOrders) {
  TFolderInfo info = Unlisted();
  info.AddFile(true, "b", "8.8j [2]", 30, 3.5);
  info.AddFile(true, "C", "10.1a [1]", -5, 1.0);
  info.AddFile(true, "a", "", 7, 2.0);
  const struct {
    TFolderSortOrder Order;
    std::vector<std::string> Names;
  } cases[] = {
      {fsoNone, {"b", "C", "a"}}, {fsoName, {"C", "a", "b"}},     {fsoSize, {"C", "a", "b"}},
      {fsoVer, {"a", "C", "b"}},  {fsoDateTime, {"C", "a", "b"}},
  };
  // Each order sorts a fresh copy of the same three entries, so no sort starts from another's
  // result. Sizes -5, 7, 30 and dates 1.0, 2.0, 3.5 both give C, a, b. The empty version sorts
  // first, and fsoNone keeps the order of adding.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Order);
    TFolderInfo copy = Unlisted();
    for (int i = 0; i < info.FileCount(); ++i) {
      const TFileInfo* f = info.Files(i);
      copy.AddFile(f->Exists(), f->Name(), f->Ver(), f->Size(), f->DT());
    }
    copy.Sort(c.Order);
    std::vector<std::string> names;
    for (int i = 0; i < copy.FileCount(); ++i) names.push_back(copy.Files(i)->Name());
    EXPECT_EQ(c.Names, names);
  }
}

TEST(TFolderInfoEntriesTest, SortingDateTimesThatAreNotNumbersStaysInTheList) {
  TFolderInfo info = Unlisted();
  for (int i = 0; i < 100; ++i) {
    // Every third date is NaN, which compares false against everything; the sort must still keep
    // all 100 entries findable.
    info.AddFile(true, std::to_string(i), "", i,
                 i % 3 == 0 ? std::numeric_limits<double>::quiet_NaN() : 100.0 - i);
  }
  info.Sort(fsoDateTime);
  EXPECT_EQ(100, info.FileCount());
  EXPECT_GE(info.FileIndex("0"), 0);
}

// ---- XML forms ----

TEST(TFolderInfoXMLTest, WritingGivesCountsFoldersThenFilesWithShortAttributes) {
  TFolderInfo info = Unlisted();
  info.AddFolder("Sub");
  info.AddFile(true, "a.txt", "8.8j [856]", 5000000000LL, 2.5);
  info.AddFile(false, " b ", "", -1, 0);
  auto document = XMLNewDocument("root");
  TXMLNode node = document->Root().append_child("List");
  node.append_attribute("old") = "x";
  node.append_child("Stale");
  // Writing first clears the node's old attributes and children. Folders come before files, and
  // the short attributes are E (1 or 0), N, T, S and V. The name is written trimmed and the 64-bit
  // size whole, while Files and Folders give the counts.
  info.WriteToXMLnode(node);

  EXPECT_TRUE(node.attribute("old").empty());
  EXPECT_EQ("2", std::string(node.attribute("Files").value()));
  EXPECT_EQ("1", std::string(node.attribute("Folders").value()));
  std::vector<std::string> children;
  for (TXMLNode c = node.first_child(); c; c = c.next_sibling()) children.push_back(c.name());
  EXPECT_EQ((std::vector<std::string>{"Folder", "File", "File"}), children);
  EXPECT_EQ("Sub", std::string(node.child("Folder").attribute("N").value()));
  const TXMLNode first = node.child("File");
  EXPECT_EQ("1", std::string(first.attribute("E").value()));
  EXPECT_EQ("a.txt", std::string(first.attribute("N").value()));
  EXPECT_EQ("2.5", std::string(first.attribute("T").value()));
  EXPECT_EQ("5000000000", std::string(first.attribute("S").value()));
  EXPECT_EQ("8.8j [856]", std::string(first.attribute("V").value()));
  EXPECT_EQ("0", std::string(first.next_sibling().attribute("E").value()));
  EXPECT_EQ("b", std::string(first.next_sibling().attribute("N").value()));

  // Each entry reads back on its own from the short attributes.
  const TFileInfo back(first);
  // A TFileInfo built from the element reads the short attributes back.
  EXPECT_EQ("a.txt", back.Name());
  EXPECT_EQ(5000000000LL, back.Size());
  EXPECT_DOUBLE_EQ(2.5, back.DT());
  EXPECT_EQ("8.8j [856]", back.Ver());
  EXPECT_TRUE(back.Exists());
}

struct TFileElementCase {
  const char* Xml;
  bool Exists;
  const char* Name;
  const char* Title;
  const char* Ver;
  std::int64_t Size;
  double DT;
};

TEST(TFolderInfoXMLTest, ReadingAFileElementLetsTheLongAttributesWin) {
  const TFileElementCase cases[] = {
      // Only the short attributes: the absent long ones empty everything but "E".
      {R"(<File E="1" N="a.txt" T="2.5" S="10" V="1.0"/>)", true, "", "", "", 0, 0},
      {R"(<File Name=" x.dll " Title="X" DT="45000.25" Ver="8.8j [1]" Size="12"/>)", false, "x.dll",
       "X", "8.8j [1]", 12, 45000.25},
      // "Size" is read as a 32-bit integer: larger values give 0.
      {R"(<File Name="big" Size="3000000000" S="3000000000"/>)", false, "big", "", "", 0, 0},
      {R"(<File Name="max" Size="2147483647"/>)", false, "max", "", "", 2147483647, 0},
      {R"(<file E="true" Name="n" Size="-4"/>)", true, "n", "", "", -4, 0},
      // Values that cannot be read give their defaults.
      {R"(<File E="maybe" Name="bad" DT="soon" Size="12kB"/>)", false, "bad", "", "", 0, 0},
      {R"(<File Name="huge" DT="1e400" Size="99999999999999999999999"/>)", false, "huge", "", "", 0,
       0},
      {R"(<File Name="inf" DT="INF"/>)", false, "inf", "", "", 0, 0},
      {R"(<File Name="far" DT="1e300"/>)", false, "far", "", "", 0, 1e300},
  };
  // Each document wraps one element in a root whose P gives the folder, and the listing starts
  // with a stale entry that reading replaces. Element names ignore case, so "file" counts, and E
  // reads "1" and "true" as true. Numbers that overflow, are infinite or have trailing text give
  // 0, while 1e300 is kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Xml);
    auto document = XMLParseDocument(std::string("<root P=\"/srv\">") + c.Xml + "</root>");
    TFolderInfo info = Unlisted();
    info.AddFile(true, "stale", "", 1, 1);
    info.ReadFromXMLnode(document->Root());
    EXPECT_EQ("/srv", info.Folder());
    ASSERT_EQ(1, info.FileCount());
    const TFileInfo* f = info.Files(0);
    EXPECT_EQ(c.Exists, f->Exists());
    EXPECT_EQ(c.Name, f->Name());
    EXPECT_EQ(c.Title, f->Title());
    EXPECT_EQ(c.Ver, f->Ver());
    EXPECT_EQ(c.Size, f->Size());
    EXPECT_DOUBLE_EQ(c.DT, f->DT());
  }
}

TEST(TFolderInfoXMLTest, ShortSizeAloneKeepsLargeValues) {
  auto document = XMLParseDocument(R"(<File S="3000000000" T="45000.5" E="1"/>)");
  const TFileInfo info(document->Root());
  // With no Size attribute, S is read whole, so 3,000,000,000 survives.
  EXPECT_EQ(3000000000LL, info.Size());
  EXPECT_DOUBLE_EQ(45000.5, info.DT());
  EXPECT_TRUE(info.Exists());
}

TEST(TFolderInfoXMLTest, ReadingAServerListing) {
  auto document = XMLParseDocument(
      "<root Files=\"9\" Folders=\"9\">"
      "<Folder N=\"Pics\"/><FOLDER N=\"Docs\"/>"
      "<File Name=\"a.exe\" Ver=\"1\" Size=\"5\" DT=\"1\"/>"
      "<Other Name=\"ignored\"/>text"
      "<File Name=\"B.EXE\" Size=\"7\"/>"
      "</root>");
  TFolderInfo info = Unlisted();
  info.AddFolder("stale");
  // Only Folder and File elements count, in any letter case, and other elements and text are
  // skipped. The Files and Folders attributes do not set the counts, and the stale folder is
  // cleared. With no P, the folder is empty.
  info.ReadFromXMLnode(document->Root());
  EXPECT_EQ("", info.Folder());
  ASSERT_EQ(2, info.FolderCount());
  EXPECT_EQ("Pics", info.Folders(0));
  EXPECT_EQ("Docs", info.Folders(1));
  ASSERT_EQ(2, info.FileCount());
  EXPECT_EQ(1, info.FileIndex("b.exe"));
  EXPECT_EQ(7, info.Files(1)->Size());
}

TEST(TFolderInfoXMLTest, NoNodeGivesAnEmptyListingAndWritesNothing) {
  TFolderInfo info = Unlisted();
  info.AddFile(true, "a", "", 1, 0);
  // With a null node, writing does nothing and reading clears the listing.
  info.WriteToXMLnode(TXMLNode());
  info.ReadFromXMLnode(TXMLNode());
  EXPECT_EQ(0, info.FileCount());
  const TFileInfo empty{TXMLNode()};
  // An element read from a null node gives a missing file.
  EXPECT_FALSE(empty.Exists());
}

}  // namespace
}  // namespace ov8
