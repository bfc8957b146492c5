#include "platform/linux/LinuxSharedBlocks.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "platform/SystemError.h"
#include "platform/testing/HelperProcess.h"
#include "tests/support/ScopedEnvironment.h"

namespace ov8::platform {
namespace {

using ov8::testing::ScopedEnvironment;
using ov8::testing::TemporaryFolder;

constexpr const char* kName = "OV8_ZTWLAPIservice";
constexpr uid_t kOtherUid = 65534;

std::uint32_t RecordedPid(const SharedBlock& aBlock) {
  std::array<std::uint8_t, 4> bytes{};
  aBlock.Read(4, bytes);
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

template <typename F>
std::string LabelOf(F aCall) {
  try {
    aCall();
  } catch (const ESystemError& e) {
    return e.Label();
  }
  return "(nothing raised)";
}

class LinuxSharedBlocksTest : public ::testing::Test {
 protected:
  std::string NamePath() const { return zFolder.Path() + "/" + kName; }

  // Starts the helper that creates and holds the block; waits until it has.
  std::unique_ptr<HelperProcess> StartHolder(const std::string& aBackingFile = "") {
    std::vector<std::string> arguments{kName};
    if (!aBackingFile.empty()) arguments.push_back(aBackingFile);
    auto child = std::make_unique<HelperProcess>(OV8_SHARED_BLOCK_HELPER, arguments);
    EXPECT_EQ("ready", child->ReadLine());
    return child;
  }

  TemporaryFolder zFolder;
  ScopedEnvironment zRuntime{"OV8_RUNTIME_DIR", zFolder.Path()};
  LinuxSharedBlocks zBlocks;
};

TEST_F(LinuxSharedBlocksTest, NoBlockMeansNoInstance) { EXPECT_EQ(nullptr, zBlocks.Open(kName)); }

TEST_F(LinuxSharedBlocksTest, AnotherProcessFindsTheBlockAndItsLockHolder) {
  auto holder = StartHolder();
  auto block = zBlocks.Open(kName);
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(static_cast<std::uint32_t>(holder->Pid()), RecordedPid(*block));
  EXPECT_EQ(static_cast<std::uint32_t>(holder->Pid()), block->LockHolder());
  struct stat st {};
  ASSERT_EQ(0, ::lstat(NamePath().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(static_cast<off_t>(kSharedBlockSize), st.st_size);
}

TEST_F(LinuxSharedBlocksTest, BlockIsRemovedWhenItsCreatorEnds) {
  auto holder = StartHolder();
  holder->CloseInput();
  ASSERT_EQ(0, holder->Wait());
  EXPECT_FALSE(std::filesystem::exists(NamePath()));
  EXPECT_EQ(nullptr, zBlocks.Open(kName));
}

TEST_F(LinuxSharedBlocksTest, StaleBlockOfAKilledCreatorIsRemovedOnOpen) {
  auto holder = StartHolder();
  ::kill(holder->Pid(), SIGKILL);
  holder->Wait();
  ASSERT_TRUE(std::filesystem::exists(NamePath()));
  EXPECT_EQ(nullptr, zBlocks.Open(kName));
  EXPECT_FALSE(std::filesystem::exists(NamePath()));
  // The name is free again for a new instance.
  EXPECT_NE(nullptr, zBlocks.Create(kName, ""));
}

TEST_F(LinuxSharedBlocksTest, SecondCreateWhileAnInstanceRunsFails) {
  auto holder = StartHolder();
  EXPECT_EQ("CreateFileMapping", LabelOf([&] { zBlocks.Create(kName, ""); }));
}

TEST_F(LinuxSharedBlocksTest, TheCreatingProcessSeesItsOwnBlockAsRunning) {
  auto created = zBlocks.Create(kName, "");
  auto opened = zBlocks.Open(kName);
  ASSERT_NE(nullptr, opened);
  std::array<std::uint8_t, 2> request{1, 1};
  opened->Write(0, request);
  std::array<std::uint8_t, 2> seen{};
  created->Read(0, seen);
  EXPECT_EQ(request, seen);
  EXPECT_EQ(static_cast<std::uint32_t>(::getpid()), opened->LockHolder());
  opened.reset();
  // Closing an opened block leaves the creator's lock in place.
  EXPECT_NE(nullptr, zBlocks.Open(kName));
}

TEST_F(LinuxSharedBlocksTest, AccessOutsideTheBlockIsRefused) {
  auto block = zBlocks.Create(kName, "");
  std::array<std::uint8_t, 4> bytes{};
  EXPECT_THROW(block->Read(kSharedBlockSize - 3, bytes), EOV8Error);
  EXPECT_THROW(block->Write(kSharedBlockSize + 1, std::span<const std::uint8_t>()), EOV8Error);
  EXPECT_NO_THROW(block->Read(kSharedBlockSize - 4, bytes));
}

TEST_F(LinuxSharedBlocksTest, KillEndsOnlyTheProcessThatHoldsTheLock) {
  auto holder = StartHolder();
  auto block = zBlocks.Open(kName);
  ASSERT_NE(nullptr, block);
  // A recorded id that is not the lock holder (here: this test) is never signalled.
  EXPECT_EQ("OpenProcess", LabelOf([&] { block->TerminateHolder(::getpid()); }));
  EXPECT_EQ(-1, holder->Wait(std::chrono::milliseconds(50)));
  block->TerminateHolder(holder->Pid());
  int status = holder->Wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGKILL, WTERMSIG(status));
  block.reset();
  EXPECT_EQ(nullptr, zBlocks.Open(kName));
}

TEST_F(LinuxSharedBlocksTest, FileBackedBlockIsFoundByNameAndRemovedAtTheEnd) {
  const std::string file = zFolder.Path() + "/aTYPE.1.pid";
  std::ofstream(file) << "an older file of that name";
  auto holder = StartHolder(file);
  EXPECT_EQ(static_cast<std::uintmax_t>(kSharedBlockSize), std::filesystem::file_size(file));
  EXPECT_TRUE(std::filesystem::is_symlink(NamePath()));
  auto block = zBlocks.Open(kName);
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(static_cast<std::uint32_t>(holder->Pid()), RecordedPid(*block));
  // The bytes are the file's.
  std::ifstream content(file, std::ios::binary);
  std::array<char, 8> head{};
  content.read(head.data(), head.size());
  EXPECT_EQ(static_cast<std::uint8_t>(head[4]), static_cast<std::uint8_t>(holder->Pid()));
  block.reset();
  holder->CloseInput();
  ASSERT_EQ(0, holder->Wait());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(NamePath())));
}

TEST_F(LinuxSharedBlocksTest, StaleFileBackedBlockIsRemovedOnOpen) {
  const std::string file = zFolder.Path() + "/run.pid";
  auto holder = StartHolder(file);
  ::kill(holder->Pid(), SIGKILL);
  holder->Wait();
  EXPECT_EQ(nullptr, zBlocks.Open(kName));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(NamePath())));
}

