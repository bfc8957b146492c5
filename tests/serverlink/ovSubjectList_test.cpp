/*
 * Tests TSubjectList: adding headings with their also, wide, narrow and see relations, searching
 * into an XML node, saving to and loading from its XML file, importing AusMARC text, and the
 * reentrant read-write lock. Every list lives on a fake file system and logs there too, so tests
 * can plant files, make them unreadable and read the progress lines back. SearchLines and Dump
 * flatten a list into strings, so a whole state compares at once. Tests load into lists that
 * already hold "stale" to show that each load replaces what was there.
 */
#include "serverlink/ovSubjectList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeConsole.h"
#include "platform/testing/FakeFileSystem.h"

namespace ov8 {
namespace {

class TSubjectListTest : public ::testing::Test {
 protected:
  TSubjectListTest() {
    // The log is opened before any list is built, so every line a list writes can be read back
    // through zLog.
    zFs.AddDirectory("/data");
    zLog.SetFileName("/log/subjects");
    zLog.SetLevel(9);
    zLog.Open();
  }

  // The search result as one line per element: name, kind, text.
  std::vector<std::string> SearchLines(const TSubjectList& aList, const std::string& aTerm,
                                       int aMax, std::string* aTermOut = nullptr) {
    // The results node is first given an "old" attribute and a "stale" child. Search must clear
    // both, since no expected line ever contains "stale".
    auto document = XMLNewDocument("root");
    TXMLNode results = document->Root().append_child("r");
    results.append_attribute("old") = "1";
    results.append_child("stale");
    aList.Search(aTerm, results, aMax);
    EXPECT_TRUE(results.attribute("old").empty());
    // Search records the normalised term in the "s" attribute of the results node.
    if (aTermOut != nullptr) *aTermOut = results.attribute("s").value();
    std::vector<std::string> lines;
    // Each child becomes "name k s", for example "s 2 Art" or "e 5 Music".
    for (TXMLNode c = results.first_child(); c; c = c.next_sibling()) {
      lines.push_back(std::string(c.name()) + " " + c.attribute("k").value() + " " +
                      c.attribute("s").value());
    }
    return lines;
  }

  // Progress lines of the log, without their stamps.
  std::vector<std::string> ProgressLines() {
    std::vector<std::string> found;
    for (const std::string& line : zLog.Lines()) {
      // Cutting at the marker drops the stamp that the log puts in front of each line.
      const std::size_t at = line.find("Subject List : ");
      if (at != std::string::npos) found.push_back(line.substr(at));
    }
    return found;
  }

