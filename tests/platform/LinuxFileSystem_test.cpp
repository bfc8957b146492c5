// What the Linux file system promises where other accounts control part of a path: links
// planted or swapped there never redirect a write, temporary files are never readable by
// others, and a replaced file keeps its access list but never a set-user-id bit.
#include "platform/linux/LinuxFileSystem.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/Error.h"
#include "platform/testing/RunCommand.h"
#include "platform/testing/TempDir.h"
#include "tests/support/AccountThread.h"
#include "tests/support/PlantedLinks.h"

namespace ov8::platform {
namespace {

namespace fs = std::filesystem;
using ov8::testing::AccountThread;
using ov8::testing::kOtherAccount;
using ov8::testing::LinkSwapper;
using ov8::testing::PlantedLinks;
using ov8::testing::RunAsAccount;

// Expands to an unbraced if, so it must stand as a whole statement at the top of a test. The skip
// message is "needs root " followed by aWhy.
#define OV8_NEEDS_ROOT(aWhy) \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root " << aWhy

// lstat describes a link itself, not its target. On failure the expectation fails and the zeroed
// mode is returned.
mode_t ModeOf(const std::string& aPath) {
  struct stat st {};
  EXPECT_EQ(0, ::lstat(aPath.c_str(), &st)) << aPath;
  return st.st_mode;
}

void WriteFile(const std::string& aPath, const std::string& aContent, mode_t aMode) {
  { std::ofstream(aPath, std::ios::binary) << aContent; }
  ASSERT_EQ(0, ::chmod(aPath.c_str(), aMode)) << aPath;
}

// The raised error's message, or "" when none was raised.
template <typename Call>
std::string ErrorOf(Call aCall) {
  // Only EOV8Error becomes a message; any other exception escapes and fails the test.
  try {
    aCall();
  } catch (const EOV8Error& e) {
    return e.what();
  }
  return "";
}

class ScopedUmask final {
 public:
  // umask returns the mask it replaces, and the destructor puts it back. Copying is deleted so the
  // mask is restored only once.
  explicit ScopedUmask(mode_t aMask) : zOld(::umask(aMask)) {}
  ~ScopedUmask() { ::umask(zOld); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t zOld;
};

class LinuxFileSystemTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& aName) const { return zRoot.Path() + "/" + aName; }

