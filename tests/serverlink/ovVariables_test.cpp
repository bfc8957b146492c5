#include "serverlink/ovVariables.h"

#include <gtest/gtest.h>

#include "platform/testing/FakeFileSystem.h"

namespace ov8 {
namespace {

class ServerPathsTest : public ::testing::Test {
 protected:
  ServerPathsTest() {
    zInfo.ProgramName = "OV8_Zantelo";
    zInfo.ProgramFolder = "/pf/Orvanta/v8";
    zInfo.BaseDataFolder = "/cd/Orvanta/v8";
    zInfo.Folders = MakeFolderLayout(zInfo.BaseDataFolder);
    zInfo.ProgramSettingsFile = "/cd/Orvanta/v8/Config/OV8_Zantelo.ini";
  }

  platform::FakeFileSystem zFs;
  TAppInfo zInfo;
};

TEST_F(ServerPathsTest, WithoutRedirectionEverythingIsUnderTheCommonData) {
  TServerPaths p = BuildServerPaths(zInfo, zFs);
  EXPECT_EQ("/pf/Orvanta/v8/OV8info.ini", p.RedirectionFile);
  EXPECT_EQ("/cd/Orvanta/v8", p.Folders.BaseData);
  EXPECT_EQ("/cd/Orvanta/v8/Server/OV8_Addin.ini", p.AddinIniFile);
  EXPECT_EQ("/cd/Orvanta/v8/Config/OV8comms.ini", p.CommsIniFile);
  EXPECT_EQ("/cd/Orvanta/v8/Log/OV8_Zantelo.log", p.LogFile);
  for (const char* folder :
       {"/cd/Orvanta/v8/Temp", "/cd/Orvanta/v8/Log", "/cd/Orvanta/v8/Config",
        "/cd/Orvanta/v8/Client/Help", "/cd/Orvanta/v8/GMDico", "/cd/Orvanta/v8/GENREico",
        "/cd/Orvanta/v8/Sound", "/cd/Orvanta/v8/Server/WWW/img"}) {
    EXPECT_TRUE(zFs.IsDirectory(folder)) << folder;
  }
  EXPECT_FALSE(zFs.Exists("/cd/Orvanta/v8/Server/Data"));
  EXPECT_FALSE(zFs.Exists("/cd/Orvanta/v8/Server/Email"));
}

TEST_F(ServerPathsTest, RedirectionMovesTheBaseDataFolderButNotTheProgramSettings) {
  zFs.AddFile("/pf/Orvanta/v8/OV8info.ini",
              "[Other]\r\nBaseData=/wrong\r\n[folders]\r\n  basedata = /library/data/ \r\n");
  TServerPaths p = BuildServerPaths(zInfo, zFs);
  EXPECT_EQ("/library/data", p.Folders.BaseData);
  EXPECT_EQ("/library/data/Log/OV8_Zantelo.log", p.LogFile);
  EXPECT_EQ("/library/data/Server/OV8_Addin.ini", p.AddinIniFile);
  EXPECT_TRUE(zFs.IsDirectory("/library/data/Config"));
  EXPECT_EQ("/cd/Orvanta/v8/Config/OV8_Zantelo.ini", p.ProgramSettingsFile);
  // The redirection file is read, never written.
  EXPECT_EQ(0, zFs.CallCount("ReplaceFile"));
}

TEST_F(ServerPathsTest, RedirectionFilesThatDoNotRedirect) {
  struct Case {
    std::string name;
    std::string content;
    bool unreadable;
  } cases[] = {
      {"no key", "[Folders]\nOther=1\n", false},
      {"empty value", "[Folders]\nBaseData=\n", false},
      {"key in another section", "[Paths]\nBaseData=/x\n", false},
      {"unreadable", "[Folders]\nBaseData=/x\n", true},
  };
  for (const auto& one : cases) {
    platform::FakeFileSystem fs;
    fs.AddFile("/pf/Orvanta/v8/OV8info.ini", one.content);
    fs.SetUnreadable("/pf/Orvanta/v8/OV8info.ini", one.unreadable);
    EXPECT_EQ("/cd/Orvanta/v8", BuildServerPaths(zInfo, fs).Folders.BaseData) << one.name;
  }
}

TEST_F(ServerPathsTest, FoldersThatCannotBeMadeAreNotReported) {
  zFs.SetUnwritable("/cd");
  TServerPaths p = BuildServerPaths(zInfo, zFs);
  EXPECT_EQ("/cd/Orvanta/v8/Log/OV8_Zantelo.log", p.LogFile);
  EXPECT_FALSE(zFs.Exists("/cd/Orvanta/v8/Log"));
}

TEST_F(ServerPathsTest, RunFoldersAreMadeOnRequest) {
  TServerPaths p = BuildServerPaths(zInfo, zFs);
  CreateRunFolders(zFs, p.Folders);
  for (const auto& folder : p.Folders.RunFolders()) EXPECT_TRUE(zFs.IsDirectory(folder)) << folder;
  EXPECT_TRUE(zFs.IsDirectory("/cd/Orvanta/v8/Server/Master/Tools"));
}

// Only a plain http address sends the key in clear; the warning names the address and the
// https address to set in its place.
TEST(ClearKeyWarningTest, OnlyPlainHttpAddressesAreWarnedOf) {
  const struct {
    const char* Url;
    const char* Warning;  // empty: none
  } cases[] = {
      {"http://api.zantelo.com",
       "The API key travels unencrypted to http://api.zantelo.com. To encrypt it, set "
       "APIurl=https://api.zantelo.com in OV8_Addin.ini, section [OV8_ZTWLAPIservice]."},
      {" HTTP://10.1.2.3:8080/api ",
       "The API key travels unencrypted to HTTP://10.1.2.3:8080/api. To encrypt it, set "
       "APIurl=https://10.1.2.3:8080/api in OV8_Addin.ini, section [OV8_ZTWLAPIservice]."},
      {"https://api.zantelo.com", ""},
      {"HTTPS://api.zantelo.com", ""},
      {"", ""},
      {"http:/", ""},
      {"ftp://api.zantelo.com", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ClearKeyWarning(c.Url), c.Warning) << c.Url;
}

}  // namespace
}  // namespace ov8
