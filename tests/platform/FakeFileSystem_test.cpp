/*
 * Tests the in-memory file system used by other tests. It checks that folders must exist before
 * writing, that paths are normalised, and that switches make parts unwritable or unreadable. It
 * checks a log of calls made through the interface, directory listings timed by an injected
 * FakeClock, renames that move whole folders, and exclusive locks between threads.
 */
#include "platform/testing/FakeFileSystem.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/Error.h"
#include "platform/testing/FakeClock.h"

namespace ov8::platform {
namespace {

class FakeFileSystemTest : public ::testing::Test {
 protected:
  FakeClock zClock;
  // Declared after zClock, so the clock is built first and outlives the file system that holds its
  // address.
  FakeFileSystem zFs{&zClock};
};

TEST_F(FakeFileSystemTest, WritingNeedsAnExistingFolder) {
  EXPECT_THROW(zFs.ReplaceFile("/data/a.ini", "x"), EOV8Error);
  EXPECT_TRUE(zFs.CreateDirectories("/data/"));
  // Doubled slashes name the same file as /data/a.ini.
  zFs.ReplaceFile("//data//a.ini", "x");
  EXPECT_EQ("x", zFs.ReadFile("/data/a.ini").value());
  EXPECT_FALSE(zFs.ReadFile("/data/b.ini").has_value());
}

TEST_F(FakeFileSystemTest, UnwritableFolderRefusesEverythingBelowIt) {
  zFs.AddFile("/data/a.log", "old");
  zFs.SetUnwritable("/data");
  EXPECT_THROW(zFs.ReplaceFile("/data/a.log", "new"), EOV8Error);
  // Being unwritable also covers new subfolders and removals below the folder, and the old content
  // stays.
  EXPECT_FALSE(zFs.CreateDirectories("/data/sub"));
  EXPECT_FALSE(zFs.RemoveFile("/data/a.log"));
  EXPECT_EQ("old", zFs.Content("/data/a.log").value());
  zFs.SetUnwritable("/data", false);
  zFs.ReplaceFile("/data/a.log", "new");
  EXPECT_EQ("new", zFs.Content("/data/a.log").value());
}

TEST_F(FakeFileSystemTest, UnreadableFileRaisesOnRead) {
  zFs.AddFile("/a", "x");
  zFs.SetUnreadable("/a");
  EXPECT_THROW(zFs.ReadFile("/a"), EOV8Error);
}

// AddDirectory is setup and does not appear in the log; only calls through the interface are
// logged, each with its paths.
TEST_F(FakeFileSystemTest, RecordsCallsInOrder) {
  zFs.AddDirectory("/d");
  zFs.ReplaceFile("/d/a", "1");
  zFs.Rename("/d/a", "/d/b");
  zFs.ReadFile("/d/b");
  EXPECT_EQ((std::vector<std::string>{"ReplaceFile /d/a", "Rename /d/a /d/b", "ReadFile /d/b"}),
            zFs.Calls());
  EXPECT_EQ(1, zFs.CallCount("Rename"));
  zFs.ClearCalls();
  EXPECT_TRUE(zFs.Calls().empty());
}

// AddFile makes /d/sub implicitly, and the listing gives only the direct children of /d in name
// order; 1746515289000 is 2025-05-06 07:08:09 UTC in Unix milliseconds.
TEST_F(FakeFileSystemTest, ListsOnlyDirectChildrenWithTimesFromTheClock) {
  zClock.SetUtc(2025, 5, 6, 7, 8, 9);
  zFs.AddFile("/d/a.txt", "abc");
  zFs.AddFile("/d/sub/b.txt", "x");
  auto entries = zFs.ListDirectory("/d");
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ("a.txt", entries[0].Name);
  EXPECT_EQ(3u, entries[0].Size);
  EXPECT_EQ(1746515289000, entries[0].ModifiedUnixMs);
  EXPECT_EQ("sub", entries[1].Name);
  EXPECT_TRUE(entries[1].IsDirectory);
}

TEST_F(FakeFileSystemTest, SetModifiedTimeNeedsAWritableFile) {
  zFs.AddFile("/data/a.bin", "x");
  zFs.SetModifiedTime("/data/a.bin", 1234);
  EXPECT_EQ(1234, zFs.Stat("/data/a.bin")->ModifiedUnixMs);
  // A missing path and a folder both raise, as does an unwritable parent below.
  EXPECT_THROW(zFs.SetModifiedTime("/data/missing", 0), EOV8Error);
  EXPECT_THROW(zFs.SetModifiedTime("/data", 0), EOV8Error);
  zFs.SetUnwritable("/data");
  EXPECT_THROW(zFs.SetModifiedTime("/data/a.bin", 5), EOV8Error);
}

TEST_F(FakeFileSystemTest, RenamingAFolderMovesItsContent) {
  zFs.AddFile("/a/x/1", "one");
  zFs.Rename("/a/x", "/a/y");
  EXPECT_EQ("one", zFs.Content("/a/y/1").value());
  EXPECT_FALSE(zFs.Exists("/a/x/1"));
}

// 4 threads × 25 locked read-increment-write rounds must give exactly 100; any lost update would
// show two holders at once.
TEST_F(FakeFileSystemTest, LockExcludesOtherThreadsUntilReleased) {
  zFs.AddFile("/c", "0");
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto lock = zFs.LockExclusive("/c", std::chrono::minutes(1));
        ASSERT_NE(nullptr, lock);
        int value = std::stoi(zFs.ReadFile("/c").value());
        zFs.ReplaceFile("/c", std::to_string(value + 1));
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ("100", zFs.Content("/c").value());
}

}  // namespace
}  // namespace ov8::platform