  // Every heading with its relations, and the see terms by what they lead to.
  std::vector<std::string> Dump(const TSubjectList& aList) {
    std::vector<std::string> lines;
    // Ids run from 0 to Count()-1, and relations print as comma lists of ids.
    for (int id = 0; id < aList.Count(); ++id) {
      const TSubjectListNode* node = aList.Node(id);
      lines.push_back(std::to_string(id) + " " + node->Value() + " a=" + node->Also().CommaText() +
                      " w=" + node->Wide().CommaText() + " n=" + node->Narrow().CommaText());
    }
    // The e lines of a search for every term are the see terms, each shown with the heading it
    // leads to.
    for (const std::string& line : SearchLines(aList, "*", 0)) {
      if (line.rfind("e ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  std::unique_ptr<TSubjectList> LoadAusMARC(const std::string& aText) {
    // AddFile replaces the planted file, and each call builds a fresh list from it.
    zFs.AddFile("/data/auth.txt", aText);
    auto list = std::make_unique<TSubjectList>("SCIS", zFs, zLog);
    list->LoadFromAusMARC("/data/auth.txt");
    return list;
  }

  platform::FakeClock zClock;
  platform::FakeFileSystem zFs{&zClock};
  platform::FakeConsole zConsole;
  TAppLog zLog{zFs, zClock, zConsole, nullptr};
};

TEST_F(TSubjectListTest, HeadingsAreUniqueIgnoringCase) {
  TSubjectList list("SCIS", zFs, zLog);
  // Headings are trimmed and matched without case: "ART" returns the id of "Art", the first
  // spelling is kept, and a blank heading gives -1.
  EXPECT_EQ(0, list.AddSubject(" Art "));
  EXPECT_EQ(0, list.AddSubject("ART"));
  EXPECT_EQ(1, list.AddSubject("Music"));
  EXPECT_EQ(-1, list.AddSubject("  "));
  EXPECT_EQ(2, list.Count());
  EXPECT_EQ("Art", list.SubByID(0));
  EXPECT_EQ("ART", list.Node(0)->Upper());
  // Ids outside 0..Count()-1 give an empty string.
  EXPECT_EQ("", list.SubByID(2));
  EXPECT_EQ("", list.SubByID(-1));
  EXPECT_EQ("SCIS", list.Name());
}

TEST_F(TSubjectListTest, RelationsAddTheirTermAsHeadings) {
  TSubjectList list("SCIS", zFs, zLog);
  list.AddSubject("Art");
  // Each relation term becomes a heading of its own: Painting 1, Culture 2, Sculpture 3.
  EXPECT_TRUE(list.AddAlso(0, "Painting"));
  // Adding the same term again, in another case, returns true but leaves only id 1 in the list.
  EXPECT_TRUE(list.AddAlso(0, "painting"));  // not repeated
  EXPECT_TRUE(list.AddWide(0, "Culture"));
  EXPECT_TRUE(list.AddNarrow(0, "Sculpture"));
  EXPECT_EQ("Painting", list.SubByID(1));
  EXPECT_EQ("1", list.Node(0)->Also().CommaText());
  EXPECT_EQ("2", list.Node(0)->Wide().CommaText());
  EXPECT_EQ("3", list.Node(0)->Narrow().CommaText());

  const struct {
    int SubID;
    const char* Term;
    bool Result;
    int CountAfter;
  } cases[] = {
      {-1, "Drawing", false, 5},  // the term still becomes a heading
      {0, "  ", false, 5},
      {99, "Pottery", false, 6},
  };
  // A bad id or a blank term returns false, yet any non-blank term is still added as a heading:
  // Drawing takes id 4 and Pottery id 5, and the list of heading 0 stays "1".
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.SubID) + " " + c.Term);
    EXPECT_EQ(c.Result, list.AddAlso(c.SubID, c.Term));
    EXPECT_EQ(c.CountAfter, list.Count());
  }
  EXPECT_EQ("1", list.Node(0)->Also().CommaText());
}

TEST_F(TSubjectListTest, SeeTermsAreKeptInUpperCase) {
  TSubjectList list("SCIS", zFs, zLog);
  list.AddSubject("Art");
  list.AddSubject("Music");
  // See terms are trimmed and stored upper-cased; pointing "Fine Arts" at heading 1 moves it, so
  // the search finds it leading to Music only.
  EXPECT_TRUE(list.AddSee(0, " fine arts "));
  EXPECT_TRUE(list.AddSee(1, "Fine Arts"));  // replaces where it leads
  EXPECT_FALSE(list.AddSee(0, " "));
  EXPECT_EQ((std::vector<std::string>{"e 5 Music"}), SearchLines(list, "fine", 10));
}

class TSubjectSearchTest : public TSubjectListTest {
 protected:
  // The ids are Art 0, Painting 1, Culture 2, Art deco 3, Music 4. "Lost art" has no heading, so
  // no result line shows it.
  TSubjectSearchTest() {
    zList.AddSubject("Art");
    zList.AddAlso(0, "Painting");
    zList.AddWide(0, "Culture");
    zList.AddNarrow(0, "Art deco");
    zList.AddSee(0, "Fine arts");
    zList.AddSee(-1, "Lost art");  // leads nowhere
    zList.AddSubject("Music");
  }
  TSubjectList zList{"SCIS", zFs, zLog};
};

TEST_F(TSubjectSearchTest, Results) {
  const struct {
    const char* Term;
    int Max;
    const char* Normalised;
    std::vector<std::string> Lines;
  } cases[] = {
      {"*",
       1,
       "*",
       {"s 2 Art", "a 4 Painting", "w 6 Culture", "n 7 Art deco", "s 2 Painting", "s 2 Culture",
        "s 2 Art deco", "s 2 Music", "e 5 Art"}},
      {" art ", 1, "ART", {"s 2 Art", "a 4 Painting", "w 6 Culture", "n 7 Art deco"}},
      {"art", 2, "ART", {"s 2 Art", "a 4 Painting", "w 6 Culture", "n 7 Art deco", "s 2 Art deco"}},
      {"art",
       10,
       "ART",
       {"s 2 Art", "a 4 Painting", "w 6 Culture", "n 7 Art deco", "s 2 Art deco", "e 5 Art"}},
      {"fine", 5, "FINE", {"e 5 Art"}},
      {"ic", 5, "IC", {"s 2 Music"}},
      {"art", 0, "ART", {}},
      {"  ", 5, "", {}},
      {"zzz", 5, "ZZZ", {}},
  };
  // Terms are trimmed, upper-cased and matched as substrings, so "ic" finds Music. With "art", max
  // 1 shows Art and its relations, max 2 adds Art deco, and max 10 also reaches the see term FINE
  // ARTS. "*" lists every heading even at max 1. Max 0 and a blank term find nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Term) + " max " + std::to_string(c.Max));
    std::string normalised;
    EXPECT_EQ(c.Lines, SearchLines(zList, c.Term, c.Max, &normalised));
    EXPECT_EQ(c.Normalised, normalised);
  }
}

TEST_F(TSubjectSearchTest, SearchIntoNoNodeDoesNothing) {
  const std::vector<std::string> before = SearchLines(zList, "art", 5);
  ASSERT_FALSE(before.empty());
  // A default TXMLNode refers to no node, so Search has nowhere to write and must neither throw
  // nor change the list.
  EXPECT_NO_THROW(zList.Search("art", TXMLNode(), 5));
  // The list is as it was: the same search into a node finds the same lines.
  EXPECT_EQ(before, SearchLines(zList, "art", 5));
}

// ---- The subject list file ----

TEST_F(TSubjectSearchTest, FileNameOfAFolderUsesTheListName) {
  const struct {
    const char* Base;
    const char* Expected;
  } cases[] = {
      {"/data", "/data/SCIS.ovd"},
      {"/data/", "/data/SCIS.ovd"},
      {"/data/x.xml", "/data/x.xml"},
      {"/missing", "/missing"},
  };
  // An existing folder, with or without its trailing slash, gets Name() plus ".ovd" appended; any
  // other path comes back unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Base);
    EXPECT_EQ(c.Expected, zList.FileName(c.Base));
  }
}

