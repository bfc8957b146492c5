/*
 * Tests Linux shared blocks: a named block of kSharedBlockSize bytes, kept either as a file in the
 * folder named by OV8_RUNTIME_DIR or as a symbolic link there to a backing file. A helper program
 * creates and holds a block, prints "ready", and after its input is closed exits leaving no block
 * behind. When the helper is killed instead, the block stays stale, and Open must remove it and
 * report it absent. Root-only cases plant files or links owned by another uid; Create and Open
 * must refuse them with labelled ESystemErrors and leave the planted targets unchanged.
 */
#include "platform/linux/LinuxSharedBlocks.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/SystemError.h"
#include "platform/testing/HelperProcess.h"
#include "platform/testing/TempDir.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/SystemErrorLabel.h"

namespace ov8::platform {
namespace {

using ov8::testing::ScopedEnvironment;
using ov8::testing::SystemErrorLabel;

constexpr const char* kName = "OV8_ZTWLAPIservice";
// The uid given to planted files and links; kOtherUid - 1 gives a second, different owner.
constexpr uid_t kOtherUid = 65534;

class LinuxSharedBlocksTest : public ::testing::Test {
 protected:
  // Where the block file, or the link to its backing file, lies for kName.
  std::string NamePath() const { return zFolder.Path() + "/" + kName; }

  // Starts the helper that creates and holds the block; waits until it has.
  std::unique_ptr<HelperProcess> StartHolder(const std::string& aBackingFile = "") {
    // The helper gets the block name and, optionally, a backing file path. ReadLine waits for
    // "ready", so the block exists once this returns.
    std::vector<std::string> arguments{kName};
    if (!aBackingFile.empty()) arguments.push_back(aBackingFile);
    auto child = std::make_unique<HelperProcess>(OV8_SHARED_BLOCK_HELPER, arguments);
    EXPECT_EQ("ready", child->ReadLine());
    return child;
  }

  ov8::platform::TempDir zFolder;
  // zFolder is declared first, so its path exists when this member sets the variable from it.
  ScopedEnvironment zRuntime{"OV8_RUNTIME_DIR", zFolder.Path()};
  LinuxSharedBlocks zBlocks;
};

// What the block is and finds on Linux; its behaviour through the interface is tested on
// both systems (SharedBlocks_test).
TEST_F(LinuxSharedBlocksTest, BlockIsAFileOfItsOwnerOnly) {
  // Open must find the holder's block, and the file itself must be mode 0600 and exactly
  // kSharedBlockSize bytes long.
  auto holder = StartHolder();
  ASSERT_NE(nullptr, zBlocks.Open(kName));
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

// SIGKILL gives the holder no chance to clean up, so the file remains. Open then removes it and
// returns null, and Create can take the name again.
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

// With a backing file, the name is a symbolic link that resolves to that file. symlink_status is
// used at the end because exists() follows links and would miss a dangling one.
TEST_F(LinuxSharedBlocksTest, FileBackedBlockIsFoundThroughALinkAtItsName) {
  const std::string file = zFolder.Path() + "/aTYPE.1.pid";
  auto holder = StartHolder(file);
  EXPECT_TRUE(std::filesystem::is_symlink(NamePath()));
  EXPECT_EQ(std::filesystem::canonical(file), std::filesystem::canonical(NamePath()));
  holder->CloseInput();
  ASSERT_EQ(0, holder->Wait());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(NamePath())));
}

TEST_F(LinuxSharedBlocksTest, StaleFileBackedBlockIsRemovedOnOpen) {
  const std::string file = zFolder.Path() + "/run.pid";
  auto holder = StartHolder(file);
  ::kill(holder->Pid(), SIGKILL);
  holder->Wait();
  // The stale block is gone in both parts: the backing file and the link at the name.
  EXPECT_EQ(nullptr, zBlocks.Open(kName));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(NamePath())));
}

// Create must fail with "CreateFileMapping" rather than follow a link already lying at the name;
// the target keeps its 8 bytes.
TEST_F(LinuxSharedBlocksTest, CreateNeverWritesThroughAPlantedLink) {
  const std::string target = zFolder.Path() + "/victim";
  std::ofstream(target) << "precious";
  std::filesystem::create_symlink(target, NamePath());
  EXPECT_EQ("CreateFileMapping", SystemErrorLabel([&] { zBlocks.Create(kName, ""); }));
  EXPECT_EQ(8u, std::filesystem::file_size(target));
}

