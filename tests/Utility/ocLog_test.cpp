/*
 * Tests TAppLog, which stamps each message, writes it to a file and can echo it to a console,
 * against fake file system, clock and console objects. Each fixture test gets a log already open
 * on /logs/test.log, so writes reach the fake file at once. A test then drives the log through its
 * public calls and compares the file's lines, the in-memory Lines() or what the console and
 * callbacks saw. The last test swaps the fakes for the real file system and a helper process to
 * hold the file lock.
 */
#include "Utility/ocLog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeConsole.h"
#include "platform/testing/FakeFileSystem.h"
#include "platform/testing/HelperProcess.h"
#include "platform/testing/TempDir.h"
#include "tests/support/ScopedEnvironment.h"

namespace ov8 {
namespace {

// Every stamped line is expected to begin with this text; it never changes because the fake clock
// only moves when a test advances it.
const std::string kStamp = "2024 01 02 03:04:05.678  ";
// Frame lines: level 1 messages, Debug lines and DoubleLine are wrapped in 60 dashes, level 0
// messages in 60 equals signs.
const std::string kDash(60, '-');
const std::string kEquals(60, '=');

class TAppLogTest : public ::testing::Test {
 protected:
  // Opening here makes the log active, so a test's first Log call already reaches the file; the
  // name ends in .log and so is kept as given.
  TAppLogTest() {
    zFs.AddDirectory("/logs");
    zLog.SetFileName("/logs/test.log");
    zLog.Open();
  }

  // The file's lines without their CR LF ends; fails when a line lacks its CR.
  std::vector<std::string> FileLines() {
    std::vector<std::string> lines;
    // A file that does not exist reads as empty and gives no lines.
    std::string content = zFs.Content(zLog.FileName()).value_or("");
    std::size_t at = 0;
    while (at < content.size()) {
      std::size_t end = content.find("\r\n", at);
      EXPECT_NE(std::string::npos, end) << "line without CR LF in " << content;
      if (end == std::string::npos) break;
      lines.push_back(content.substr(at, end - at));
      // Skips the two bytes of CR LF to the start of the next line.
      at = end + 2;
    }
    return lines;
  }