TEST_F(TSubjectSearchTest, SavedListLoadsBackWithTheSameIDs) {
  // Sub elements carry the id, the heading and the a, w and n id lists; See elements carry the id
  // they lead to and the upper-cased term.
  EXPECT_EQ("/data/SCIS.ovd", zList.SaveToFile("/data"));
  const std::string text = zFs.Content("/data/SCIS.ovd").value_or("");
  EXPECT_NE(std::string::npos, text.find(R"(<Sub i="0" s="Art" a="1" w="2" n="3")")) << text;
  EXPECT_NE(std::string::npos, text.find(R"(<See i="0" s="FINE ARTS")")) << text;

  TSubjectList back("SCIS", zFs, zLog);
  back.AddSubject("stale");
  // Loading returns the path it read and replaces the stale heading with the five saved ones.
  EXPECT_EQ("/data/SCIS.ovd", back.LoadFromFile("/data"));
  EXPECT_EQ(Dump(zList), Dump(back));
  EXPECT_EQ(5, back.Count());
}

TEST_F(TSubjectSearchTest, ControlCharactersAndNulRoundTrip) {
  // Whatever a heading or see term holds comes back from the file; NUL never gets in.
  const std::string odd = std::string("a\x01") + "b\x1F" + "c\x7F" + "d\te\r\nf";
  // Control characters, tabs and line breaks survive both saving and loading, while a NUL is
  // dropped when the heading is added, so "x\0y" becomes "xy".
  const int id = zList.AddSubject(odd);
  EXPECT_EQ(odd, zList.SubByID(id));
  const int nul = zList.AddSubject(std::string("x\0y", 3));
  EXPECT_EQ("xy", zList.SubByID(nul));
  EXPECT_TRUE(zList.AddAlso(id, "g\x02h"));
  EXPECT_TRUE(zList.AddSee(id, std::string("s\x03e\0e", 6)));
  zList.SaveToFile("/data/odd.ovd");
  TSubjectList back("SCIS", zFs, zLog);
  back.LoadFromFile("/data/odd.ovd");
  EXPECT_EQ(Dump(zList), Dump(back));
}

