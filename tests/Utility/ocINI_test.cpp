/*
 * Tests reading and writing INI settings through a file-system interface, both with a TINI object
 * and with one-call functions, mostly on an in-memory file system. Getting a missing key writes
 * its default into the file, while the Read forms only read. Writes rewrite the file yet keep
 * every other byte, refuse names and values the format cannot hold, and raise EOV8Error when the
 * file cannot be read or written. Disk tests check file modes, leftover temporary files, locking
 * between processes and concurrent writers.
 */
#include "Utility/ocINI.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <thread>

#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/testing/FakeFileSystem.h"
#include "platform/testing/HelperProcess.h"
#include "platform/testing/TempDir.h"
#include "platform/testing/TestEnv.h"

namespace ov8 {
namespace {

// Every fake-file-system test works on this one file.
constexpr const char* kFile = "/cfg/OV8_Addin.ini";

// The file system of the tests that work on the disk.
platform::FileSystem& Disk() { return platform::Env::Default().GetFileSystem(); }

class TINITest : public testing::Test {
 protected:
  // Use makes the fake file system the environment's file system for the test.
  TINITest() {
    zFS.AddDirectory("/cfg");
    zTestEnv.Use(&zFS);
  }

  // "<missing>" marks a file that is not there, so it differs from an empty file.
  std::string Content() { return zFS.Content(kFile).value_or("<missing>"); }

