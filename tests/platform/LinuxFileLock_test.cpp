/*
 * Checks that LockFileExclusive keeps a private lock file for a data file in the runtime folder,
 * not beside the data file. It checks that the lock keeps out other processes until they let go,
 * and that a link planted at the lock name is refused. A second fixture checks how
 * FindRuntimeFolder picks the fallback folder and how OpenRuntimeFolder refuses one that is a link
 * or belongs to another account. A helper process holds the lock across processes. Cases that need
 * another account fork a child that drops to it, and they are skipped unless run as root.
 */
#include "platform/linux/LinuxFileLock.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/Error.h"
#include "platform/linux/LinuxRuntimeFolder.h"
#include "platform/testing/HelperProcess.h"
#include "platform/testing/TempDir.h"
#include "tests/support/ScopedEnvironment.h"

namespace ov8::platform {
namespace {

using ov8::testing::ScopedEnvironment;

// Used as both the uid and the gid of the other account in setuid, setgid and chown.
constexpr uid_t kOtherUid = 65534;
// With a zero wait LockFileExclusive answers at once and returns nullptr while the lock is held.
constexpr std::chrono::milliseconds kNoWait{0};

// What a child process of another account gets from open(aPath, O_RDONLY): 0 or its errno.
int OpenAsAnotherAccount(const std::string& aPath) {
  // Only the child changes its identity, so the test process keeps its own.
  pid_t child = ::fork();
  if (child == 0) {
    // Groups go first, then the gid, then the uid, because once the uid is dropped the others can
    // no longer be changed. Exit 255 marks a failed switch, so it cannot be mistaken for an errno
    // such as EACCES.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0)
      ::_exit(255);
    // O_NONBLOCK keeps the open from waiting if the name is a pipe.
    int fd = ::open(aPath.c_str(), O_RDONLY | O_NONBLOCK);
    ::_exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal gives -1, which no errno equals.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets its own data and runtime folders. Members are built in declaration order, so
// zRuntime exists before zRuntimeDir points OV8_RUNTIME_DIR at it.
class LinuxFileLockTest : public ::testing::Test {
 protected:
  ov8::platform::TempDir zData;
  ov8::platform::TempDir zRuntime;
  ScopedEnvironment zRuntimeDir{"OV8_RUNTIME_DIR", zRuntime.Path()};
  // The fixture never creates the data file; its path only names the lock.
  std::string zFile = zData.Path() + "/OV8_Addin.ini";
};

TEST_F(LinuxFileLockTest, LockFileIsPrivateLivesInTheRuntimeFolderAndGoesWithTheLock) {
  {
    auto lock = LockFileExclusive(zFile, kNoWait);
    ASSERT_NE(nullptr, lock);
    const std::string lockFile = LockFilePath(zFile);
    EXPECT_EQ(zRuntime.Path(), std::filesystem::path(lockFile).parent_path().string());
    struct stat st {};
    ASSERT_EQ(0, ::lstat(lockFile.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The permission bits, including set-id and sticky bits, must be exactly 0600.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(::geteuid(), st.st_uid);
    // An empty data folder shows that nothing, a ".lock" file included, was made beside the data
    // file.
    EXPECT_TRUE(std::filesystem::is_empty(zData.Path()));
  }
  // Leaving the block destroys the lock, which must also remove its file.
  EXPECT_TRUE(std::filesystem::is_empty(zRuntime.Path()));
}

TEST_F(LinuxFileLockTest, LockHeldByAnotherProcessIsNotHadUntilItEnds) {
  // The helper reports "locked" once it holds the lock on the data file's path, so the checks
  // below run only while another process holds it.
  HelperProcess holder(OV8_FILE_LOCK_HELPER, {zFile});
  ASSERT_EQ("locked", holder.ReadLine());
  EXPECT_EQ(nullptr, LockFileExclusive(zFile, kNoWait));
  // A 100 ms wait must also time out, because the holder stays until its input is closed.
  EXPECT_EQ(nullptr, LockFileExclusive(zFile, std::chrono::milliseconds(100)));
  // Closing the helper's input lets it end, and it must exit with 0 before the lock is tried
  // again.
  holder.CloseInput();
  ASSERT_EQ(0, holder.Wait());
  EXPECT_NE(nullptr, LockFileExclusive(zFile, kNoWait));
}

TEST_F(LinuxFileLockTest, AWaiterGetsTheLockWhenItsHolderLetsGo) {
  HelperProcess holder(OV8_FILE_LOCK_HELPER, {zFile});
  ASSERT_EQ("locked", holder.ReadLine());
  // Input is closed right after the report, so the call below may start while the lock is still
  // held and has to wait. One minute bounds that wait.
  holder.CloseInput();
  EXPECT_NE(nullptr, LockFileExclusive(zFile, std::chrono::minutes(1)));
}

TEST_F(LinuxFileLockTest, LinkPlantedAtTheLockNameIsRefusedNotFollowed) {
  const std::string target = zData.Path() + "/precious";
  std::ofstream(target) << "precious";
  // The link points at a file in the data folder, so following it would open a file outside the
  // runtime folder.
  ASSERT_EQ(0, ::symlink(target.c_str(), LockFilePath(zFile).c_str()));
  // A refusal is a thrown EOV8Error, unlike a held lock, which gives nullptr.
  EXPECT_THROW(LockFileExclusive(zFile, kNoWait), EOV8Error);
  // 8 is the length of "precious", so the target's content is untouched.
  EXPECT_EQ(8u, std::filesystem::file_size(target));
}

TEST_F(LinuxFileLockTest, AnotherAccountCannotOpenTheLockFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process of another account";
  // Even with the folder open to all, the file itself admits its owner only.
  ASSERT_EQ(0, ::chmod(zRuntime.Path().c_str(), 0755));
  auto lock = LockFileExclusive(zFile, kNoWait);
  ASSERT_NE(nullptr, lock);
  // EACCES, rather than 255 or another errno, shows the child reached the file and was turned away
  // by its 0600 mode.
  EXPECT_EQ(EACCES, OpenAsAnotherAccount(LockFilePath(zFile)));
}

TEST_F(LinuxFileLockTest, RootGivesItsLockFileToTheOwnerOfTheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another account";
  // With the folder owned by kOtherUid, the lock file root creates must go to that account too and
  // still be 0600.
  ASSERT_EQ(0, ::chown(zRuntime.Path().c_str(), kOtherUid, kOtherUid));
  auto lock = LockFileExclusive(zFile, kNoWait);
  ASSERT_NE(nullptr, lock);
  struct stat st {};
  ASSERT_EQ(0, ::lstat(LockFilePath(zFile).c_str(), &st));
  EXPECT_EQ(kOtherUid, st.st_uid);
  EXPECT_EQ(0600u, st.st_mode & 07777);
}

TEST_F(LinuxFileLockTest, OldLockFileBesideTheFileGoesButALinkThereIsNotFollowed) {
  std::ofstream(zFile + ".lock") << "";
  // A regular ".lock" file beside the data file is removed and reported with true.
  EXPECT_TRUE(RemoveOldLockFile(zFile));
  EXPECT_FALSE(std::filesystem::exists(zFile + ".lock"));
  const std::string target = zData.Path() + "/precious";
  std::ofstream(target) << "precious";
  ASSERT_EQ(0, ::symlink(target.c_str(), (zFile + ".lock").c_str()));
  // A link at that name gives false and stays in place, and its target keeps all 8 bytes.
  EXPECT_FALSE(RemoveOldLockFile(zFile));
  EXPECT_TRUE(std::filesystem::is_symlink(zFile + ".lock"));
  EXPECT_EQ(8u, std::filesystem::file_size(target));
}

// The private runtime folder that the locks and the shared block share.
class RuntimeFolderTest : public ::testing::Test {
 protected:
  // The folder expected under zBase when neither variable names one: the folder name, a dash and
  // the effective uid, e.g. "<name>-1000" for uid 1000.
  std::string FallbackPath() const {
    return zBase.Path() + "/" + linux_support::kRuntimeFolderName + "-" +
           std::to_string(::geteuid());
  }
  // Returns the EOV8Error message from OpenRuntimeFolder, or "accepted" when it returns normally;
  // other exceptions pass through.
  std::string RefusalOf(const linux_support::RuntimeFolder& aFolder) {
    try {
      linux_support::OpenRuntimeFolder(aFolder, "test", true);
    } catch (const EOV8Error& e) {
      return e.what();
    }
    return "accepted";
  }

  ov8::platform::TempDir zBase;
  // Both variables are emptied so that FindRuntimeFolder falls back to a folder under zBase.
  ScopedEnvironment zNoRuntimeDir{"OV8_RUNTIME_DIR", ""};
  ScopedEnvironment zNoUserDir{"XDG_RUNTIME_DIR", ""};
};

TEST_F(RuntimeFolderTest, FallbackIsMadePrivateForThisAccount) {
  if (::geteuid() == 0) GTEST_SKIP() << "root's runtime folder is always /run's";
  auto folder = linux_support::FindRuntimeFolder(linux_support::kRuntimeFolderName, zBase.Path());
  EXPECT_EQ(FallbackPath(), folder.Path);
  EXPECT_EQ("accepted", RefusalOf(folder));
  struct stat st {};
  ASSERT_EQ(0, ::lstat(FallbackPath().c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The folder made for the account must be a real directory with mode exactly 0700.
  EXPECT_EQ(0700u, st.st_mode & 07777);
}

TEST_F(RuntimeFolderTest, FolderTakenBySomeoneElseIsRefusedWithThePathAndTheFix) {
  const linux_support::RuntimeFolder folder{FallbackPath(), true};
  std::filesystem::create_directory(zBase.Path() + "/elsewhere");
  // The fallback name is taken by a link to a directory, which must be refused rather than
  // followed.
  std::filesystem::create_directory_symlink(zBase.Path() + "/elsewhere", folder.Path);
  std::string message = RefusalOf(folder);
  EXPECT_NE(std::string::npos, message.find(folder.Path)) << message;
  // The message must name the blocked path and both variables that can choose another folder.
  EXPECT_NE(std::string::npos, message.find("XDG_RUNTIME_DIR")) << message;
  EXPECT_NE(std::string::npos, message.find("OV8_RUNTIME_DIR")) << message;
}

TEST_F(RuntimeFolderTest, FolderOfAnotherAccountIsRefusedWithThePathAndTheFix) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a folder of another account";
  // The user is 65533; the squatter, 65534, made the user's fallback folder first.
  constexpr uid_t kUser = 65533;
  // The base folder is opened to all so the child, running as kUser, can reach the planted folder.
  ASSERT_EQ(0, ::chmod(zBase.Path().c_str(), 0755));
  const std::string path =
      zBase.Path() + "/" + linux_support::kRuntimeFolderName + "-" + std::to_string(kUser);
  std::filesystem::create_directory(path);
  // The folder has the user's expected name but belongs to kOtherUid, with mode 0700.
  ASSERT_EQ(0, ::chown(path.c_str(), kOtherUid, kOtherUid));
  ASSERT_EQ(0, ::chmod(path.c_str(), 0700));
  pid_t child = ::fork();
  if (child == 0) {
    // The child switches to kUser, checks everything itself and reports through its exit code: 2
    // for a failed switch, 1 for a wrong path or message, 0 when all hold. gtest checks made in a
    // forked child would not reach the parent's results.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(2);
    auto folder = linux_support::FindRuntimeFolder(linux_support::kRuntimeFolderName, zBase.Path());
    const std::string message = RefusalOf(folder);
    const bool clear = folder.Path == path && message.find(path) != std::string::npos &&
                       message.find("another account") != std::string::npos &&
                       message.find("XDG_RUNTIME_DIR") != std::string::npos;
    ::_exit(clear ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal fails here instead of reading as success.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "the refusal did not name the folder, its owner and the fix";
}

}  // namespace
}  // namespace ov8::platform