  platform::FakeFileSystem zFs;
  platform::FakeClock zClock;
  platform::FakeConsole zConsole;
  // Atomic because the log calls the echo lambda from whichever thread logs, while the test flips
  // the flag from its own thread.
  std::atomic<bool> zEcho{false};
  // Declared after the fakes it takes by reference, so they are built before it and destroyed
  // after it.
  TAppLog zLog{zFs, zClock, zConsole, [this] { return zEcho.load(); }};
};

TEST_F(TAppLogTest, ThresholdAndActiveDecideWhatLogWrites) {
  // A message is written only when its level is at or below the threshold: 3 passes at threshold 4
  // but is dropped at threshold 2.
  zLog.SetLevel(4);
  zLog.Log(3, "x");
  EXPECT_EQ(std::vector<std::string>{kStamp + "x"}, FileLines());
  zLog.SetLevel(2);
  zLog.Log(3, "dropped");
  zLog.Close();
  // Once closed, Log writes nothing at any level.
  zLog.Log(0, "dropped");
  EXPECT_EQ(1u, FileLines().size());
  // Debug ignores both the threshold and the closed state, and it frames its line with dashes and
  // a "~ " mark.
  zLog.Debug("d");
  EXPECT_EQ((std::vector<std::string>{kStamp + "x", kDash, kStamp + "~ d", kDash}), FileLines());
  zLog.TraceOn();
  zLog.Trace("t");
  // After TraceOn, a Trace line is also written while closed, indented by four spaces.
  EXPECT_EQ(kStamp + "    t", FileLines().back());
}

TEST_F(TAppLogTest, LevelsZeroAndOneAreFramed) {
  zLog.Log(0, "x");
  zLog.Log(1, "y");
  // DoubleLine is written like a level 1 message whose text is the 60 equals signs, so it gets a
  // stamp and a dash frame.
  zLog.DoubleLine();
  EXPECT_EQ((std::vector<std::string>{kEquals, kStamp + "x", kEquals, kDash, kStamp + "y", kDash,
                                      kDash, kStamp + kEquals, kDash}),
            FileLines());
}

TEST_F(TAppLogTest, EmptyTextAndDC3Pieces) {
  zEcho = true;
  zLog.Log(2, "");
  // DC3 (0x13) splits a message into pieces, each on its own stamped line; "\x13" alone gives two
  // empty pieces, so these three calls make five lines.
  zLog.Log(2,
           "a\x13"
           "b");
  zLog.Log(2, "\x13");
  EXPECT_EQ((std::vector<std::string>{kStamp, kStamp + "a", kStamp + "b", kStamp, kStamp}),
            FileLines());
  // The console gets the same pieces without stamps.
  EXPECT_EQ((std::vector<std::string>{"", "a", "b", "", ""}), zConsole.Lines());
}

TEST_F(TAppLogTest, MaxLinesTrimsBeforeTheClosingFrame) {
  // Worked example: 1, 2, 3, dash, x is five lines; trimmed to the last three (3, dash, x) before
  // the closing dash is added, four remain. Then y gives 3, dash, x, dash, y, trimmed to x, dash,
  // y.
  zLog.SetMaxLines(3);
  zLog.Log(2, "1");
  zLog.Log(2, "2");
  zLog.Log(2, "3");
  zLog.Log(1, "x");
  EXPECT_EQ((std::vector<std::string>{kStamp + "3", kDash, kStamp + "x", kDash}), FileLines());
  zLog.Log(2, "y");
  EXPECT_EQ((std::vector<std::string>{kStamp + "x", kDash, kStamp + "y"}), FileLines());
}

TEST_F(TAppLogTest, FileNameRules) {
  // The date for a unique name comes from this clock: 2017-03-05 becomes _20170305.
  zClock.SetUtc(2017, 3, 5, 12, 0, 0);
  struct Case {
    bool unique;
    std::string given, expected;
  } cases[] = {
      {true, "/logs/engine", "/logs/engine_20170305.log"},
      {true, "/logs/engine.log", "/logs/engine.log"},
      {false, "/logs/stdout.txt", "/logs/stdout.log"},
      {false, "stdout.txt", "stdout.log"},
      {false, "", ".log"},
      {false, "/logs/a.b/c", "/logs/a.b/c.log"},
      {false, "/logs/c.", "/logs/c.log"},
  };
  for (const auto& one : cases) {
    zLog.SetUnique(one.unique);
    zLog.SetFileName(one.given);
    EXPECT_EQ(one.expected, zLog.FileName()) << one.given << " unique " << one.unique;
  }
}

TEST_F(TAppLogTest, FileNameInANewFolderCreatesItAndCloses) {
  zLog.Log(2, "kept");
  // The missing folders are made at once, and the log closes until it is opened again.
  zLog.SetFileName("/new/deeper/run.txt");
  EXPECT_TRUE(zFs.IsDirectory("/new/deeper"));
  EXPECT_FALSE(zLog.Active());
  zLog.Open();
  zLog.Log(2, "next");
  EXPECT_EQ("/new/deeper/run.log", zLog.FileName());
  // The line held in memory is carried into the new file ahead of the new one.
  EXPECT_EQ((std::vector<std::string>{kStamp + "kept", kStamp + "next"}), FileLines());
}

// A log that cannot be written never stops the work that logs: the lines wait in memory.
TEST_F(TAppLogTest, UnwritableFileKeepsTheLinesForLaterAndRaisesNothing) {
  zLog.Log(2, "a");
  zFs.SetUnwritable("/logs");
  EXPECT_NO_THROW(zLog.Log(2, "b"));
  EXPECT_EQ(std::vector<std::string>{kStamp + "a"}, FileLines());
  // A write from another thread while the folder is unwritable must not throw either.
  std::thread other([&] { EXPECT_NO_THROW(zLog.Log(2, "c")); });
  other.join();
  zFs.SetUnwritable("/logs", false);
  zLog.Log(2, "d");
  // Once writable again, one write brings every waiting line to the file in order.
  EXPECT_EQ((std::vector<std::string>{kStamp + "a", kStamp + "b", kStamp + "c", kStamp + "d"}),
            FileLines());
}

TEST_F(TAppLogTest, ClearDeletesTheFileButKeepsLinesAndState) {
  zLog.Log(2, "a");
  // The file goes, but the log stays open and keeps its lines, so the next write rebuilds the file
  // from them.
  zLog.Clear();
  EXPECT_FALSE(zFs.Exists("/logs/test.log"));
  EXPECT_TRUE(zLog.Active());
  zLog.Log(2, "b");
  EXPECT_EQ((std::vector<std::string>{kStamp + "a", kStamp + "b"}), FileLines());
}

TEST_F(TAppLogTest, LogBinDumpsCharactersAndCodes) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"AB", {"A  65   B  66   "}},
      {"\r\n", {".  13   .  10   "}},
      {"\xC3\xA9", {"\xC3\xA9 233   "}},
      {"\xFF", {"\xFF 255   "}},
      // An encoded surrogate is no character: its bytes stand alone.
      {"\xED\xA0\x80", {"\xED 237   \xA0 160   \x80 128   "}},
      {"0123456789abcdefg",
       {"0  48   1  49   2  50   3  51   4  52   5  53   6  54   7  55   8  56   9  57   a  97   "
        "b  98   c  99   d 100   e 101   f 102   ",
        "g 103   "}},
      {"", {}},
  };
  for (const auto& one : cases) {
    // A fresh log for each case, with no echo callback, so Lines() holds only that case's output.
    TAppLog log(zFs, zClock, zConsole, nullptr);
    log.SetFileName("/logs/bin");
    log.Open();
    log.LogBin(2, one.text);
    std::vector<std::string> expected;
    for (const auto& line : one.lines) expected.push_back(kStamp + line);
    EXPECT_EQ(expected, log.Lines()) << one.text;
  }
}