  platform::TestEnv zTestEnv;
  platform::FakeFileSystem zFS;
  TINI zINI{kFile, zFS};
};

TEST_F(TINITest, MissingKeyWritesTheDefaultIntoANewFile) {
  EXPECT_EQ("ZanteloAPI", zINI.GetString("OV8_ZTWLAPIservice", "Name", "ZanteloAPI"));
  // The first Get of a missing key creates the file with the section and the default, and later
  // lookups match names in any case.
  EXPECT_EQ("[OV8_ZTWLAPIservice]\nName=ZanteloAPI\n", Content());
  EXPECT_EQ("ZanteloAPI", GetINIString(zFS, kFile, "ov8_ztwlapiservice", "NAME", "other"));
}

TEST_F(TINITest, EmptyValueIsNotReplacedByTheDefault) {
  zFS.AddFile(kFile, "[S]\nKey=\n");
  // A key present with an empty value counts as set, so the default is neither returned nor
  // written.
  EXPECT_EQ("", zINI.GetString("S", "Key", "default"));
  EXPECT_EQ("[S]\nKey=\n", Content());
}

TEST_F(TINITest, ReadsIntegersInDecimalOrHexadecimal) {
  zFS.AddFile(kFile, "[S]\nA=0x1F\nB=12xyz\nC=$10\nD=-7\nE= 42 \n");
  // "0x" and "$" prefixes mean hexadecimal, and surrounding blanks are trimmed. Trailing letters
  // make B unreadable, so its default comes back, but nothing is written because the key exists.
  // Only the missing F is appended, in decimal.
  EXPECT_EQ(31, zINI.GetInteger("S", "A", 5));
  EXPECT_EQ(5, zINI.GetInteger("S", "B", 5));
  EXPECT_EQ(16, zINI.GetInteger("S", "C", 5));
  EXPECT_EQ(-7, zINI.GetInteger("S", "D", 5));
  EXPECT_EQ(42, zINI.GetInteger("S", "E", 5));
  EXPECT_EQ(9, zINI.GetInteger("S", "F", 9));
  EXPECT_EQ("[S]\nA=0x1F\nB=12xyz\nC=$10\nD=-7\nE= 42 \nF=9\n", Content());
}

TEST_F(TINITest, BooleanForms) {
  const struct {
    const char* Stored;
    bool Class;
    bool OneCall;
  } cases[] = {
      {"1", true, true},     {"T", true, true},     {"t", false, true},  {"true", false, true},
      {"Text", false, true}, {"yes", false, false}, {"0", false, false}, {"", false, false},
  };
  // Both forms take "1" and "T" as true. GetBoolean stops there, while the one-call form also
  // takes "t", "true" and "Text". Everything else, the empty value included, is false. Each round
  // replaces the whole file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stored);
    zFS.AddFile(kFile, std::string("[S]\nB=") + c.Stored + "\n");
    EXPECT_EQ(c.Class, zINI.GetBoolean("S", "B", true));
    EXPECT_EQ(c.OneCall, GetINIBoolean(zFS, kFile, "S", "B", true));
  }
  EXPECT_TRUE(zINI.GetBoolean("S", "Missing", true));
  EXPECT_FALSE(GetINIBoolean(zFS, kFile, "S", "Missing2", false));
  // The missing keys had their defaults written as "1" and "0".
  EXPECT_EQ("1", zINI.ReadString("S", "Missing", ""));
  EXPECT_EQ("0", zINI.ReadString("S", "Missing2", ""));
  zINI.PutBoolean("S", "P", false);
  EXPECT_EQ("0", zINI.ReadString("S", "P", ""));
}

TEST_F(TINITest, CardinalDefaultIsWrittenAsSignedInteger) {
  EXPECT_EQ(4294967295u, zINI.GetCardinal("S", "C", 4294967295u));
  // The default is written as a signed 32-bit integer, so 4294967295 is stored as "-1". Values
  // above the signed range still read back as unsigned.
  EXPECT_EQ("-1", zINI.ReadString("S", "C", ""));
  zINI.PutCardinal("S", "D", 3000000000u);
  EXPECT_EQ(3000000000u, zINI.GetCardinal("S", "D", 0));
}

TEST_F(TINITest, DateTimeReadsWithoutWritingADefault) {
  EXPECT_DOUBLE_EQ(1.5, zINI.GetDateTime("S", "When", 1.5));
  // GetDateTime returns the default without creating the file.
  EXPECT_FALSE(zFS.Content(kFile).has_value());
  zINI.PutDateTime("S", "When", 46365.75);
  EXPECT_EQ("46365.75", zINI.ReadString("S", "When", ""));
  EXPECT_DOUBLE_EQ(46365.75, zINI.GetDateTime("S", "When", 0));
  zINI.WriteString("S", "Bad", "soon");
  // A stored value that is not a number gives the default.
  EXPECT_DOUBLE_EQ(2.0, zINI.GetDateTime("S", "Bad", 2.0));
}

TEST_F(TINITest, ListsRoundTrip) {
  const std::vector<std::vector<std::string>> cases = {
      {"a", "b", "c"},
      {"with \"quote\"",
       "with\x10"
       "delimiter",
       " blanks "},
      {"\"quoted\""},
      {""},
      {"", "x", ""},
      {},
  };
  // Each list must come back exactly, with its quotes, blanks, the \x10 byte and empty items.
  // GetList replaces the vector's content, "stale" included. The \x10 literal is split because 'd'
  // and 'e' are hex digits the escape would take.
  for (const auto& items : cases) {
    SCOPED_TRACE(testing::PrintToString(items));
    zINI.PutList("S", "L", items);
    std::vector<std::string> back = {"stale"};
    zINI.GetList("S", "L", back);
    EXPECT_EQ(items, back);
  }
  EXPECT_EQ(';', zINI.ListDelim);
}

TEST_F(TINITest, ValuesEnclosedInQuotesReadBackAsWritten) {
  zFS.AddFile(kFile, "[S]\nA=\"quoted\"\nB='single'\nC=\"open\n");
  // Matching double or single quotes around a value are stripped on reading; an unmatched quote is
  // kept.
  EXPECT_EQ("quoted", zINI.ReadString("S", "A", ""));
  EXPECT_EQ("single", zINI.ReadString("S", "B", ""));
  EXPECT_EQ("\"open", zINI.ReadString("S", "C", ""));
  zINI.WriteString("S", "D", "\"kept\"");
  // A written value that starts and ends with quotes reads back with them, unlike the raw "quoted"
  // line above.
  EXPECT_EQ("\"kept\"", zINI.ReadString("S", "D", ""));
}

TEST_F(TINITest, WriteKeepsEverythingElseByteForByte) {
  const std::string before =
      "\xEF\xBB\xBF; settings\r\n"
      "garbage line\r\n"
      "[Other]\r\n"
      "x = 1 ; not a comment\r\n"
      "\r\n"
      "[OV8_ZTWLAPIservice]\r\n"
      "  name = Old Name\r\n"
      "# note\r\n"
      "=novalue\r\n"
      "[Last]\r\n"
      "k=v";
  // The file mixes a byte-order mark, CRLF endings, a line with no '=', an inline ';' and a last
  // line without a line ending.
  zFS.AddFile(kFile, before);
  zINI.WriteString("ov8_ztwlapiservice", "Name", "New Name");
  zINI.WriteString("OV8_ZTWLAPIservice", "APIkey", "abc");
  zINI.WriteString("Last", "k2", "v2");
  zINI.WriteString("Fresh", "a", "b");
  // Changing a value keeps the line's text up to '=' and replaces only what follows. A new key
  // goes after the last key line of its section, ahead of the comment and the empty-name line. The
  // unterminated last line gets its ending first. Added lines use the file's CRLF, and a new
  // section goes at the end.
  EXPECT_EQ(
      "\xEF\xBB\xBF; settings\r\n"
      "garbage line\r\n"
      "[Other]\r\n"
      "x = 1 ; not a comment\r\n"
      "\r\n"
      "[OV8_ZTWLAPIservice]\r\n"
      "  name =New Name\r\n"
      "APIkey=abc\r\n"
      "# note\r\n"
      "=novalue\r\n"
      "[Last]\r\n"
      "k=v\r\n"
      "k2=v2\r\n"
      "[Fresh]\r\n"
      "a=b\r\n",
      Content());
  // A ';' after a value stays part of the value and is not taken as a comment.
  EXPECT_EQ("1 ; not a comment", zINI.ReadString("other", "X", ""));
  EXPECT_EQ((std::vector<std::string>{"Other", "OV8_ZTWLAPIservice", "Last", "Fresh"}),
            zINI.ReadSections());
  // Names come back in their stored spelling, while lookups ignore case.
  EXPECT_EQ((std::vector<std::string>{"name", "APIkey"}), zINI.ReadSection("OV8_ZTWLAPIservice"));
  EXPECT_EQ((std::vector<std::string>{"k=v", "k2=v2"}), zINI.ReadSectionValues("last"));
}

TEST_F(TINITest, FirstOfRepeatedSectionsAndKeysCounts) {
  zFS.AddFile(kFile, "[S]\nk=1\nk=2\n[S]\nk=3\nj=4\n");
  // Only the first [S] is read, so k is 1, and j, which sits in the repeat, is not found. A write
  // changes only the first k.
  EXPECT_EQ("1", zINI.ReadString("S", "k", ""));
  EXPECT_FALSE(zINI.ValueExists("S", "j"));
  zINI.WriteString("S", "k", "9");
  EXPECT_EQ("[S]\nk=9\nk=2\n[S]\nk=3\nj=4\n", Content());
}

TEST_F(TINITest, LongValuesAreCutOnReadAndKeptOnWrite) {
  const std::string longValue(3000, 'x');
  zFS.AddFile(kFile, "[S]\nLong=" + longValue + "\n");
  // Reading keeps at most 2047 characters, while the file still holds all 3000.
  EXPECT_EQ(std::string(2047, 'x'), zINI.ReadString("S", "Long", ""));
  zINI.WriteString("S", "Other", "1");
  EXPECT_NE(std::string::npos, Content().find("Long=" + longValue + "\n"));
  // A cut never splits a character.
  std::string accents;
  for (int i = 0; i < 2100; ++i) accents += "\xC3\xA9";
  zINI.WriteString("S", "Accents", accents);
  // 2047 two-byte characters make 4094 bytes, so the limit counts characters.
  EXPECT_EQ(2047u * 2, zINI.ReadString("S", "Accents", "").size());
}

TEST_F(TINITest, DeleteKeyAndEraseSection) {
  zFS.AddFile(kFile, "[A]\nx=1\ny=2\n[B]\nz=3\n[a]\nw=4\n");
  // DeleteKey matches the section and the key ignoring case.
  zINI.DeleteKey("a", "X");
  EXPECT_EQ("[A]\ny=2\n[B]\nz=3\n[a]\nw=4\n", Content());
  zINI.EraseSection("A");
  // EraseSection removes every section that matches in any case, [a] as well as [A].
  EXPECT_EQ("[B]\nz=3\n", Content());
  EXPECT_FALSE(zINI.SectionExists("A"));
  EXPECT_TRUE(zINI.SectionExists("b"));
}

TEST_F(TINITest, UnreadableFileReadsAsEmptyButIsNeverOverwritten) {
  zFS.AddFile(kFile, "[S]\nk=secret\n");
  zFS.SetUnreadable(kFile);
  // ReadString on an unreadable file gives the default silently. GetString, which writes missing
  // keys, throws, and so does WriteString; the file is left untouched.
  EXPECT_EQ("d", zINI.ReadString("S", "k", "d"));
  EXPECT_THROW(zINI.GetString("S", "k", "d"), EOV8Error);
  EXPECT_THROW(zINI.WriteString("S", "j", "1"), EOV8Error);
  zFS.SetUnreadable(kFile, false);
  EXPECT_EQ("[S]\nk=secret\n", Content());
}

TEST_F(TINITest, RefusedWriteRaisesUnableToWrite) {
  zFS.SetUnwritable("/cfg");
  try {
    // A refused write raises EOV8Error, and its message names the file.
    SetINIString(zFS, kFile, "S", "k", "v");
    FAIL() << "no error raised";
  } catch (const EOV8Error& e) {
    EXPECT_STREQ("Unable to write to /cfg/OV8_Addin.ini", e.what());
  }
  // A file in a missing folder cannot be written either.
  EXPECT_THROW(SetINIString(zFS, "/missing/x.ini", "S", "k", "v"), EOV8Error);
}

// A read-only settings file still answers every key: a missing one reads as its default,
// written nowhere, and the reader goes on.
TEST_F(TINITest, MissingKeyOfReadOnlyFileReadsAsItsDefault) {
  zFS.AddFile(kFile, "[S]\nk=v\n");
  zFS.SetUnwritable("/cfg");
  // None of these calls throws, though the folder refuses writes.
  EXPECT_EQ("d", GetINIString(zFS, kFile, "S", "missing", "d"));
  EXPECT_EQ(15, GetINIInteger(zFS, kFile, "S", "Cycle", 15));
  EXPECT_TRUE(GetINIBoolean(zFS, kFile, "S", "flag", true));
  EXPECT_EQ("v", GetINIString(zFS, kFile, "S", "k", "d"));
  EXPECT_EQ("x", GetINIString(zFS, "/missing/x.ini", "S", "k", "x"));
  EXPECT_EQ("[S]\nk=v\n", Content());
}

// Writing a key stores exactly the value given, whatever blanks the old line had: a field
// written at every keystroke never gathers blanks.
TEST_F(TINITest, WriteStoresExactlyTheValueGiven) {
  zFS.AddFile(kFile, "[S]\nAPIkey =   old\n");
  // Each write keeps the old line's "APIkey =" prefix, blank before '=' included, and stores the
  // given value untrimmed.
  for (const char* typed : {" ", " k", " k "}) SetINIString(zFS, kFile, "S", "APIkey", typed);
  EXPECT_EQ("[S]\nAPIkey = k \n", Content());
  SetINIString(zFS, kFile, "S", "APIkey", "k");
  EXPECT_EQ("[S]\nAPIkey =k\n", Content());
  EXPECT_EQ("k", GetINIString(zFS, kFile, "S", "APIkey", ""));
}

// Control characters at a value's ends would be trimmed on reading: the value is quoted.
TEST_F(TINITest, ControlCharactersAtTheEndsReadBack) {
  zFS.AddFile(kFile, "[S]\n");
  for (const std::string& value :
       {std::string("\x01k"), std::string("k\t"), std::string("\0rt", 3), std::string(" \x1fk ")}) {
    SetINIString(zFS, kFile, "S", "k", value);
    EXPECT_EQ(value, GetINIString(zFS, kFile, "S", "k", "")) << Content();
  }
}

TEST_F(TINITest, RefusedWriteOfPresentKeyIsNoReadFailure) {
  zFS.AddFile(kFile, "[S]\nk=v\n");
  zFS.SetUnwritable("/cfg");
  // A present key needs no write, so a folder that refuses writes does not matter.
  EXPECT_EQ("v", GetINIString(zFS, kFile, "S", "k", "d"));
}

TEST_F(TINITest, NamesAndValuesTheFormatCannotHoldAreRefused) {
  zFS.AddFile(kFile, "[S]\nk=v\n");
  const struct {
    const char* Section;
    const char* Key;
    const char* Value;
  } cases[] = {
      {"S", "k", "two\nlines"}, {"S", "k", "cr\r"}, {"S]", "k", "v"}, {"S", "a=b", "v"},
      {"S", "", "v"},           {"S", "[x", "v"},   {"S", ";c", "v"}, {"S\n", "k", "v"},
  };
  // These all throw: line breaks in a value or section, ']' in a section, '=' in a key, an empty
  // key, and a key starting with '[' or ';'. The file stays unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Section << "/" << c.Key << "/" << c.Value);
    EXPECT_THROW(SetINIString(zFS, kFile, c.Section, c.Key, c.Value), EOV8Error);
  }
  EXPECT_EQ("[S]\nk=v\n", Content());
}

