// The running system's own file system backend (Linux or Windows), through the interface.
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/testing/FakeFileSystem.h"
#include "platform/testing/TempDir.h"
#include "platform/testing/TestEnv.h"

namespace ov8::platform {
namespace {

// The file system is whatever the default environment holds, and a new temporary folder serves
// each test.
class FileSystemTest : public ::testing::Test {
 protected:
  FileSystem* zFs = &Env::Default().GetFileSystem();
  TempDir zDir;
};

TEST_F(FileSystemTest, ReplaceFileCreatesThenReplacesWholeContent) {
  std::string path = zDir / "a.ini";
  // The content is written and read back byte for byte, line ends included.
  zFs->ReplaceFile(path, "first\r\n");
  EXPECT_EQ("first\r\n", zFs->ReadFile(path).value());
  zFs->ReplaceFile(path, "x");
  EXPECT_EQ("x", zFs->ReadFile(path).value());
}

// Two replacements must leave exactly one entry, so no temporary file from the replacement stays
// behind.
TEST_F(FileSystemTest, ReplaceFileLeavesNoTemporaryFileBehind) {
  zFs->ReplaceFile(zDir / "a.log", "one");
  zFs->ReplaceFile(zDir / "a.log", "two");
  auto entries = zFs->ListDirectory(zDir.Path());
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("a.log", entries[0].Name);
}

TEST_F(FileSystemTest, ReplaceFileInMissingFolderRaisesWithPathAndReason) {
  std::string path = zDir / "missing/a.ini";
  try {
    zFs->ReplaceFile(path, "x");
    FAIL() << "no error raised";
  } catch (const EOV8Error& e) {
    std::string message = e.what();
    EXPECT_NE(std::string::npos, message.find(path)) << message;
#ifdef _WIN32
    // On Windows, the message must go on after "path: " (two more characters), so a reason follows
    // the path.
    EXPECT_GT(message.size(), message.find(path + ": ") + path.size() + 2) << message;
#else
    EXPECT_NE(std::string::npos, message.find("No such file or directory")) << message;
#endif
  }
  // A failed write leaves nothing in the folder.
  EXPECT_TRUE(zFs->ListDirectory(zDir.Path()).empty());
}

TEST_F(FileSystemTest, ReadFileOfMissingFileIsEmptyNotAnError) {
  EXPECT_FALSE(zFs->ReadFile(zDir / "none").has_value());
  // A missing parent folder also gives an empty result, not an error.
  EXPECT_FALSE(zFs->ReadFile(zDir / "none/deeper").has_value());
}

TEST_F(FileSystemTest, CreateDirectoriesMakesParentsAndAcceptsExisting) {
  std::string deep = zDir / "a/b/c";
  EXPECT_TRUE(zFs->CreateDirectories(deep));
  EXPECT_TRUE(zFs->IsDirectory(deep));
  EXPECT_TRUE(zFs->CreateDirectories(deep));
  // An existing folder, with or without a trailing slash, counts as success.
  EXPECT_TRUE(zFs->CreateDirectories(deep + "/"));
}

TEST_F(FileSystemTest, CreateDirectoriesFailsWhereAFileIsInTheWay) {
  zFs->ReplaceFile(zDir / "file", "x");
  EXPECT_FALSE(zFs->CreateDirectories(zDir / "file/sub"));
}

TEST_F(FileSystemTest, ListAndStatReportNamesKindsAndSizes) {
  zFs->ReplaceFile(zDir / "f.txt", "12345");
  zFs->CreateDirectories(zDir / "sub");
  auto entries = zFs->ListDirectory(zDir.Path());
  // Listing order is not given by the interface, so entries are sorted by name before the checks.
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ("f.txt", entries[0].Name);
  EXPECT_FALSE(entries[0].IsDirectory);
  EXPECT_EQ(5u, entries[0].Size);
  EXPECT_GT(entries[0].ModifiedUnixMs, 0);
  EXPECT_EQ("sub", entries[1].Name);
  EXPECT_TRUE(entries[1].IsDirectory);
  // A folder reports size 0.
  EXPECT_EQ(0u, entries[1].Size);

  auto stat = zFs->Stat(zDir / "f.txt");
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ("f.txt", stat->Name);
  EXPECT_EQ(5u, stat->Size);
  EXPECT_FALSE(zFs->Stat(zDir / "none").has_value());
  EXPECT_TRUE(zFs->ListDirectory(zDir / "none").empty());
}

TEST_F(FileSystemTest, RemoveAndRename) {
  zFs->ReplaceFile(zDir / "a", "A");
  zFs->ReplaceFile(zDir / "b", "B");
  // Rename replaces an existing target, so b then holds A.
  zFs->Rename(zDir / "a", zDir / "b");
  EXPECT_FALSE(zFs->Exists(zDir / "a"));
  EXPECT_EQ("A", zFs->ReadFile(zDir / "b").value());
  EXPECT_TRUE(zFs->RemoveFile(zDir / "b"));
  // Removing a missing file returns false, but renaming a missing file raises.
  EXPECT_FALSE(zFs->RemoveFile(zDir / "b"));
  EXPECT_THROW(zFs->Rename(zDir / "a", zDir / "c"), EOV8Error);
}

// Large files and 30 alternating replacements give the reader many chances to see a half-written
// file; every read must equal one whole version.
TEST_F(FileSystemTest, ReadersNeverSeeAPartlyWrittenFile) {
  std::string path = zDir / "big";
  const std::string a(200000, 'a');
  const std::string b(200000, 'b');
  zFs->ReplaceFile(path, a);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 30; ++i) zFs->ReplaceFile(path, i % 2 ? a : b);
    done = true;
  });
  int reads = 0;
  // The loop reads at least once even if the writer has already finished.
  while (!done || reads == 0) {
    std::string seen = zFs->ReadFile(path).value();
    ASSERT_TRUE(seen == a || seen == b) << "size " << seen.size();
    ++reads;
  }
  writer.join();
}