TEST_F(TSubjectSearchTest, SaveFailureIsSwallowed) {
  zFs.SetUnwritable("/data");
  // The write fails silently: the path still comes back, no file appears, and the list is
  // untouched.
  EXPECT_EQ("/data/SCIS.ovd", zList.SaveToFile("/data"));
  EXPECT_FALSE(zFs.Exists("/data/SCIS.ovd"));
  EXPECT_EQ(5, zList.Count());
}

TEST_F(TSubjectListTest, LoadingKeepsWhatCanBeRead) {
  const struct {
    const char* Name;
    std::string File;
    std::vector<std::string> Expected;
  } cases[] = {
      {"missing file", "", {}},
      {"not xml", "hello", {}},
      {"truncated",
       "<root><Sub i=\"0\" s=\"Art\" a=\"1\"/><Sub i=\"1\" s=\"Music\" a=\"0,2\"/><Sub i=\"2\" s",
       {"0 Art a=1 w= n=", "1 Music a=0 w= n="}},
      {"gaps and repeats",
       "<root><Sub i=\"5\" s=\"Art\" a=\"9,7\"/><SUB i=\"7\" s=\"Music\" w=\"5,x,5\"/>"
       "<Sub i=\"8\" s=\"ART\" n=\"7\"/><Sub i=\"-1\" s=\"Neg\"/><Sub i=\"3\" s=\" \"/>"
       "<See i=\"7\" s=\"tunes\"/><See i=\"4\" s=\"nowhere\"/><See i=\"5\" s=\"\"/></root>",
       {"0 Art a=1 w= n=1", "1 Music a= w=0 n=", "e 5 Music"}},
      {"foreign elements",
       "<root>text<Other/><Sub i=\"0\" s=\"Art\"><Sub i=\"1\" s=\"Inner\"/></Sub></root>",
       {"0 Art a= w= n="}},
  };
  // Each case starts without the file and loads into a list holding "stale", so an empty result
  // shows the stale heading was cleared. Ids are renumbered in file order: in "gaps and repeats",
  // 5 becomes 0 and 7 becomes 1. Unknown ids, the "x", repeats, a negative id and blank texts are
  // dropped. "ART" merges into Art and gives it n=1. "SUB" is accepted. Foreign, text and nested
  // nodes are ignored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    zFs.RemoveFile("/data/x.ovd");
    if (!c.File.empty()) zFs.AddFile("/data/x.ovd", c.File);
    TSubjectList list("SCIS", zFs, zLog);
    list.AddSubject("stale");
    EXPECT_EQ("/data/x.ovd", list.LoadFromFile("/data/x.ovd"));
    EXPECT_EQ(c.Expected, Dump(list));
  }
}

TEST_F(TSubjectListTest, UnreadableFileGivesAnEmptyList) {
  zFs.AddFile("/data/x.ovd", "<root><Sub i=\"0\" s=\"Art\"/></root>");
  // Even a well-formed file gives an empty list when it cannot be read, and the same holds for the
  // AusMARC import.
  zFs.SetUnreadable("/data/x.ovd");
  TSubjectList list("SCIS", zFs, zLog);
  list.LoadFromFile("/data/x.ovd");
  EXPECT_EQ(0, list.Count());
  zFs.AddFile("/data/auth.txt", "150   aArt\n");
  zFs.SetUnreadable("/data/auth.txt");
  list.LoadFromAusMARC("/data/auth.txt");
  EXPECT_EQ(0, list.Count());
}

