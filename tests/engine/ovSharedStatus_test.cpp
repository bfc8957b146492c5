/*
 * Checks how TSharedStatus is laid out as bytes and how its status text is stored as UTF-16. The
 * first test shows the flag bytes at the front, the process id stored low byte first, and a round
 * trip through EncodeSharedStatus and DecodeSharedStatus. The other tests cover SetText's cutting
 * and replacement rules, Text() reading every slot when none is zero, and a status-text write to a
 * block on fake shared blocks.
 */
#include "engine/ovSharedStatus.h"

#include <gtest/gtest.h>

#include "platform/testing/FakeSharedBlocks.h"

namespace ov8 {
namespace {

TEST(TSharedStatusTest, RecordLiesInTheBlockFieldByField) {
  TSharedStatus status;
  status.StopFlag = 1;
  status.PauseFlag = 1;
  status.ResetCount = 7;
  status.ProcessId = 0x01020304;
  status.SetText("Ab");
  const auto bytes = EncodeSharedStatus(status);
  ASSERT_EQ(2060u, bytes.size());
  EXPECT_EQ(1, bytes[0]);
  EXPECT_EQ(1, bytes[1]);
  EXPECT_EQ(7, bytes[2]);
  EXPECT_EQ(0, bytes[3]);
  EXPECT_EQ((std::array<std::uint8_t, 4>{4, 3, 2, 1}),
            (std::array<std::uint8_t, 4>{bytes[4], bytes[5], bytes[6], bytes[7]}));
  // Each UTF-16 unit is stored low byte first, so "Ab" becomes 'A',0,'b',0, followed by a zero
  // unit that ends the text.
  EXPECT_EQ((std::array<std::uint8_t, 6>{'A', 0, 'b', 0, 0, 0}),
            (std::array<std::uint8_t, 6>{bytes[8], bytes[9], bytes[10], bytes[11], bytes[12],
                                         bytes[13]}));
  const TSharedStatus back = DecodeSharedStatus(bytes);
  EXPECT_EQ(0x01020304u, back.ProcessId);
  EXPECT_EQ("Ab", back.Text());
}

TEST(TSharedStatusTest, StatusTextIsKeptAsUtf16AndCutAt1024Units) {
  const std::string emoji = "\xF0\x9F\x93\x9A";  // U+1F4DA, two UTF-16 units
  struct Case {
    std::string Input;
    std::string Expected;
    std::size_t Units;
  };
  // Units is where SetText must place the ending zero; for example, "Bücher" takes 6 units, and a
  // stray 0xFF byte becomes one U+FFFD unit.
  const Case cases[] = {
      {"", "", 0},
      {"Ready", "Ready", 5},
      {"B\xC3\xBC"
       "cher",
       "B\xC3\xBC"
       "cher",
       6},
      {emoji, emoji, 2},
      {std::string(1100, 'x'), std::string(1024, 'x'), 1024},
      // The pair would need units 1024 and 1025: left out whole, not split.
      {std::string(1023, 'x') + emoji, std::string(1023, 'x'), 1023},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       3},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},  // overlong zero: no early end
  };
  for (const Case& c : cases) {
    TSharedStatus status;
    // Filling with 'z' first proves that SetText writes both zeros itself rather than finding them
    // already there.
    status.StatusText.fill(u'z');
    status.SetText(c.Input);
    EXPECT_EQ(c.Expected, status.Text()) << "input of " << c.Input.size() << " bytes";
    EXPECT_EQ(0, status.StatusText[c.Units]) << "input of " << c.Input.size() << " bytes";
    // The slot at kStatusTextMax is zero whatever the input's length.
    EXPECT_EQ(0, status.StatusText[kStatusTextMax]);
  }
}

TEST(TSharedStatusTest, TextWithoutZeroReadsAll1025Units) {
  TSharedStatus status;
  status.StatusText.fill(u'q');
  // With no zero anywhere, Text() stops only at the array's end, at unit 1025.
  EXPECT_EQ(std::string(1025, 'q'), status.Text());
}

TEST(TSharedStatusBlockTest, StatusTextWriteLeavesTheRequestsAlone) {
  platform::FakeSharedBlocks blocks;
  auto created = blocks.Create(kServiceName, "");
  TSharedStatusBlock block(blocks.Open(kServiceName));
  // By the layout in the first test, offset 0 is StopFlag and offset 2 is ResetCount.
  block.WriteByte(0, 1);
  block.WriteByte(2, 9);
  TSharedStatus local;
  local.SetText("Ready");
  block.WriteStatusText(local);
  const TSharedStatus shared = block.Read();
  EXPECT_EQ(1, shared.StopFlag);
  EXPECT_EQ(9, shared.ResetCount);
  EXPECT_EQ("Ready", shared.Text());
}

}  // namespace
}  // namespace ov8