TEST_F(TAppLogTest, TraceIndentsAndTimesNestedOperations) {
  zLog.TraceOn();
  // TraceInto writes ">>> name" and indents what follows by two more spaces; TraceOutOf writes
  // "<<< name" with the elapsed milliseconds in braces.
  zLog.TraceInto("A");
  zClock.Advance(std::chrono::milliseconds(5));
  zLog.TraceInto("B");
  zLog.Trace("x");
  zClock.Advance(std::chrono::milliseconds(7));
  // B opened at 5 ms and closes at 12 ms, so {7}; A opened at 0, so {12}. A Trace line sits four
  // spaces deeper than the innermost open marker: 2 + 4 = 6 spaces for x.
  zLog.TraceOutOf();
  zLog.TraceOutOf();
  std::vector<std::string> texts;
  for (const auto& line : FileLines()) texts.push_back(line.substr(kStamp.size()));
  EXPECT_EQ((std::vector<std::string>{">>> A", "  >>> B", "      x", "  <<< B {7}", "<<< A {12}"}),
            texts);
}

TEST_F(TAppLogTest, TraceOutOfWithNothingOpenWritesNothing) {
  zLog.TraceOn();
  // With nothing open there is no name to close, so no line is written.
  zLog.TraceOutOf();
  EXPECT_TRUE(zLog.Lines().empty());
  zLog.TraceInto("A");
  EXPECT_EQ(kStamp + ">>> A", zLog.Lines().back());
  zLog.TraceOff();
  // After TraceOff, TraceInto writes nothing, so only the ">>> A" line remains.
  zLog.TraceInto("B");
  EXPECT_EQ(1u, zLog.Lines().size());
}

TEST_F(TAppLogTest, TraceOutOfSwallowsAFailedWrite) {
  zLog.TraceOn();
  zLog.TraceInto("A");
  zFs.SetUnwritable("/logs");
  EXPECT_NO_THROW(zLog.TraceOutOf());
  zFs.SetUnwritable("/logs", false);
  zLog.TraceInto("B");
  // ">>> B" has no indent, so A was taken off the stack although its closing line could not be
  // written.
  EXPECT_EQ(kStamp + ">>> B", zLog.Lines().back());
}

TEST_F(TAppLogTest, LevelAboveNineIsIgnored) {
  zLog.SetLevel(3);
  // Levels above nine leave the last valid level in place; zero is accepted.
  zLog.SetLevel(10);
  EXPECT_EQ(3, zLog.Level());
  zLog.SetLevel(0);
  EXPECT_EQ(0, zLog.Level());
}

TEST_F(TAppLogTest, ConsoleEchoShowsPiecesOnlyAndIgnoresFailures) {
  // Echo is asked again for each message: this line comes before echo is turned on and never
  // reaches the console.
  zLog.Log(2, "quiet");
  zEcho = true;
  zLog.Log(1, "shown");
  zConsole.SetFailWrites(true);
  zLog.Log(2, "lost on console");
  EXPECT_EQ(std::vector<std::string>{"shown"}, zConsole.Lines());
  // A failing console write loses only the echo; the line still reaches the file.
  EXPECT_EQ(kStamp + "lost on console", FileLines().back());
}