// ---- AusMARC import ----

TEST_F(TSubjectListTest, AusMARCRecordsGiveHeadingsRelationsAndSeeTerms) {
  // "%" lines are comments and 001 starts a record. Subdivisions are trimmed and joined to the
  // heading with " - ". 450 gives see terms with their subdivisions, which is why "technique"
  // finds one. 550 and 555 give also; a w of g makes wide and h makes narrow. 670 is ignored, and
  // the later 550 matches heading 0.
  const auto list = LoadAusMARC(
      "% comment line\r\n"
      "001   a1\r\n"
      "150   aArt\r\n"
      "      xHistory\r\n"
      "      z Australia \r\n"
      "450   aFine arts\r\n"
      "      xTechnique\r\n"
      "450   aArts\r\n"
      "550   aPainting\r\n"
      "550   wg\r\n"
      "      aCulture\r\n"
      "550   aArt deco\r\n"
      "      wh\r\n"
      "555   aDesign\r\n"
      "      w?\r\n"
      "670   aSource\r\n"
      "\r\n"
      "001   a2\n"
      "150   aMusic\n"
      "550   aArt - History - Australia\n");
  EXPECT_EQ(
      (std::vector<std::string>{
          "0 Art - History - Australia a=1,2 w=3 n=4",
          "1 Painting a= w= n=", "2 Design a= w= n=", "3 Culture a= w= n=", "4 Art deco a= w= n=",
          "5 Music a=0 w= n=", "e 5 Art - History - Australia", "e 5 Art - History - Australia"}),
      Dump(*list));
  std::string ignored;
  EXPECT_EQ((std::vector<std::string>{"e 5 Art - History - Australia"}),
            SearchLines(*list, "technique", 5, &ignored));
  // The closing progress line reports six, which equals the list's heading count here.
  EXPECT_EQ((std::vector<std::string>{"Subject List : 6 records"}), ProgressLines());
}

TEST_F(TSubjectListTest, MalformedAusMARCLinesAreSkipped) {
  const struct {
    const char* Name;
    const char* Text;
    std::vector<std::string> Expected;
  } cases[] = {
      {"lines before the first record form a record",
       "150   aArt\n001   a1\n150   aMusic\n",
       {"0 Art a= w= n=", "1 Music a= w= n="}},
      {"short lines", "001\n15\n150\n150   \n150   aArt\n450  \n550 a\n", {"0 Art a= w= n="}},
      {"subdivisions without a term",
       "150   xHistory\n150   aArt\n450   xOnly\n550   yYear\n",
       {"0 Art a= w= n="}},
      {"relations without a heading",
       "001\n550   aPainting\n450   aFine arts\n001\n150   aArt\n",
       {"0 Art a= w= n="}},
      {"continuation before any field", "      aStray\n150   aArt\n", {"0 Art a= w= n="}},
      {"blank subfield texts",
       "150   a   \n550   a\n001\n150   aArt\n550   a \n",
       {"0 Art a= w= n="}},
      {"the heading relates to itself", "150   aArt\n550   aART\n", {"0 Art a=0 w= n="}},
      {"heading repeated later",
       "150   aArt\n001\n150   aART\n550   aMusic\n",
       {"0 Art a=1 w= n=", "1 Music a= w= n="}},
  };
  // Each case loads a fresh list and keeps only what forms a heading or a relation of a heading; a
  // relation to the heading itself is kept, and a heading seen again later merges with the first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Expected, Dump(*LoadAusMARC(c.Text)));
  }
}