TEST_F(FileSystemTest, LockExclusiveSerialisesThreadsOfOneProcess) {
  // Each thread increments a counter kept in the file; a lost update means two held the lock.
  std::string path = zDir / "counter";
  zFs->ReplaceFile(path, "0");
  const int threads = 4, rounds = 25;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        auto lock = zFs->LockExclusive(path, std::chrono::minutes(1));
        ASSERT_NE(nullptr, lock);
        int value = std::stoi(zFs->ReadFile(path).value());
        zFs->ReplaceFile(path, std::to_string(value + 1));
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(std::to_string(threads * rounds), zFs->ReadFile(path).value());
}

TEST_F(FileSystemTest, LockHeldElsewhereIsNotHadInTimeAndIsHadOnceReleased) {
  const std::string path = zDir / "x.ini";
  // A zero timeout tries once without waiting.
  auto held = zFs->LockExclusive(path, std::chrono::milliseconds(0));
  ASSERT_NE(nullptr, held);
  // Another holder (its own file description, as another process would have) keeps it.
  EXPECT_EQ(nullptr, zFs->LockExclusive(path, std::chrono::milliseconds(0)));
  // Waiting 50 ms while the holder keeps the lock still fails; releasing it makes the lock
  // available at once.
  EXPECT_EQ(nullptr, zFs->LockExclusive(path, std::chrono::milliseconds(50)));
  held.reset();
  EXPECT_NE(nullptr, zFs->LockExclusive(path, std::chrono::milliseconds(0)));
}

TEST_F(FileSystemTest, LockLeavesNothingBesideTheFileNorInAMissingFolder) {
  zFs->ReplaceFile(zDir / "x.ini", "a=1");
  {
    auto lock = zFs->LockExclusive(zDir / "x.ini", std::chrono::milliseconds(0));
    ASSERT_NE(nullptr, lock);
    // A lock on a file in a missing folder still succeeds, and creates neither the folder nor a
    // file.
    auto missing = zFs->LockExclusive(zDir / "missing/x.ini", std::chrono::milliseconds(0));
    EXPECT_NE(nullptr, missing);
    auto entries = zFs->ListDirectory(zDir.Path());
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("x.ini", entries[0].Name);
  }
  // Releasing the lock also leaves nothing beside the file.
  EXPECT_EQ(1u, zFs->ListDirectory(zDir.Path()).size());
}

TEST_F(FileSystemTest, OldLockFilesBesideTheFileAreRemovedButNothingElse) {
  zFs->ReplaceFile(zDir / "a.ini", "a=1");
  zFs->ReplaceFile(zDir / "a.ini.lock", "");
  zFs->CreateDirectories(zDir / "b.ini.lock");
  // Only a plain file named after the target plus ".lock" is removed; a folder of that name, or no
  // such file, gives false and stays as it is.
  EXPECT_TRUE(zFs->RemoveOldLockFile(zDir / "a.ini"));
  EXPECT_FALSE(zFs->RemoveOldLockFile(zDir / "b.ini"));
  EXPECT_FALSE(zFs->RemoveOldLockFile(zDir / "c.ini"));
  EXPECT_FALSE(zFs->Exists(zDir / "a.ini.lock"));
  EXPECT_TRUE(zFs->IsDirectory(zDir / "b.ini.lock"));
  EXPECT_EQ("a=1", zFs->ReadFile(zDir / "a.ini").value());
}

TEST_F(FileSystemTest, SetModifiedTimeSetsTheLastWriteTime) {
  const std::string path = zDir / "stamped.bin";
  zFs->ReplaceFile(path, "x");
  // The second value is one day before the Unix epoch, so times before 1970 must round-trip too.
  for (const std::int64_t ms : {std::int64_t{1700000000123}, std::int64_t{-86400000}}) {
    zFs->SetModifiedTime(path, ms);
    EXPECT_EQ(ms, zFs->Stat(path)->ModifiedUnixMs) << ms;
  }
  EXPECT_THROW(zFs->SetModifiedTime(zDir / "missing", 0), EOV8Error);
}

// The file system swapped in by TestEnv is given out only within its scope.
TEST(DefaultFileSystemTest, OverrideAndRestore) {
  FileSystem& real = Env::Default().GetFileSystem();
  FakeFileSystem other;
  {
    TestEnv env;
    env.Use(&other);
    EXPECT_EQ(&other, &Env::Default().GetFileSystem());
  }
  EXPECT_EQ(&real, &Env::Default().GetFileSystem());
}

}  // namespace
}  // namespace ov8::platform
