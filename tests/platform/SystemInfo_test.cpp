/*
 * Checks how special folders are found from a FakeSystemInfo's variables and facts, how address
 * lists are split, and what the running system reports. FindSpecialFolder takes a non-empty
 * variable override, with its trailing separator dropped, before a default that depends on the
 * platform, the elevation flag and the home folder. The last two tests read the real process
 * through Env::Default, so they check only the shape of what comes back.
 */
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

#include "platform/Env.h"
#include "platform/testing/FakeSystemInfo.h"

namespace ov8::platform {
namespace {

#ifdef _WIN32
// The variables move the folders on Windows too; without them the known folders count.
TEST(FindSpecialFolderTest, OverridesElseTheKnownFolders) {
  FakeSystemInfo info;
  // The trailing backslash is dropped from the result, as the expected "C:\\pf" shows.
  info.SetEnv("OV8_PROGRAM_FILES", "C:\\pf\\");
  info.SetEnv("XDG_CONFIG_HOME", "Z:/c/");
  EXPECT_EQ("C:\\pf", FindSpecialFolder(info, SpecialFolder::ProgramFiles));
  EXPECT_EQ("Z:/c", FindSpecialFolder(info, SpecialFolder::UserRoamingData));
  // An empty override counts as unset, so CommonData falls back to its known folder like the other
  // four.
  info.SetEnv("OV8_COMMON_DATA", "");
  for (SpecialFolder folder :
       {SpecialFolder::CommonData, SpecialFolder::Documents, SpecialFolder::Pictures,
        SpecialFolder::Videos, SpecialFolder::Music}) {
    const std::string path = FindSpecialFolder(info, folder);
    ASSERT_GE(path.size(), 3u) << static_cast<int>(folder);
    // Each fallback must be a drive-letter path such as "C:\..." with no trailing backslash.
    EXPECT_EQ(":\\", path.substr(1, 2)) << path;
    EXPECT_NE('\\', path.back()) << path;
  }
}
#else
TEST(FindSpecialFolderTest, DefaultsOverridesAndRights) {
  struct Case {
    SpecialFolder folder;
    bool elevated;
    // Variables set before the lookup; a pair with an empty value checks that empty counts as
    // unset.
    std::vector<std::pair<std::string, std::string> > env;
    std::string expected;
  } cases[] = {
      {SpecialFolder::ProgramFiles, false, {}, "/etc/opt"},
      {SpecialFolder::ProgramFiles, false, {{"OV8_PROGRAM_FILES", "/tmp/pf//"}}, "/tmp/pf"},
      {SpecialFolder::ProgramFiles, false, {{"OV8_PROGRAM_FILES", ""}}, "/etc/opt"},
      {SpecialFolder::CommonData, true, {}, "/var/opt"},
      // Machine-wide for every account: the service under its own account and the manager
      // must share one settings file.
      {SpecialFolder::CommonData, false, {}, "/var/opt"},
      {SpecialFolder::CommonData, false, {{"XDG_DATA_HOME", "/x/data"}}, "/var/opt"},
      {SpecialFolder::CommonData, false, {{"OV8_COMMON_DATA", "/tmp/cd/"}}, "/tmp/cd"},
      {SpecialFolder::CommonData, true, {{"OV8_COMMON_DATA", "/tmp/cd"}}, "/tmp/cd"},
      {SpecialFolder::UserRoamingData, true, {}, "/home/tester/.config"},
      {SpecialFolder::UserRoamingData, false, {{"XDG_CONFIG_HOME", "/c/"}}, "/c"},
      {SpecialFolder::Documents, false, {}, "/home/tester/Documents"},
      {SpecialFolder::Pictures, false, {{"XDG_PICTURES_DIR", "/p"}}, "/p"},
      {SpecialFolder::Videos, false, {}, "/home/tester/Videos"},
      {SpecialFolder::Music, false, {}, "/home/tester/Music"},
  };
  // A fresh FakeSystemInfo per case so no variable leaks into the next; shown collects the pairs
  // for the failure message.
  for (const auto& one : cases) {
    FakeSystemInfo info;
    // CommonData gives /var/opt whether elevated or not, and XDG_DATA_HOME does not move it.
    info.Facts().Elevated = one.elevated;
    std::string shown;
    for (const auto& [name, value] : one.env) {
      info.SetEnv(name, value);
      shown += name + "=" + value + " ";
    }
    EXPECT_EQ(one.expected, FindSpecialFolder(info, one.folder))
        << "folder " << static_cast<int>(one.folder) << " env " << shown;
  }
}

// With no home folder, a user folder has nothing to build on and comes back empty, while
// ProgramFiles does not depend on home.
TEST(FindSpecialFolderTest, NoHomeAndNoOverrideGivesEmpty) {
  FakeSystemInfo info;
  info.Facts().Home = "";
  EXPECT_EQ("", FindSpecialFolder(info, SpecialFolder::UserRoamingData));
  EXPECT_EQ("/etc/opt", FindSpecialFolder(info, SpecialFolder::ProgramFiles));
}
#endif

TEST(SplitAddressListTest, TrimsAndDropsEmptyItems) {
  struct Case {
    std::string list;
    std::vector<std::string> expected;
  } cases[] = {
      {"127.0.0.1", {"127.0.0.1"}},
      {"127.0.0.1, 127.0.0.2", {"127.0.0.1", "127.0.0.2"}},
      {",,127.0.0.3,", {"127.0.0.3"}},
      {"", {}},
  };
  for (const auto& one : cases) EXPECT_EQ(one.expected, SplitAddressList(one.list)) << one.list;
}

TEST(FakeSystemInfoTest, AddressOverrideReplacesTheInterfaces) {
  FakeSystemInfo info;
  // The fake reports these as its interfaces until OV8_LOCAL_IPV4 is set; then the split list
  // replaces them entirely.
  info.Facts().Addresses = {"10.0.0.5"};
  EXPECT_EQ(std::vector<std::string>{"10.0.0.5"}, info.LocalIPv4Addresses());
  info.SetEnv("OV8_LOCAL_IPV4", "127.0.0.1,127.0.0.2");
  EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "127.0.0.2"}), info.LocalIPv4Addresses());
}