// aLatin1 as UTF-16 without a byte order mark.
std::string Utf16(const std::string& aLatin1, bool aBigEndian) {
  // Each Latin-1 byte becomes one 16-bit unit with a zero high byte, which is that character's
  // code in UTF-16.
  std::string out;
  for (char c : aLatin1) {
    out += aBigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
  }
  return out;
}

constexpr const char* kLatin1Line = "150   a\xC9tudes\n";

TEST_F(TSubjectListTest, AusMARCFileEncodings) {
  const struct {
    const char* Name;
    std::string Bytes;
    const char* Heading;
  } cases[] = {
      {"utf-8", "150   a\xC3\x89tudes\n", "\xC3\x89tudes"},
      {"utf-8 with mark",
       "\xEF\xBB\xBF"
       "150   a\xC3\x89tudes\n",
       "\xC3\x89tudes"},
      {"utf-16le", "\xFF\xFE" + Utf16(kLatin1Line, false), "\xC3\x89tudes"},
      {"utf-16be", "\xFE\xFF" + Utf16(kLatin1Line, true), "\xC3\x89tudes"},
      {"invalid utf-8", "150   a\xC9tudes\n", "\xEF\xBF\xBDtudes"},
  };
  // Byte order marks select UTF-8 or UTF-16 in either byte order. Every case yields the same UTF-8
  // heading, except invalid UTF-8, whose lone byte is replaced by the UTF-8 replacement character.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto list = LoadAusMARC(c.Bytes);
    EXPECT_EQ(c.Heading, list->SubByID(0));
  }
}

TEST_F(TSubjectListTest, AusMARCImportLogsEveryTenThousandHeadings) {
  // The first progress line still reads 0 because the stray record has no heading; lines follow at
  // 10000 and 20000, then the closing count.
  std::string text = "001\n550   aStray\n";  // a record without a heading: still 0 headings
  for (int i = 0; i < 20000; ++i) text += "001\n150   aH" + std::to_string(i) + "\n";
  const auto list = LoadAusMARC(text);
  EXPECT_EQ(20000, list->Count());
  EXPECT_EQ((std::vector<std::string>{"Subject List : 0", "Subject List : 10000",
                                      "Subject List : 20000", "Subject List : 20000 records"}),
            ProgressLines());
}

TEST_F(TSubjectListTest, MissingAusMARCFileGivesAnEmptyList) {
  TSubjectList list("SCIS", zFs, zLog);
  list.AddSubject("stale");
  // A missing file clears the list and writes no progress at all.
  list.LoadFromAusMARC("/data/none.txt");
  EXPECT_EQ(0, list.Count());
  EXPECT_TRUE(ProgressLines().empty());
}

// ---- The lock ----

TEST(TReentrantRWLockTest, WriterMayTakeItAgainAndReadersWait) {
  TReentrantRWLock lock;
  std::atomic<bool> readerIn{false};
  {
    // The writer takes the lock twice and may then also read. Another thread's shared lock must
    // wait until all three are released.
    std::unique_lock outer(lock);
    std::unique_lock inner(lock);
    std::shared_lock read(lock);
    std::thread reader([&] {
      std::shared_lock other(lock);
      readerIn = true;
    });
    // The pause gives the reader time to try, so readerIn still being false shows that it waited.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(readerIn);
    read.unlock();
    inner.unlock();
    outer.unlock();
    reader.join();
  }
  EXPECT_TRUE(readerIn);
}

TEST_F(TSubjectListTest, ReadersHoldingTheLockSeeWholeLoads) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "001\n150   aH" + std::to_string(i) + "\n";
  zFs.AddFile("/data/auth.txt", text);
  TSubjectList list("SCIS", zFs, zLog);
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int i = 0; i < 5; ++i) list.LoadFromAusMARC("/data/auth.txt");
    done = true;
  });
  // Each load holds the write lock from start to end, so a reader under the shared lock sees
  // either no headings or all 2000, never a partial count.
  while (!done) {
    {
      std::shared_lock read(list.Lock());
      const int count = list.Count();
      EXPECT_TRUE(count == 0 || count == 2000) << count;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  loader.join();
}

}  // namespace
}  // namespace ov8