// Security reports the effective uid, that uid's account name and a non-empty group name.
TEST_F(LinuxSharedBlocksTest, SecurityNamesTheOwnerAndGroup) {
  auto block = zBlocks.Create(kName, "");
  SharedBlockSecurity security = block->Security();
  EXPECT_EQ(::geteuid(), security.OwnerId);
  EXPECT_EQ(::getpwuid(::geteuid())->pw_name, security.OwnerName);
  EXPECT_FALSE(security.GroupName.empty());
}

// A block-sized file at the name owned by another uid is refused by Open and, unlike a stale block
// of one's own, left in place.
TEST_F(LinuxSharedBlocksTest, BlockOfAnotherAccountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a file of another account";
  {
    std::ofstream planted(NamePath());
    planted << std::string(kSharedBlockSize, '\0');
  }
  ASSERT_EQ(0, ::chown(NamePath().c_str(), kOtherUid, kOtherUid));
  EXPECT_EQ("OpenFileMapping", SystemErrorLabel([&] { zBlocks.Open(kName); }));
  EXPECT_TRUE(std::filesystem::exists(NamePath()));
}

// The holder's backing file stays, but the link at the name is replaced by one that lchown gives,
// itself, to another uid.
TEST_F(LinuxSharedBlocksTest, LinkOfAnotherAccountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link of another account";
  const std::string target = zFolder.Path() + "/mine";
  auto holder = StartHolder(target);
  std::filesystem::remove(NamePath());
  std::filesystem::create_symlink(target, NamePath());
  ASSERT_EQ(0, ::lchown(NamePath().c_str(), kOtherUid, kOtherUid));
  EXPECT_EQ("OpenFileMapping", SystemErrorLabel([&] { zBlocks.Open(kName); }));
}

// Root's clean-up in the service's runtime folder: the service's account planted a link at
// the block's name to a file of someone else, of a block's size, that nobody locks.
TEST(LinuxSharedBlocksCleanUpTest, RootRemovesAStaleLinkButNeverTheFileItPointsTo) {
  // With OV8_RUNTIME_DIR empty, Open looks for the block in /run/<name>/<name>, prepared here. The
  // link belongs to one uid and points at a block-sized file of another. Open removes the link and
  // returns null, while the target keeps its size.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act in another account's runtime folder";
  const std::string name = "OV8test-" + std::to_string(::getpid());
  const std::string folder = "/run/" + name;
  ScopedEnvironment noRuntimeDir("OV8_RUNTIME_DIR", "");
  ov8::platform::TempDir elsewhere;
  const std::string victim = elsewhere.Path() + "/precious";
  std::ofstream(victim) << std::string(kSharedBlockSize, 'x');
  ASSERT_EQ(0, ::chown(victim.c_str(), kOtherUid - 1, kOtherUid - 1));
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
  ASSERT_EQ(0, ::chown(folder.c_str(), kOtherUid, kOtherUid));
  ASSERT_EQ(0, ::symlink(victim.c_str(), (folder + "/" + name).c_str()));
  ASSERT_EQ(0, ::lchown((folder + "/" + name).c_str(), kOtherUid, kOtherUid));
  LinuxSharedBlocks blocks;
  EXPECT_EQ(nullptr, blocks.Open(name));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder + "/" + name)));
  EXPECT_EQ(kSharedBlockSize, std::filesystem::file_size(victim));
  std::filesystem::remove_all(folder);
}

// Create with a backing file owned by another account fails with "CreateFile", leaves the file's 6
// bytes alone and puts no link at the name.
TEST_F(LinuxSharedBlocksTest, CreateNeverReplacesABackingFileOfAnotherAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a file of another account";
  const std::string file = zFolder.Path() + "/theirs.pid";
  std::ofstream(file) << "theirs";
  ASSERT_EQ(0, ::chown(file.c_str(), kOtherUid, kOtherUid));
  EXPECT_EQ("CreateFile", SystemErrorLabel([&] { zBlocks.Create(kName, file); }));
  EXPECT_EQ(6u, std::filesystem::file_size(file));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(NamePath())));
}

}  // namespace
}  // namespace ov8::platform