TEST_F(LinuxSharedBlocksTest, CreateNeverWritesThroughAPlantedLink) {
  const std::string target = zFolder.Path() + "/victim";
  std::ofstream(target) << "precious";
  std::filesystem::create_symlink(target, NamePath());
  EXPECT_EQ("CreateFileMapping", LabelOf([&] { zBlocks.Create(kName, ""); }));
  EXPECT_EQ(8u, std::filesystem::file_size(target));
}

TEST_F(LinuxSharedBlocksTest, SecurityNamesTheOwnerAndGroup) {
  auto block = zBlocks.Create(kName, "");
  SharedBlockSecurity security = block->Security();
  EXPECT_EQ(::geteuid(), security.OwnerId);
  EXPECT_EQ(::getpwuid(::geteuid())->pw_name, security.OwnerName);
  EXPECT_FALSE(security.GroupName.empty());
}

TEST_F(LinuxSharedBlocksTest, BlockOfAnotherAccountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a file of another account";
  {
    std::ofstream planted(NamePath());
    planted << std::string(kSharedBlockSize, '\0');
  }
  ASSERT_EQ(0, ::chown(NamePath().c_str(), kOtherUid, kOtherUid));
  EXPECT_EQ("OpenFileMapping", LabelOf([&] { zBlocks.Open(kName); }));
  EXPECT_TRUE(std::filesystem::exists(NamePath()));
}

TEST_F(LinuxSharedBlocksTest, LinkOfAnotherAccountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link of another account";
  const std::string target = zFolder.Path() + "/mine";
  auto holder = StartHolder(target);
  std::filesystem::remove(NamePath());
  std::filesystem::create_symlink(target, NamePath());
  ASSERT_EQ(0, ::lchown(NamePath().c_str(), kOtherUid, kOtherUid));
  EXPECT_EQ("OpenFileMapping", LabelOf([&] { zBlocks.Open(kName); }));
}

}  // namespace
}  // namespace ov8::platform
