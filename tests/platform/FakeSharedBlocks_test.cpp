/*
 * Tests the fake named shared blocks. Create registers a block with a backing file, and Open
 * returns handles that write into the same bytes. A block disappears when its creator's handle is
 * released or its holder is dropped. Terminating works only for the recorded holder, and the
 * failure switches raise on one call only.
 */
#include "platform/testing/FakeSharedBlocks.h"

#include <gtest/gtest.h>

namespace ov8::platform {
namespace {

// The block name used throughout; only its sameness across calls matters.
constexpr const char* kName = "OV8_ZTWLAPIservice";

TEST(FakeSharedBlocksTest, OpenedAndCreatedHandlesShareTheBytesUntilTheCreatorEnds) {
  FakeSharedBlocks blocks;
  auto created = blocks.Create(kName, "run.pid");
  EXPECT_EQ("run.pid", blocks.BackingFile(kName));
  auto opened = blocks.Open(kName);
  ASSERT_NE(nullptr, opened);
  std::array<std::uint8_t, 1> stop{1};
  opened->Write(0, stop);
  EXPECT_EQ(1, blocks.Bytes(kName)[0]);
  EXPECT_EQ(4242u, opened->LockHolder());
  // Releasing the creating handle ends the block, even while the opened handle still exists.
  created.reset();
  EXPECT_EQ(nullptr, blocks.Open(kName));
}

TEST(FakeSharedBlocksTest, BlockOfADeadHolderIsStale) {
  FakeSharedBlocks blocks;
  blocks.PlantInstance(kName, 77);
  // A planted block whose holder is gone counts as stale: it cannot be opened and no longer
  // exists.
  blocks.DropHolder(kName);
  EXPECT_EQ(nullptr, blocks.Open(kName));
  EXPECT_FALSE(blocks.Exists(kName));
}

TEST(FakeSharedBlocksTest, TerminateEndsOnlyTheHolder) {
  FakeSharedBlocks blocks;
  blocks.PlantInstance(kName, 77);
  auto block = blocks.Open(kName);
  // Terminating with any other id than the holder's (77) raises, and nothing is recorded.
  EXPECT_THROW(block->TerminateHolder(78), ESystemError);
  block->TerminateHolder(77);
  EXPECT_EQ(std::vector<std::uint32_t>{77}, blocks.Terminated());
  EXPECT_EQ(nullptr, blocks.Open(kName));
}

// Each failure switch applies to the next call only; the call after it behaves normally.
TEST(FakeSharedBlocksTest, FailureSwitchesRaiseOnce) {
  FakeSharedBlocks blocks;
  blocks.FailNextOpen(ESystemError("OpenFileMapping", "Access is denied."));
  EXPECT_THROW(blocks.Open(kName), ESystemError);
  EXPECT_EQ(nullptr, blocks.Open(kName));
  blocks.FailNextCreate(ESystemError("CreateFile", "Access is denied."));
  EXPECT_THROW(blocks.Create(kName, ""), ESystemError);
  EXPECT_NE(nullptr, blocks.Create(kName, ""));
}

}  // namespace
}  // namespace ov8::platform