TEST_F(TINITest, OneCallIntegerUsesTheDefaultInDecimal) {
  EXPECT_EQ(16001, GetINIInteger(zFS, kFile, "OV8comms", "XMLport", 16001));
  // The default is written in decimal.
  EXPECT_EQ("[OV8comms]\nXMLport=16001\n", Content());
  SetINIString(zFS, kFile, "OV8comms", "XMLport", "$3E81");
  // "$3E81" is hexadecimal 16001: 3x4096 + 14x256 + 8x16 + 1.
  EXPECT_EQ(16001, GetINIInteger(zFS, kFile, "OV8comms", "XMLport", 1));
  SetINIString(zFS, kFile, "OV8comms", "XMLport", "port");
  // A stored value that cannot be read gives the default.
  EXPECT_EQ(7, GetINIInteger(zFS, kFile, "OV8comms", "XMLport", 7));
}

TEST_F(TINITest, ValueWrittenByAnotherWriterIsSeenAtOnce) {
  TINI other(kFile, zFS);
  EXPECT_EQ("a", zINI.GetString("S", "k", "a"));
  other.WriteString("S", "k", "b");
  // Nothing is cached: the Get reads the file again and sees the other object's write.
  EXPECT_EQ("b", zINI.GetString("S", "k", "a"));
}

