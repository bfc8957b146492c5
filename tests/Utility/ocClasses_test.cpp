/*
 * Tests two lists that map keys to integer references: TIntegerList, keyed by integers, and
 * TStringRefList, keyed by texts compared ignoring case. It also tests the comma-text splitter
 * they read from. Adding a key already listed updates its reference in place, so each key appears
 * once, in insertion order. The tests check that lookups stay right after clears, merges, reads
 * from text and many additions.
 */
#include "Utility/ocClasses.h"

#include <gtest/gtest.h>

namespace ov8 {
namespace {

TEST(TIntegerListTest, AddOfListedValueUpdatesItsReference) {
  TIntegerList list;
  list.Add(5, 1);
  list.Add(5, 2);
  EXPECT_EQ(1, list.Count());
  // The second Add of 5 finds the value already listed and only replaces its reference.
  EXPECT_EQ(2, list.Ref(5));
  list.Add(7);
  // Add without a reference stores 0.
  EXPECT_EQ(0, list.Ref(7));
  EXPECT_TRUE(list.InList(7));
  EXPECT_FALSE(list.InList(8));
}

TEST(TIntegerListTest, MissingValueGivesDefaultRef) {
  TIntegerList list;
  list.Add(1, 10);
  // A value not in the list gives the default reference, which is -1 until changed.
  EXPECT_EQ(-1, list.Ref(7));
  list.SetDefaultRef(99);
  EXPECT_EQ(99, list.Ref(7));
}

TEST(TIntegerListTest, ValOutOfRangeGivesZero) {
  TIntegerList list;
  list.Add(4);
  list.Add(9);
  list.Add(3);
  EXPECT_EQ(9, list.Val(1));
  // Val takes a position; past the end or negative, it gives 0.
  EXPECT_EQ(0, list.Val(3));
  EXPECT_EQ(0, list.Val(-1));
}

TEST(TIntegerListTest, TextFormsKeepInsertionOrder) {
  TIntegerList list;
  list.Add(4, 0);
  list.Add(9, 2);
  list.Add(4, 5);
  EXPECT_EQ("4,9", list.CommaText());
  // 4 keeps its first position, though its reference was later updated to 5.
  EXPECT_EQ("4=5,9=2", list.ValueList());
  EXPECT_EQ("", TIntegerList().CommaText());
}

TEST(TIntegerListTest, SettingCommaTextSkipsItemsThatAreNotIntegers) {
  const struct {
    const char* Text;
    const char* Expected;
  } cases[] = {
      {"1, 2,x,,3", "1,2,3"},      {"", ""},           {" 7 ", "7"},
      {"$1F,0x10,-4", "31,16,-4"}, {"1,1,2,1", "1,2"}, {"\"5\",6", "5,6"},
      {"99999999999,8", "8"},
  };
  // Each case starts from a list holding 100, which setting the comma text replaces. Items are
  // trimmed, and empty or non-integer items are skipped, as is 99999999999, which is too big for
  // an int. "$1F" and "0x10" read as hexadecimal 31 and 16, a quoted "5" still counts, and repeats
  // collapse to one entry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TIntegerList list;
    list.Add(100);
    list.SetCommaText(c.Text);
    EXPECT_EQ(c.Expected, list.CommaText());
    // Values read from comma text get reference 0.
    for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(0, list.Ref(list.Val(i)));
  }
}

TEST(TIntegerListTest, SettingValueListAddsPairsLastReferenceWinning) {
  TIntegerList list;
  // "x=1", "5=y" and "6" have no readable pair and are skipped; the later "4=7" updates 4 in its
  // first place.
  list.SetValueList("4=0,9=2, x=1,5=y,4=7,6");
  EXPECT_EQ("4=7,9=2", list.ValueList());
}

TEST(TIntegerListTest, MergeAddsEntriesInOrder) {
  TIntegerList a;
  a.Add(1, 1);
  a.Add(2, 2);
  TIntegerList b;
  b.Add(2, 20);
  b.Add(3, 30);
  // Merging b updates the shared value 2 to b's reference 20 and appends 3.
  a.Merge(b);
  EXPECT_EQ("1=1,2=20,3=30", a.ValueList());
  // Merging a list into itself changes nothing and must not loop or duplicate while it adds.
  a.Merge(a);
  EXPECT_EQ("1=1,2=20,3=30", a.ValueList());
}

TEST(TIntegerListTest, ClearEmptiesTheIndexToo) {
  TIntegerList list;
  list.Add(1, 1);
  // Clear also empties the lookup index, so 1 is no longer found and can be added afresh.
  list.Clear();
  EXPECT_EQ(0, list.Count());
  EXPECT_FALSE(list.InList(1));
  list.Add(1, 2);
  EXPECT_EQ("1=2", list.ValueList());
}

TEST(TStringRefListTest, EqualIgnoringCaseKeepsFirstSpelling) {
  TStringRefList list;
  list.Add("History", 1);
  // Differences in letter case only, in the accented letters too, count as the same entry: the
  // first spelling stays and the reference becomes the last one given.
  list.Add("HISTORY", 2);
  list.Add("\xC3\x89t\xC3\xA9", 3);  // Été
  list.Add("\xC3\xA9T\xC3\x89", 4);  // éTÉ
  EXPECT_EQ(2, list.Count());
  EXPECT_EQ("History", list.Val(0));
  EXPECT_EQ(2, list.Ref("history"));
  EXPECT_EQ(4, list.Ref("\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(-1, list.Ref("Histories"));
  EXPECT_EQ("", list.Val(2));
}

TEST(TStringRefListTest, SettingCommaTextMergesEqualTexts) {
  const struct {
    const char* Text;
    const char* Expected;
  } cases[] = {
      {"art,ART", "\"art\""},
      {"\"a b\", c ,,\"\"", "\"a b\",\"c\""},
      {"\"say \"\"hi\"\"\",x", "\"say \"\"hi\"\"\",\"x\""},
      {"one two", "\"one\",\"two\""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TStringRefList list;
    list.SetDefaultRef(5);
    // The default reference is set first because texts read from comma text take it. "art,ART"
    // merges into one entry, a blank outside quotes splits "one two" in two, and empty items and
    // "" are dropped. The output quotes every item and doubles any inner quotes.
    list.SetCommaText(c.Text);
    EXPECT_EQ(c.Expected, list.CommaText());
    for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(5, list.Ref(list.Val(i)));
  }
}

TEST(TStringRefListTest, CommaTextListsEachEntryOnceInOrder) {
  TStringRefList list;
  list.Add("b", 1);
  list.Add("a", 2);
  list.Add("c", 3);
  // CommaText keeps insertion order rather than sorting.
  EXPECT_EQ("\"b\",\"a\",\"c\"", list.CommaText());
  EXPECT_EQ("\"b\"=1,\"a\"=2,\"c\"=3", list.ValueList());
}

TEST(TStringRefListTest, ValueListReadsBackWhatItWrites) {
  TStringRefList list;
  list.Add("Rock \"n\" roll", 3);
  list.Add("a=b", -2);
  list.Add("plain", 0);
  TStringRefList back;
  // Quotes and '=' inside a text must survive the round trip, as must negative references.
  back.SetValueList(list.ValueList());
  EXPECT_EQ(list.ValueList(), back.ValueList());
}

TEST(TStringRefListTest, SettingValueListSkipsBadItems) {
  TStringRefList list;
  // "music=x" has no integer reference, "=3" and "  =4" have no text, and "noref" has no '='; all
  // of these are skipped. "\"Art\"=2" updates "art" under its first spelling, and "$10" is
  // hexadecimal 16.
  list.SetValueList("art=1,music=x,=3,  =4,noref,\"Art\"=2,dance=$10");
  EXPECT_EQ("\"art\"=2,\"dance\"=16", list.ValueList());
}

TEST(TStringRefListTest, LargeListsStayConsistent) {
  TStringRefList list;
  TIntegerList ints;
  constexpr int kCount = 100'000;
  // 100,000 entries make the lookup index grow many times. Checking every 997th entry by an
  // upper-case key shows the index stayed in step with the positions.
  for (int i = 0; i < kCount; ++i) {
    list.Add("Heading " + std::to_string(i), i);
    ints.Add(i * 7, i);
  }
  for (int i = 0; i < kCount; i += 997) {
    EXPECT_EQ(i, list.Ref("HEADING " + std::to_string(i)));
    EXPECT_EQ(i, ints.Ref(i * 7));
    EXPECT_EQ("Heading " + std::to_string(i), list.Val(i));
  }
  EXPECT_EQ(kCount, list.Count());
}

TEST(SplitCommaTextTest, FollowsCommaTextRules) {
  const struct {
    const char* Text;
    std::vector<std::string> Items;
  } cases[] = {
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {" a  b ", {"a", "b"}},
      {"\"a, b\",c", {"a, b", "c"}},
      {"\"unterminated", {"unterminated"}},
      {"\"a\"b", {"a", "b"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<std::string> items;
    // Empty items are kept, both between two commas and after a trailing comma, and a blank
    // outside quotes separates items. Quotes protect commas, an unclosed quote runs to the end,
    // and a closing quote ends its item, so "b" starts another. Empty text gives no items.
    for (const TCommaItem& item : SplitCommaText(c.Text)) items.push_back(item.Text);
    EXPECT_EQ(c.Items, items);
  }
}

}  // namespace
}  // namespace ov8
