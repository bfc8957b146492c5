/*
 * Checks the start-up facts: how TAppState derives run mode and user mode and keeps a stack of
 * state codes with their texts; the texts for processor and kernel version; path joining; the
 * folder layout under a base; and BuildAppInfo. That last one combines fake system facts, a fake
 * file system and version info read from a program image into program, data and user folders, a
 * settings file, and computer and user facts, and fails when no user folder can be made.
 */
#include "Utility/ocSystemInfo.h"

#include <gtest/gtest.h>

#include "platform/Error.h"
#include "platform/testing/ElfImage.h"
#include "platform/testing/FakeFileSystem.h"
#include "platform/testing/FakeSystemInfo.h"

namespace ov8 {
namespace {

TEST(TAppStateTest, RunModeByUserNameAndProgramKind) {
  struct Case {
    std::string user;
    bool console;
    TAppMode expected;
  } cases[] = {
      {"SYSTEM", true, amWinService},       {"system", true, amWinService},
      {"LocalSystem", false, amWinService}, {"LOCALSYSTEM", true, amWinService},
      {"root", true, amWinConsole},         {"tester", true, amWinConsole},
      {"tester", false, amWinGUI},          {"Unknown", false, amWinGUI},
  };
  // The system account names match in any case and give service mode whatever the console flag;
  // every other user, root included, gets console mode with the console flag and GUI mode without
  // it.
  for (const auto& one : cases) {
    TAppState state(one.user, false, one.console);
    EXPECT_EQ(one.expected, state.AppMode()) << one.user << " console " << one.console;
  }
}

TEST(TAppStateTest, UserModeFromRights) {
  // The second constructor argument alone decides between administrator and user mode here.
  EXPECT_EQ(umAdministrator, TAppState("root", true, true).UserMode());
  EXPECT_EQ(umUser, TAppState("tester", false, true).UserMode());
}

TEST(TAppStateTest, StackOfStates) {
  TAppState state("tester", false, true);
  // A fresh state is 1; Leave on it returns 1, and the text still reads "Unknown".
  EXPECT_EQ(1, state.State());
  EXPECT_EQ(1, state.Leave());
  EXPECT_EQ("Unknown", state.Text());
  // Enter pushes a code and Leave pops and returns the top one, so leaving 11 goes back to 8;
  // Clear resets the state to 1.
  state.Enter(8);
  EXPECT_TRUE(state.Ready());
  state.Enter(11);
  EXPECT_TRUE(state.Aborting());
  EXPECT_EQ("Aborting", state.Text());
  EXPECT_EQ(11, state.Leave());
  EXPECT_EQ(8, state.State());
  state.Clear();
  EXPECT_EQ(1, state.State());
  state.SetAppMode(amWinService);
  EXPECT_EQ(amWinService, state.AppMode());
}

TEST(TAppStateTest, TextsOfTheCodes) {
  const char* expected[] = {"Unknown",   "Unknown",    "Starting",  "Initialising", "Connecting",
                            "Loading",   "Backing Up", "Restoring", "Ready",        "Working",
                            "Searching", "Aborting",   "Closing",   "Shutdown",     "Unknown"};
  // Codes 0, 1, 14 and any larger value such as 65535 all read "Unknown"; only 2 to 13 have names
  // of their own.
  for (std::uint16_t code = 0; code <= 14; ++code) {
    EXPECT_EQ(expected[code], TAppState::TextOf(code)) << code;
  }
  EXPECT_EQ("Unknown", TAppState::TextOf(65535));
}

TEST(ComputerFactsTest, ProcessorText) {
  struct Case {
    std::string machine;
    int count;
    std::string expected;
  } cases[] = {
      {"x86_64", 2, "x64 (AMD or Intel) - 2 CPUs"},
      {"aarch64", 8, "ARM - 8 CPUs"},
      {"armv7l", 4, "ARM - 4 CPUs"},
      {"i386", 1, "x86 - 1 CPUs"},
      {"i686", 1, "x86 - 1 CPUs"},
      {"ia64", 2, "Intel Itanium-based - 2 CPUs"},
      {"", 1, "unkonwn - 1 CPUs"},
      {"riscv64", 4, "Could NOT identify CPU - 4 CPUs"},
  };
  // The CPU count is always added as "- N CPUs", even for one; an empty machine name gets a text
  // of its own, apart from an unknown name.
  for (const auto& one : cases) {
    EXPECT_EQ(one.expected, ProcessorText(one.machine, one.count)) << one.machine;
  }
}

TEST(ComputerFactsTest, KernelVersionText) {
  struct Case {
    std::string release, expected;
  } cases[] = {
      {"6.1.0-18-amd64", "6.1.0"},
      {"5.15.0", "5.15.0"},
      {"6.8", "6.8.0"},
      {"4.19.112+", "4.19.112"},
      {"", ""},
      {"6.1.0.5", "6.1.0"},
  };
  // Only the first three numeric parts are kept, and a missing third one becomes 0: "6.8" gives
  // "6.8.0", a suffix such as "-18-amd64" or "+" is dropped, a fourth part is dropped, and empty
  // input stays empty.
  for (const auto& one : cases) {
    EXPECT_EQ(one.expected, KernelVersionText(one.release)) << one.release;
  }
}

TEST(PathsTest, JoinAndNameWithoutExtension) {
  EXPECT_EQ("a/b", JoinPath("a", "b"));
  // A trailing slash is not doubled, and an empty folder gives the name alone.
  EXPECT_EQ("a/b", JoinPath("a/", "b"));
  EXPECT_EQ("b", JoinPath("", "b"));
  EXPECT_EQ("OV8_Zantelo", NameWithoutExtension("/x/y/OV8_Zantelo"));
  // Only the last extension of the file name is removed; a dot in a folder name does not count,
  // and a name that starts with a dot is kept whole.
  EXPECT_EQ("OV8_Zantelo", NameWithoutExtension("/x/y.d/OV8_Zantelo.bin"));
  EXPECT_EQ(".hidden", NameWithoutExtension(".hidden"));
}

TEST(FolderLayoutTest, FoldersUnderTheBase) {
  // StartupFolders begins with the base itself, holds 14 entries and leaves out the server data
  // folder; RunFolders holds 10.
  TFolderLayout f = MakeFolderLayout("/data");
  EXPECT_EQ("/data/Log", f.Log);
  EXPECT_EQ("/data/Client/Backup", f.ClientBackup);
  EXPECT_EQ("/data/Server/Data", f.ServerData);
  EXPECT_EQ("/data/Server/Master/Reports", f.MasterReports);
  EXPECT_EQ("/data/Server/WWW/img", f.WWWimg);
  auto startup = f.StartupFolders();
  EXPECT_EQ("/data", startup.front());
  EXPECT_EQ(14u, startup.size());
  EXPECT_EQ(std::find(startup.begin(), startup.end(), f.ServerData), startup.end());
  EXPECT_EQ(10u, f.RunFolders().size());
}

class BuildAppInfoTest : public ::testing::Test {
 protected:
  BuildAppInfoTest() {
    auto content = platform::MakeVersionContent(8, 8, 10, 856, {{"ProductName", "Orvanta"}});
    zFs.AddFile("/opt/test/bin/OV8_Zantelo",
                platform::MakeElfImage({{".ov8_version", EncodeVersionRecord(content)}}));
    zInfo.SetEnv("OV8_PROGRAM_FILES", "/pf");
    zInfo.SetEnv("OV8_COMMON_DATA", "/cd/");
    zInfo.Facts().Addresses = {"192.168.1.20", "10.0.0.5"};
#ifdef _WIN32
    // Windows takes the roaming folder from the system, not from the home folder.
    zInfo.SetEnv("XDG_CONFIG_HOME", "/home/tester/.config");
#endif
  }