TEST_F(TAppLogTest, AlertEventGetsEachPieceAndMayLogAgain) {
  std::vector<std::pair<int, std::string>> seen;
  zLog.SetAlertEvent([&](int32_t aLevel, const std::string& aMsg) {
    seen.emplace_back(aLevel, aMsg);
    // Logging again from inside the callback must not block; the inner line is written after the
    // pieces of the outer message.
    if (aMsg == "again") zLog.Log(3, "inner");
  });
  zLog.Log(2,
           "a\x13"
           "again");
  EXPECT_EQ((std::vector<std::pair<int, std::string>>{{2, "a"}, {2, "again"}, {3, "inner"}}), seen);
  EXPECT_EQ((std::vector<std::string>{kStamp + "a", kStamp + "again", kStamp + "inner"}),
            FileLines());
}

// Two logs on one file stand for two processes (a service and a control command): each reads
// the other's lines back before it replaces the file, so nothing of either is lost, and the
// limit keeps the last lines of both.
TEST_F(TAppLogTest, SeveralWritersShareOneFileInTimeOrder) {
  TAppLog other{zFs, zClock, zConsole, nullptr};
  other.SetFileName("/logs/test.log");
  other.Open();
  zLog.SetMaxLines(4);
  other.SetMaxLines(4);
  zLog.Log(2, "service 1");
  other.Log(2, "status 1");
  zLog.Log(2, "service 2");
  other.Log(2, "status 2");
  EXPECT_EQ((std::vector<std::string>{kStamp + "service 1", kStamp + "status 1",
                                      kStamp + "service 2", kStamp + "status 2"}),
            FileLines());
  zLog.Log(1, "framed");
  // Worked example: s1, st1, s2, st2, dash, framed trimmed to four is s2, st2, dash, framed, and
  // the closing dash makes five lines.
  EXPECT_EQ((std::vector<std::string>{kStamp + "service 2", kStamp + "status 2", kDash,
                                      kStamp + "framed", kDash}),
            FileLines());
  // A file truncated by an administrator is not filled again from memory.
  zFs.ReplaceFile("/logs/test.log", "");
  other.Log(2, "after");
  EXPECT_EQ(std::vector<std::string>{kStamp + "after"}, FileLines());
}

// Without a limit (the /O: log) each message is appended once: nothing is read back or
// rewritten, so a line costs the same however large the file is, and a file moved away is
// not rebuilt from memory.
TEST_F(TAppLogTest, UnlimitedLogAppendsEachLineOnce) {
  zLog.SetMaxLines(0);
  zFs.ClearCalls();
  zLog.Log(2, "a");
  zLog.Log(0, "b");
  EXPECT_EQ((std::vector<std::string>{kStamp + "a", kEquals, kStamp + "b", kEquals}), FileLines());
  // No read-back or rewrite, and one append for each message, its frame lines included.
  EXPECT_EQ(0, zFs.CallCount("ReplaceFile"));
  EXPECT_EQ(0, zFs.CallCount("ReadFile"));
  EXPECT_EQ(2, zFs.CallCount("AppendFile"));
  zFs.Rename("/logs/test.log", "/logs/moved.log");
  zLog.Log(2, "c");
  // After the file is moved, a new file starts with only the new line.
  EXPECT_EQ(std::vector<std::string>{kStamp + "c"}, FileLines());
  zFs.SetUnwritable("/logs");
  zLog.Log(2, "d");
  zFs.SetUnwritable("/logs", false);
  zLog.Log(2, "e");
  // The line that could not be appended waits in memory and goes out with the next successful
  // append.
  EXPECT_EQ((std::vector<std::string>{kStamp + "c", kStamp + "d", kStamp + "e"}), FileLines());
}

TEST_F(TAppLogTest, JournalGetsEveryLineWithItsLevel) {
  std::vector<std::pair<int, std::string>> seen;
  zLog.SetJournal(
      [&](int32_t aLevel, const std::string& aMsg) { seen.emplace_back(aLevel, aMsg); });
  zLog.Log(0,
           "a\x13"
           "b");
  zLog.TraceOn();
  zLog.Trace("t");
  zLog.SetJournal(nullptr);
  zLog.Log(2, "none");
  // Each piece arrives with the message's level; a trace line arrives as level 99 with its
  // indented text, and a null journal stops the calls.
  EXPECT_EQ((std::vector<std::pair<int, std::string>>{{0, "a"}, {0, "b"}, {99, "    t"}}), seen);
}

TEST_F(TAppLogTest, MessagesFromSeveralThreadsNeverInterleave) {
  const int threads = 4, messages = 25;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < messages; ++i) zLog.Log(1, fmt::format("t{} m{}", t, i));
    });
  }
  for (auto& w : workers) w.join();
  auto lines = FileLines();
  // Each level 1 message is a dash, the message and a dash, so every message must keep its three
  // lines together.
  ASSERT_EQ(static_cast<std::size_t>(threads * messages * 3), lines.size());
  for (std::size_t i = 0; i < lines.size(); i += 3) {
    EXPECT_EQ(kDash, lines[i]);
    EXPECT_EQ(kDash, lines[i + 2]);
  }
}