TEST_F(TINITest, ThreadsWritingDifferentKeysLoseNothing) {
  std::vector<std::thread> threads;
  // Four threads each write 50 values to their own key of one file, so every key must end at its
  // last value, 49.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        SetINIString(zFS, kFile, "S", "k" + std::to_string(t), std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ("49", zINI.ReadString("S", "k" + std::to_string(t), ""));
}

TEST(TINILinuxTest, WritesThroughTheRealFileSystem) {
  platform::TempDir dir;
  const std::string file = dir / "OV8comms.ini";
  // On disk too, a missing key writes its default, and names match ignoring case.
  EXPECT_EQ("127.0.0.1", GetINIString(Disk(), file, "Server", "Address", "127.0.0.1"));
  SetINIString(Disk(), file, "Server", "Port", "16001");
  EXPECT_EQ(16001, GetINIInteger(Disk(), file, "server", "port", 0));
  // A folder that does not exist makes the write throw.
  EXPECT_THROW(SetINIString(Disk(), dir / "missing/x.ini", "S", "k", "v"), EOV8Error);
}

// File modes, fork and links: the Linux backend.
#ifndef _WIN32
// A settings file may hold the API key: made readable by its owner alone; a file that exists
// keeps its mode when rewritten.
TEST(TINILinuxTest, NewSettingsFileIsPrivateAndRewritesKeepTheMode) {
  platform::TempDir dir;
  const std::string fresh = dir / "OV8_Addin.ini";
  // A new file is created with mode 0600.
  SetINIString(Disk(), fresh, "OV8_ZTWLAPIservice", "APIkey", "secret");
  struct stat st {};
  ASSERT_EQ(0, ::stat(fresh.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  const std::string shared = dir / "OV8comms.ini";
  platform::Env::Default().GetFileSystem().ReplaceFile(shared, "[OVsvr]\n");
  // The mode is changed after creation, so the check below shows the rewrite keeping 0640 instead
  // of setting 0600.
  ASSERT_EQ(0, ::chmod(shared.c_str(), 0640));
  SetINIString(Disk(), shared, "OVsvr", "XMLport", "16001");
  ASSERT_EQ(0, ::stat(shared.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);
}

// A writer killed between creating its temporary file and renaming it leaves the file
// behind; the next write removes it, and leaves those of live writers alone.
TEST(TINILinuxTest, NextWriteRemovesTemporaryFilesOfDeadWriters) {
  platform::TempDir dir;
  const std::string file = dir / "OV8_Addin.ini";
  // The child exits at once and is reaped, so its process ID names a writer that no longer runs.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  // Temporary names are "." + file name + ".tmp" + process ID + a suffix. The live one uses the
  // parent of this test process, which is still running, and other belongs to another file.
  const std::string leftover = dir / (".OV8_Addin.ini.tmp" + std::to_string(dead) + ".0.1");
  const std::string live = dir / (".OV8_Addin.ini.tmp" + std::to_string(::getppid()) + ".0.1");
  const std::string other = dir / ".other.ini.tmp1.0.1";
  for (const std::string& path : {leftover, live, other})
    platform::Env::Default().GetFileSystem().ReplaceFile(path, "half");
  SetINIString(Disk(), file, "S", "k", "v");
  // Only the dead writer's file for this target is removed.
  EXPECT_FALSE(platform::Env::Default().GetFileSystem().Exists(leftover));
  EXPECT_TRUE(platform::Env::Default().GetFileSystem().Exists(live));
  EXPECT_TRUE(platform::Env::Default().GetFileSystem().Exists(other));
  EXPECT_EQ("v", GetINIString(Disk(), file, "S", "k", ""));
}

// Older builds locked through "<file>.lock" beside the file; what is there now is neither used
// nor followed.
TEST(TINILinuxTest, LinkAtTheOldLockNameIsNeitherUsedNorFollowed) {
  platform::TempDir dir;
  const std::string file = dir / "OV8_Addin.ini";
  const std::string target = dir / "elsewhere";
  ASSERT_EQ(0, ::symlink(target.c_str(), (file + ".lock").c_str()));
  SetINIString(Disk(), file, "S", "k", "v");
  EXPECT_EQ("v", GetINIString(Disk(), file, "S", "k", ""));
  EXPECT_FALSE(platform::Env::Default().GetFileSystem().Exists(target));
}

#ifdef OV8_FILE_LOCK_HELPER
// Another process of the account holding the file's lock makes a write fail after a bounded
// wait, as a refused write does, instead of hanging.
TEST(TINILinuxTest, WriteWhileAnotherProcessHoldsTheLockIsRefusedInTime) {
  platform::TempDir runtime;
  struct RuntimeDir {
    // Sets OV8_RUNTIME_DIR for this test only; the destructor unsets it on every exit path, a
    // failed assertion included.
    explicit RuntimeDir(const std::string& aPath) { ::setenv("OV8_RUNTIME_DIR", aPath.c_str(), 1); }
    ~RuntimeDir() { ::unsetenv("OV8_RUNTIME_DIR"); }
  } runtimeDir(runtime.Path());
  platform::TempDir dir;
  const std::string file = dir / "OV8_Addin.ini";
  platform::HelperProcess holder(OV8_FILE_LOCK_HELPER, {file});
  // The helper prints "locked" once it holds the lock, so the write below meets the lock.
  ASSERT_EQ("locked", holder.ReadLine());
  try {
    SetINIString(Disk(), file, "S", "k", "v");
    ADD_FAILURE() << "the write did not fail";
  } catch (const EOV8Error& e) {
    // The failure reads exactly as a refused write does.
    EXPECT_EQ("Unable to write to " + file, std::string(e.what()));
  }
  // Once the helper's input is closed, it exits with 0, and the same write then succeeds.
  holder.CloseInput();
  ASSERT_EQ(0, holder.Wait());
  SetINIString(Disk(), file, "S", "k", "v");
  EXPECT_EQ("v", GetINIString(Disk(), file, "S", "k", ""));
}
#endif
#endif

#ifdef OV8_INI_HAMMER
// Two processes write different keys of one file as fast as they can; each checks that it
// reads back what it wrote, and in the end every key holds its last value.
TEST(TINIProcessTest, TwoProcessesHammeringOneFileLoseNoValue) {
  platform::TempDir dir;
  const std::string file = dir / "shared.ini";
  // The file starts with a comment and a [Keep] section that neither writer touches; both must
  // survive.
  platform::Env::Default().GetFileSystem().ReplaceFile(file,
                                                       "; shared by two processes\n[Keep]\nx=1\n");
  constexpr int kRounds = 200;
  {
    // Each helper writes its own keys for kRounds rounds and prints "done", awaited for at most 60
    // seconds. The block ends both helper objects before the file is checked.
    platform::HelperProcess a(OV8_INI_HAMMER, {file, "A", std::to_string(kRounds)});
    platform::HelperProcess b(OV8_INI_HAMMER, {file, "B", std::to_string(kRounds)});
    EXPECT_EQ("done", a.ReadLine(std::chrono::seconds(60)));
    EXPECT_EQ("done", b.ReadLine(std::chrono::seconds(60)));
  }
  for (const char* who : {"A", "B"}) {
    for (int k = 0; k < 5; ++k) {
      // Key k must hold the value of round kRounds - 5 + k, so 195 to 199 for 200 rounds, prefixed
      // with the writer's letter.
      const int last = kRounds - 5 + k;
      EXPECT_EQ(std::string(who) + std::to_string(last),
                GetINIString(Disk(), file, "Hammer", std::string(who) + std::to_string(k), "lost"))
          << who << k;
    }
  }
  EXPECT_EQ(1, GetINIInteger(Disk(), file, "Keep", "x", 0));
  EXPECT_EQ(0u, platform::Env::Default().GetFileSystem().ReadFile(file)->find(
                    "; shared by two processes\n"));
}
#endif

}  // namespace
}  // namespace ov8