TEST(LinuxSystemInfoTest, ReportsTheRunningProcessAndComputer) {
  SystemInfo& info = Env::Default().GetSystemInfo();
  EXPECT_FALSE(info.UserName().empty());
  EXPECT_FALSE(info.HostName().empty());
  EXPECT_FALSE(info.MachineArchitecture().empty());
  EXPECT_GE(info.OnlineProcessorCount(), 1);
  EXPECT_FALSE(info.KernelRelease().empty());
  std::string program = info.ProgramPath();
#ifdef _WIN32
  EXPECT_EQ(":\\", program.substr(1, 2)) << program;
#else
  EXPECT_EQ('/', program.front());
#endif
  EXPECT_NE(std::string::npos, program.find("platform_tests")) << program;
  EXPECT_FALSE(info.CurrentFolder().empty());
  EXPECT_GT(info.ProcessId(), 0);
  // An absent variable gives nullopt rather than an empty string.
  EXPECT_FALSE(info.GetEnv("OV8_SURELY_NOT_SET_ANYWHERE").has_value());
}

TEST(LinuxSystemInfoTest, AddressListFollowsTheOverrideWhenSet) {
  SystemInfo& info = Env::Default().GetSystemInfo();
  auto addresses = info.LocalIPv4Addresses();
  // The result depends on the machine: with the override set, the list must equal its split;
  // otherwise at least one address must exist.
  if (auto list = info.GetEnv("OV8_LOCAL_IPV4")) {
    EXPECT_EQ(SplitAddressList(*list), addresses);
  } else {
    // Loopback stays out unless it is the only address.
    ASSERT_FALSE(addresses.empty());
    if (addresses.size() > 1) {
      // rfind with position 0 returns 0 only when the address starts with "127.", so no loopback
      // address may appear beside others.
      for (const auto& one : addresses) EXPECT_NE(0u, one.rfind("127.", 0)) << one;
    }
  }
}

}  // namespace
}  // namespace ov8::platform