  platform::FakeFileSystem zFs;
  platform::FakeSystemInfo zInfo;
};

TEST_F(BuildAppInfoTest, FoldersFilesAndFacts) {
  TVersionInfo version(zInfo.ProgramPath(), zFs);
  // Each folder is a root plus the record's product name plus "v" and the major number, so "/pf"
  // and major 8 give "/pf/<product>/v8".
  TAppInfo a = BuildAppInfo(zInfo, zFs, version);
  EXPECT_EQ("/opt/test/bin", a.ProgramDir);
  EXPECT_EQ("OV8_Zantelo", a.ProgramName);
  EXPECT_EQ("/pf/Orvanta/v8", a.ProgramFolder);
  EXPECT_EQ("/cd/Orvanta/v8", a.BaseDataFolder);
  EXPECT_EQ("/home/tester/.config/Orvanta/v8", a.UserDataFolder);
  // BuildAppInfo creates the user configuration folder under home when it is missing.
  EXPECT_TRUE(zFs.IsDirectory("/home/tester/.config"));
  // The settings file is the base data folder, then "Config", then the program name with ".ini".
  EXPECT_EQ("/cd/Orvanta/v8/Config/OV8_Zantelo.ini", a.ProgramSettingsFile);
  EXPECT_EQ("/cd/Orvanta/v8/Log", a.Folders.Log);
  EXPECT_EQ("testhost", a.ComputerName);
  EXPECT_EQ("tester", a.UserName);
  EXPECT_EQ("x64 (AMD or Intel) - 2 CPUs", a.Processor);
  EXPECT_EQ("6.1.0", a.WindowsVersion);
  // Addresses are joined with commas and no spaces, in the order given.
  EXPECT_EQ("192.168.1.20,10.0.0.5", a.LocalIPv4List);
  // The start-up itself makes only the roaming folder; the server side makes the rest.
  EXPECT_FALSE(zFs.Exists("/cd/Orvanta/v8"));
}

TEST_F(BuildAppInfoTest, UnknownNamesAndNoVersion) {
  // An empty host gives "Windows PC" and an empty user "Unknown"; with no record the product
  // defaults to "Unknown" and the major to 1, hence "/cd/Unknown/v1".
  zInfo.Facts().Host = "";
  zInfo.Facts().User = "";
  TVersionInfo none("/nowhere", zFs);
  TAppInfo a = BuildAppInfo(zInfo, zFs, none);
  EXPECT_EQ("Windows PC", a.ComputerName);
  EXPECT_EQ("Unknown", a.UserName);
  EXPECT_EQ("/cd/Unknown/v1", a.BaseDataFolder);
}

TEST_F(BuildAppInfoTest, NoRoamingFolderFailsTheStartUp) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows always knows the roaming folder (SHGetKnownFolderPath)";
#endif
  // With no home folder no user folder can be made, so start-up throws EOV8Error with this
  // message.
  zInfo.Facts().Home = "";
  TVersionInfo none("/nowhere", zFs);
  try {
    BuildAppInfo(zInfo, zFs, none);
    FAIL() << "no error";
  } catch (const EOV8Error& e) {
    EXPECT_STREQ("Unable to create directory", e.what());
  }
}

}  // namespace
}  // namespace ov8