  // Each test gets a fresh file system object and temporary root folder.
  std::unique_ptr<FileSystem> zFs = NewLinuxFileSystem();
  ov8::platform::TempDir zRoot;
};

TEST_F(LinuxFileSystemTest, ReplaceFileNeverFollowsLinksThatAnotherAccountSwaps) {
  OV8_NEEDS_ROOT("to give a folder to another account");
  // The scene holds links under the root for two file names. The swapper, running as another
  // account, keeps exchanging them while the writes below run.
  PlantedLinks scene(zRoot.Path(), {"OV8_Addin.ini", "OV8_Zantelo.log"});
  LinkSwapper swapper(kOtherAccount, scene.Pairs());
  for (int round = 0; round < 100; ++round) {
    for (const std::string& target : scene.Targets()) {
      // The first option flips every round, so both of its settings meet the swapping links.
      const ReplaceOptions options{round % 2 == 0, true};
      (void)ErrorOf([&] { zFs->ReplaceFile(target, "APIkey=secret\r\n", options); });
    }
  }
  // Stop must report a positive count and Problems must be empty, or the test fails.
  EXPECT_GT(swapper.Stop(), 0);
  EXPECT_EQ("", scene.Problems());
}

// Which links the walk to a file follows. Root and the owner of a folder may place links
// there; another account's link, a link in another account's folder, and a step from one
// account's folder into another account's are refused.
TEST_F(LinuxFileSystemTest, LinksAreFollowedOnlyWhereNoOtherAccountControlsThem) {
  OV8_NEEDS_ROOT("to give folders and links to other accounts");
  // The root folder is opened so other accounts can pass through it.
  ASSERT_EQ(0, ::chmod(zRoot.Path().c_str(), 0755));
  // Each folder gets a "file" holding the folder's own name, with mode 0644.
  for (const char* folder : {"own", "other", "other/rootsub", "other/third", "sticky"}) {
    ASSERT_TRUE(fs::create_directory(Path(folder))) << folder;
    WriteFile(Path(folder) + "/file", folder, 0644);
  }
  ASSERT_EQ(0, ::chown(Path("other").c_str(), kOtherAccount, kOtherAccount));
  // "other/third" belongs to a third account, kOtherAccount - 1, inside the other account's
  // folder, while "other/rootsub" stays root's.
  ASSERT_EQ(0, ::chown(Path("other/third").c_str(), kOtherAccount - 1, kOtherAccount - 1));
  // World-writable with the sticky bit, so any account may plant a link there.
  ASSERT_EQ(0, ::chmod(Path("sticky").c_str(), 01777));
  struct Link {
    const char* Name;
    std::string Target;
    uid_t Owner;
  };
  // Root's links in root's folder lead to "other" by absolute and by relative path. Root's link
  // inside the other account's folder and the other account's link in the sticky folder both lead
  // to "own".
  for (const Link& link :
       {Link{"own/absolute", Path("other"), 0}, Link{"own/relative", "../other", 0},
        Link{"other/link", Path("own"), 0}, Link{"sticky/link", Path("own"), kOtherAccount}}) {
    ASSERT_EQ(0, ::symlink(link.Target.c_str(), Path(link.Name).c_str()));
    // lchown changes the link's owner, not its target's.
    ASSERT_EQ(0, ::lchown(Path(link.Name).c_str(), link.Owner, link.Owner));
  }
  // "other/rootsub" is followed because root owns it, even inside another account's folder.
  // "other/third" is refused as a step from one account's folder into a third account's.
  const struct {
    const char* Folder;
    bool Followed;
  } cases[] = {
      {"own/absolute", true}, {"own/relative", true}, {"other/rootsub", true},
      {"other/link", false},  {"sticky/link", false}, {"other/third", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Folder);
    const std::string folder = Path(c.Folder);
    // Reading an existing file and writing a new one both walk the path, so each must agree with
    // Followed.
    const std::string error = ErrorOf([&] { zFs->ReadFile(folder + "/file"); });
    const std::string write = ErrorOf([&] { zFs->ReplaceFile(folder + "/new", "x"); });
    if (c.Followed) {
      EXPECT_EQ("", error);
      EXPECT_EQ("", write);
      EXPECT_TRUE(zFs->CreateDirectories(folder + "/made/deeper"));
    } else {
      EXPECT_NE(std::string::npos, error.find("another account")) << error;
      EXPECT_NE(std::string::npos, write.find("another account")) << write;
      EXPECT_FALSE(zFs->CreateDirectories(folder + "/made/deeper"));
      // Only that AppendFile refuses is checked, not its message.
      EXPECT_NE("", ErrorOf([&] { zFs->AppendFile(folder + "/file", "x"); }));
    }
  }
  // Both refused links lead to "own", so following either would have left "new" or "made" there.
  EXPECT_FALSE(fs::exists(Path("own/new")));
  EXPECT_FALSE(fs::exists(Path("own/made")));
}

TEST_F(LinuxFileSystemTest, ALinkAtTheNameIsReplacedItselfNeverItsTarget) {
  WriteFile(Path("target"), "target's own", 0600);
  ASSERT_EQ(0, ::symlink(Path("target").c_str(), Path("link").c_str()));
  // The link is replaced by a regular file under its own name.
  zFs->ReplaceFile(Path("link"), "new", ReplaceOptions{true, false});
  EXPECT_TRUE(S_ISREG(ModeOf(Path("link"))));
  EXPECT_EQ("new", zFs->ReadFile(Path("link")).value());
  EXPECT_EQ("target's own", zFs->ReadFile(Path("target")).value());
}

// A pipe at the name would make a writer wait, or carry the lines off; the test holds both of
// its ends, so that nothing waits whatever the file system does.
TEST_F(LinuxFileSystemTest, AppendOnlyToAFileAndReadNeverThroughAnotherAccountsLink) {
  ASSERT_EQ(0, ::mkfifo(Path("pipe").c_str(), 0600));
  // Opening for reading and writing holds both ends without blocking, so a writer neither waits
  // for a reader nor fails for lack of one.
  const int pipe = ::open(Path("pipe").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pipe, 0);
  EXPECT_NE("", ErrorOf([&] { zFs->AppendFile(Path("pipe"), "x"); }));
  char buffer[8];
  // A nonblocking read of an empty pipe gives -1, so nothing was written before the refusal.
  EXPECT_EQ(-1, ::read(pipe, buffer, sizeof buffer)) << "written into the pipe";
  ::close(pipe);
  // A directory at the name is refused too.
  EXPECT_NE("", ErrorOf([&] { zFs->AppendFile(zRoot.Path(), "x"); }));
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link of another account";
  WriteFile(Path("victim"), "victim", 0644);
  ASSERT_EQ(0, ::symlink(Path("victim").c_str(), Path("link").c_str()));
  // The link belongs to another account, though it sits in root's folder and points at root's
  // file.
  ASSERT_EQ(0, ::lchown(Path("link").c_str(), kOtherAccount, kOtherAccount));
  EXPECT_NE("", ErrorOf([&] { zFs->ReadFile(Path("link")); }));
  EXPECT_NE("", ErrorOf([&] { zFs->AppendFile(Path("link"), "appended"); }));
  // The victim keeps its content, so nothing was appended through the link.
  EXPECT_EQ("victim", zFs->ReadFile(Path("victim")).value());
}

TEST_F(LinuxFileSystemTest, SetUserSetGroupAndStickyBitsAreNeverPassedOn) {
  const struct {
    mode_t Old;
    mode_t New;
  } cases[] = {{04755, 0755}, {02750, 0750}, {01644, 0644}, {06711, 0711}, {0640, 0640}};
  for (const auto& c : cases) {
    // Octal text shows a failing mode as "4755" rather than as a decimal number.
    SCOPED_TRACE(fmt::format("{:o}", c.Old));
    WriteFile(Path("program"), "old", c.Old);
    zFs->ReplaceFile(Path("program"), "new");
    EXPECT_EQ(fmt::format("{:o}", c.New), fmt::format("{:o}", ModeOf(Path("program")) & 07777));
  }
}

// Another account watches the folder and opens every file as it appears, keeping it open
// until the end: a file readable for a moment would give the secret away later.
TEST_F(LinuxFileSystemTest, TemporaryFilesNeverLetAnotherAccountReadTheSecret) {
  OV8_NEEDS_ROOT("to watch the folder as another account");
  // With umask 022 a file opened with mode 0666 comes out 0644, readable by others. So only
  // temporary files made private from the start pass.
  ScopedUmask umask(022);
  // The other account must be able to list the folder and open names in it.
  ASSERT_EQ(0, ::chmod(zRoot.Path().c_str(), 0755));
  const std::string key = Path("OV8_Addin.ini");
  // The key exists with mode 0600 before watching starts.
  zFs->ReplaceFile(key, "APIkey=secret\r\n", ReplaceOptions{true, true});
  ASSERT_EQ(0600u, ModeOf(key) & 07777);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, zRoot.Path().c_str(), IN_CREATE), 0);
  // An O_PATH handle lets the watcher stat and open the reported names relative to the folder.
  const int folder = ::open(zRoot.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::vector<int> opened;
  int created = 0;
  int exposed = 0;
  AccountThread watcher(kOtherAccount, [&](const std::atomic<bool>& aStop) {
    alignas(struct inotify_event) char buffer[65536];
    for (;;) {
      struct pollfd ready {
        watch, POLLIN, 0
      };
      // Each wait lasts 100 ms. The thread returns only when a wait ends with nothing to read and
      // stop is set, so events queued before the stop are still handled.
      if (::poll(&ready, 1, 100) <= 0) {
        if (aStop) return;
        continue;
      }
      const ssize_t got = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        // Each record is the fixed header followed by len bytes of name. A 16-byte name, for
        // example, moves on by sizeof(inotify_event) + 16.
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        if (event->len == 0) continue;
        ++created;
        struct stat st {};
        // Any group or other permission bit counts as exposed, even if the open below fails.
        if (::fstatat(folder, event->name, &st, AT_SYMLINK_NOFOLLOW) == 0 && (st.st_mode & 077))
          ++exposed;
        const int fd =
            ::openat(folder, event->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) opened.push_back(fd);
      }
    }
  });
  // Many rounds give the watcher repeated chances to catch a temporary file between its creation
  // and its restriction.
  for (int round = 0; round < 1000; ++round) {
    zFs->ReplaceFile(key, "APIkey=secret\r\n", ReplaceOptions{true, true});
  }
  // The thread must stop and join before the counters and list it fills are read here.
  ASSERT_TRUE(watcher.StopAndJoin());
  int leaked = 0;
  for (int fd : opened) {
    char text[64] = {};
    // The buffer is zeroed and at most 63 bytes are read, so the text stays terminated.
    if (::pread(fd, text, sizeof text - 1, 0) > 0 &&
        std::string(text).find("secret") != std::string::npos)
      ++leaked;
    ::close(fd);
  }
  ::close(folder);
  ::close(watch);
  // Requiring created names keeps the zero counts from passing merely because the watcher saw
  // nothing.
  EXPECT_GT(created, 0);
  EXPECT_EQ(0, exposed) << "temporary files created with group or other bits";
  EXPECT_EQ(0, leaked) << "the secret read by another account";
  // Stricter than no leak: the other account must not have opened any temporary file at all.
  EXPECT_EQ(0u, opened.size());
}