// A lock held by another process of the account: writes never wait for it, and lines wait
// for the file instead, in order, with either way of writing.
TEST_F(TAppLogTest, WriteWhileTheFileLockIsHeldElsewhereReturnsAndKeepsItsLines) {
  // Both ways of writing: unlimited append (0) and a limited rewrite (300). Removing the file
  // first makes each round start empty.
  for (int maxLines : {0, 300}) {
    zFs.RemoveFile(zLog.FileName());
    zLog.SetMaxLines(maxLines);
    auto held = zFs.HoldLock(zLog.FileName());
    zLog.Log(3, "first");
    // A zero wait shows Log only tried the lock and did not block on it.
    EXPECT_EQ(0, zFs.LastLockWait().count()) << maxLines;
    EXPECT_TRUE(FileLines().empty()) << maxLines;
    // Dropping the handle frees the lock, and the next write brings the earlier line out first.
    held.reset();
    zLog.Log(3, "second");
    EXPECT_EQ((std::vector<std::string>{kStamp + "first", kStamp + "second"}), FileLines())
        << maxLines;
  }
}

TEST_F(TAppLogTest, FlushGivesUpAfterItsWaitAndWritesOnceTheLockIsFree) {
  auto held = zFs.HoldLock(zLog.FileName());
  zLog.Log(3, "pending");
  // The lock is still held after 10 ms, so Flush gives up, reports false and writes nothing.
  EXPECT_FALSE(zLog.Flush(std::chrono::milliseconds(10)));
  EXPECT_TRUE(FileLines().empty());
  held.reset();
  // With the lock free, a zero wait is enough.
  EXPECT_TRUE(zLog.Flush(std::chrono::milliseconds(0)));
  EXPECT_EQ(std::vector<std::string>{kStamp + "pending"}, FileLines());
}

TEST_F(TAppLogTest, OtherThreadsLogWhileFlushWaitsForTheLock) {
  auto held = zFs.HoldLock(zLog.FileName());
  zLog.Log(3, "first");
  std::atomic<bool> flushed{false};
  std::thread flusher([&] {
    zLog.Flush(std::chrono::minutes(1));
    flushed = true;
  });
  while (zFs.LastLockWait() != std::chrono::minutes(1)) std::this_thread::yield();
  zLog.Log(3, "second");
  // Log must return while Flush still waits; flushed still false proves the write did not queue
  // behind it.
  EXPECT_FALSE(flushed) << "a write waited for the flush";
  held.reset();
  flusher.join();
  EXPECT_EQ((std::vector<std::string>{kStamp + "first", kStamp + "second"}), FileLines());
}

#if defined(OV8_FILE_LOCK_HELPER) && !defined(_WIN32)
TEST(TAppLogLockTest, LockHeldByAnotherProcessNeitherBlocksTheLogNorCostsItsLines) {
  // Real folders for the log file and for OV8_RUNTIME_DIR, which stays set only while the test
  // runs.
  ov8::platform::TempDir data;
  ov8::platform::TempDir runtime;
  ov8::testing::ScopedEnvironment runtimeDir("OV8_RUNTIME_DIR", runtime.Path());
  platform::FakeClock clock;
  platform::FakeConsole console;
  platform::FileSystem& fs = platform::Env::Default().GetFileSystem();
  TAppLog log(fs, clock, console, nullptr);
  log.SetFileName(data.Path() + "/engine.log");
  log.Open();
  platform::HelperProcess holder(OV8_FILE_LOCK_HELPER, {log.FileName()});
  // The helper prints "locked" once it holds the lock on the log file.
  ASSERT_EQ("locked", holder.ReadLine());
  log.Log(1, "while held");
  // The file never appears while the lock is held: the line waits in memory.
  EXPECT_FALSE(fs.Exists(log.FileName()));
  EXPECT_FALSE(log.Flush(std::chrono::milliseconds(100)));
  // Closing the helper's input ends it, and exit code 0 shows it ran as expected before the final
  // Flush.
  holder.CloseInput();
  ASSERT_EQ(0, holder.Wait());
  EXPECT_TRUE(log.Flush(std::chrono::minutes(1)));
  EXPECT_NE(std::string::npos, fs.ReadFile(log.FileName()).value_or("").find("while held"));
}
#endif

}  // namespace
}  // namespace ov8
