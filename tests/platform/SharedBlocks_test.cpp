// The running system's own shared blocks (Linux or Windows) between two processes: a helper
// creates and holds the block, this test opens it as a control command would.
#include "platform/SharedBlock.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#endif

#include <array>
#include <filesystem>
#include <fstream>

#include "platform/Env.h"
#include "platform/SystemError.h"
#include "platform/SystemInfo.h"
#include "platform/testing/HelperProcess.h"
#include "platform/testing/TempDir.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/SystemErrorLabel.h"

namespace ov8::platform {
namespace {

using ov8::testing::ScopedEnvironment;
using ov8::testing::SystemErrorLabel;

std::uint32_t RecordedPid(const SharedBlock& aBlock) {
  std::array<std::uint8_t, 4> bytes{};
  aBlock.Read(4, bytes);
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

class SharedBlocksTest : public ::testing::Test {
 protected:
  // Starts the helper that creates and holds the block; waits until it has.
  std::unique_ptr<HelperProcess> StartHolder(const std::string& aBackingFile = "") {
    std::vector<std::string> arguments{zName};
    if (!aBackingFile.empty()) arguments.push_back(aBackingFile);
    auto child = std::make_unique<HelperProcess>(OV8_SHARED_BLOCK_HELPER, arguments);
    EXPECT_EQ("ready", child->ReadLine(std::chrono::seconds(60)));
    return child;
  }

  static std::uint32_t PidOf(const HelperProcess& aChild) {
    return static_cast<std::uint32_t>(aChild.Pid());
  }

  TempDir zFolder;
  // Linux keeps the blocks in this folder; Windows names are machine-wide, so each test
  // process takes a name of its own.
  ScopedEnvironment zRuntime{"OV8_RUNTIME_DIR", zFolder.Path()};
  SharedBlocks& zBlocks = Env::Default().GetSharedBlocks();
  const std::string zName =
      "OV8_block_test_" + std::to_string(Env::Default().GetSystemInfo().ProcessId());
};

TEST_F(SharedBlocksTest, NoBlockMeansNoInstance) { EXPECT_EQ(nullptr, zBlocks.Open(zName)); }

TEST_F(SharedBlocksTest, AnotherProcessFindsTheBlockItsBytesAndItsLockHolder) {
  auto holder = StartHolder();
  auto block = zBlocks.Open(zName);
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(PidOf(*holder), RecordedPid(*block));
  EXPECT_EQ(PidOf(*holder), block->LockHolder());
  // Bytes written by the opener reach every other opener.
  std::array<std::uint8_t, 2> request{1, 1};
  block->Write(0, request);
  std::array<std::uint8_t, 2> seen{};
  zBlocks.Open(zName)->Read(0, seen);
  EXPECT_EQ(request, seen);
}

TEST_F(SharedBlocksTest, NoInstanceOnceItsCreatorHasEnded) {
  auto holder = StartHolder();
  holder->CloseInput();
  ASSERT_EQ(0, holder->Wait(std::chrono::seconds(60)));
  EXPECT_EQ(nullptr, zBlocks.Open(zName));
}

TEST_F(SharedBlocksTest, KilledCreatorLeavesNoInstanceEvenWhileAnotherHasTheBlockOpen) {
  auto holder = StartHolder();
  auto opened = zBlocks.Open(zName);
  ASSERT_NE(nullptr, opened);
  holder->Kill();
  ASSERT_NE(-1, holder->Wait(std::chrono::seconds(60)));
  EXPECT_EQ(std::nullopt, opened->LockHolder());
  EXPECT_EQ(nullptr, zBlocks.Open(zName));
  opened.reset();
  // The name is free again for a new instance.
  EXPECT_NE(nullptr, zBlocks.Create(zName, ""));
}

TEST_F(SharedBlocksTest, SecondCreateWhileAnInstanceRunsFails) {
  auto holder = StartHolder();
  EXPECT_EQ("CreateFileMapping", SystemErrorLabel([&] { zBlocks.Create(zName, ""); }));
  // The running instance is untouched.
  EXPECT_EQ(PidOf(*holder), zBlocks.Open(zName)->LockHolder());
}

TEST_F(SharedBlocksTest, TheCreatingProcessSeesItsOwnBlockAsRunning) {
  auto created = zBlocks.Create(zName, "");
  auto opened = zBlocks.Open(zName);
  ASSERT_NE(nullptr, opened);
  std::array<std::uint8_t, 2> request{1, 1};
  opened->Write(0, request);
  std::array<std::uint8_t, 2> seen{};
  created->Read(0, seen);
  EXPECT_EQ(request, seen);
  EXPECT_EQ(Env::Default().GetSystemInfo().ProcessId(), static_cast<int>(*opened->LockHolder()));
  opened.reset();
  // Closing an opened block leaves the creator's lock in place.
  EXPECT_NE(nullptr, zBlocks.Open(zName));
}

TEST_F(SharedBlocksTest, AccessOutsideTheBlockIsRefused) {
  auto block = zBlocks.Create(zName, "");
  std::array<std::uint8_t, 4> bytes{};
  EXPECT_THROW(block->Read(kSharedBlockSize - 3, bytes), EOV8Error);
  EXPECT_THROW(block->Write(kSharedBlockSize + 1, std::span<const std::uint8_t>()), EOV8Error);
  EXPECT_NO_THROW(block->Read(kSharedBlockSize - 4, bytes));
}

TEST_F(SharedBlocksTest, KillEndsOnlyTheProcessThatHoldsTheLock) {
  auto holder = StartHolder();
  auto block = zBlocks.Open(zName);
  ASSERT_NE(nullptr, block);
  // A recorded id that is not the lock holder (here: this test) is never ended.
  const auto self = static_cast<std::uint32_t>(Env::Default().GetSystemInfo().ProcessId());
  EXPECT_EQ("OpenProcess", SystemErrorLabel([&] { block->TerminateHolder(self); }));
  EXPECT_EQ(-1, holder->Wait(std::chrono::milliseconds(50)));
  block->TerminateHolder(PidOf(*holder));
  const int status = holder->Wait(std::chrono::seconds(60));
  ASSERT_NE(-1, status);
#ifdef _WIN32
  EXPECT_EQ(0, status) << "the exit code the control command gives";
#else
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGKILL, WTERMSIG(status));
#endif
  block.reset();
  EXPECT_EQ(nullptr, zBlocks.Open(zName));
}

TEST_F(SharedBlocksTest, FileBackedBlockIsFoundByNameHoldsTheBytesAndGoesAtTheEnd) {
  const std::string file = zFolder / "aTYPE.1.pid";
  std::ofstream(file) << "an older file of that name";
  auto holder = StartHolder(file);
  EXPECT_EQ(static_cast<std::uintmax_t>(kSharedBlockSize), std::filesystem::file_size(file));
  auto block = zBlocks.Open(zName);
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(PidOf(*holder), RecordedPid(*block));
  // The bytes are the file's.
  std::string content = Env::Default().GetFileSystem().ReadFile(file).value();
  ASSERT_EQ(kSharedBlockSize, content.size());
  EXPECT_EQ(static_cast<std::uint8_t>(content[4]), static_cast<std::uint8_t>(PidOf(*holder)));
  block.reset();
  holder->CloseInput();
  ASSERT_EQ(0, holder->Wait(std::chrono::seconds(60)));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(nullptr, zBlocks.Open(zName));
}

}  // namespace
}  // namespace ov8::platform