// The access list is the file's, not the folder's: a named account keeps its access, and a
// file without a list does not take on the folder's default one.
TEST_F(LinuxFileSystemTest, ReplacedFileKeepsItsAccessListAndMode) {
  const std::string other = std::to_string(kOtherAccount);
  const struct {
    const char* Folder;
    std::string FileAcl;
    std::string FolderDefault;
  } cases[] = {{"named", "u:" + other + ":r", ""}, {"default", "", "d:u:" + other + ":rw"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Folder);
    ASSERT_TRUE(fs::create_directory(Path(c.Folder)));
    const std::string key = Path(c.Folder) + "/OV8_Addin.ini";
    WriteFile(key, "APIkey=old\r\n", 0640);
    for (const auto& [acl, path] :
         {std::pair(c.FileAcl, key), std::pair(c.FolderDefault, Path(c.Folder))}) {
      if (acl.empty()) continue;
      // setfacl -m adds the entry. If it fails, the file system lacks access lists and the test is
      // skipped.
      const CommandResult set = RunCommand("setfacl -m " + acl + " " + ShellQuote(path));
      if (set.ExitCode != 0) GTEST_SKIP() << "no access lists here (setfacl: " << set.Output << ")";
    }
    // -c drops the header, -n prints numeric ids and -p keeps the path as given, so the output
    // before and after compares exactly.
    const std::string getfacl = "getfacl -cnp " + ShellQuote(key);
    const CommandResult before = RunCommand(getfacl);
    ASSERT_EQ(0, before.ExitCode) << before.Output;
    const mode_t mode = ModeOf(key);
    zFs->ReplaceFile(key, "APIkey=new\r\n", ReplaceOptions{true, true});
    EXPECT_EQ(before.Output, RunCommand(getfacl).Output);
    // The whole mode, file type included, must also be unchanged.
    EXPECT_EQ(mode, ModeOf(key));
  }
  if (::geteuid() != 0) return;  // the named account's reading needs root to act as it
  ASSERT_EQ(0, ::chmod(zRoot.Path().c_str(), 0755));
  std::string read;
  // Reading as the other account, with the root folder opened above, checks that its named entry
  // still grants access to the new content.
  ASSERT_TRUE(RunAsAccount(kOtherAccount, [&] {
    std::ifstream in(Path("named/OV8_Addin.ini"), std::ios::binary);
    read.assign(std::istreambuf_iterator<char>(in), {});
  }));
  EXPECT_EQ("APIkey=new\r\n", read);
}

}  // namespace
}  // namespace ov8::platform
