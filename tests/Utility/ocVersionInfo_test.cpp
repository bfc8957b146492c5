/*
 * Checks TVersionInfo, which reads a version record from the ".ov8_version" section of an ELF
 * image in a given file system. From that record it exposes the four version numbers, version
 * texts built from them, named strings looked up in a translation table, language, module type and
 * the fixed file information. Files without a record keep defaults, damaged records raise
 * EOV8Error with messages for each stage, and lookups that need a record or a valid index raise
 * EAssertionFailed. The fixture builds images with the platform testing helpers, and one test
 * reads the record the build put into the test program itself.
 */
#include "Utility/ocVersionInfo.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/SystemInfo.h"
#include "platform/testing/ElfImage.h"
#include "platform/testing/FakeFileSystem.h"

namespace ov8 {
namespace {

using platform::EncodeVersionRecord;
using platform::MakeElfImage;
using platform::MakeVersionContent;
using platform::VersionRecordContent;

class TVersionInfoTest : public ::testing::Test {
 protected:
  // Puts a program file with aContent as its record at aPath.
  void AddProgram(const std::string& aPath, const VersionRecordContent& aContent) {
    // A ".text" section comes before the record, so the reader has to find the record by name and
    // not by position.
    zFs.AddFile(aPath,
                MakeElfImage({{".text", "code"}, {".ov8_version", EncodeVersionRecord(aContent)}}));
  }

  // Only EOV8Error is caught; any other exception from the constructor propagates and fails the
  // test.
  std::string ErrorOf(const std::string& aPath) {
    try {
      TVersionInfo info(aPath, zFs);
    } catch (const EOV8Error& e) {
      return e.what();
    }
    return "no error";
  }

  platform::FakeFileSystem zFs;
};

TEST_F(TVersionInfoTest, VersionTextsFollowTheReleaseNumber) {
  struct Case {
    std::uint16_t major, minor, release, build;
    std::string version, buildVersion;
  } cases[] = {
      {8, 8, 10, 856, "8.8j", "8.8j [856]"}, {2, 1, 0, 5, "2.1`", "2.1` [5]"},
      {2, 1, 1, 5, "2.1a", "2.1a [5]"},      {2, 1, 26, 5, "2.1z", "2.1z [5]"},
      {3, 4, 27, 1, "3.4", "3.4 [1]"},       {65535, 0, 65535, 65535, "65535.0", "65535.0 [65535]"},
  };
  // The release becomes a letter counted from 'a' at 1, so 10 gives 'j', 26 gives 'z' and 0 gives
  // the character just before 'a'; from 27 on no letter is added. BuildVersion adds " [build]",
  // and Caption is the product, " v" and the build version.
  for (const auto& one : cases) {
    // Each case rewrites the same path before reading it again.
    AddProgram("/bin/p", MakeVersionContent(one.major, one.minor, one.release, one.build,
                                            {{"ProductName", "Orvanta"}}));
    TVersionInfo info("/bin/p", zFs);
    std::string shown = fmt::format("{}.{}.{}.{}", one.major, one.minor, one.release, one.build);
    EXPECT_EQ(one.version, info.Version()) << shown;
    EXPECT_EQ(one.buildVersion, info.BuildVersion()) << shown;
    EXPECT_EQ("Orvanta v" + one.buildVersion, info.Caption()) << shown;
    EXPECT_EQ(one.major, info.Major()) << shown;
    EXPECT_EQ(one.minor, info.Minor()) << shown;
    EXPECT_EQ(one.release, info.Release()) << shown;
    EXPECT_EQ(one.build, info.Build()) << shown;
  }
}

TEST_F(TVersionInfoTest, StringsTranslationAndLanguage) {
  // The translation is given in upper-case hex; it is reported in lower case, and lookups still
  // find the table stored under the upper-case key.
  AddProgram("/bin/p", MakeVersionContent(8, 8, 10, 856,
                                          {{"ProductName", "Orvanta"},
                                           {"FileDescription", "ZanteloAPI search engine"},
                                           {"InternalName", "OV8_Zantelo"},
                                           {"CompanyName", "Us"},
                                           {"LegalCopyright", "(C) Us"},
                                           {"Zeroed", std::string("ab\0cd", 5)}},
                                          "040904E4"));
  TVersionInfo info("/bin/p", zFs);
  EXPECT_TRUE(info.HasVersionInfo());
  EXPECT_EQ("/bin/p", info.FileName());
  EXPECT_EQ("Orvanta", info.Product());
  EXPECT_EQ("ZanteloAPI search engine", info.Title());
  EXPECT_EQ("OV8_Zantelo", info.InternalName());
  EXPECT_EQ("Us", info.Company());
  EXPECT_EQ("(C) Us", info.Copyright());
  EXPECT_EQ("English (United States)", info.Language());
  EXPECT_EQ(1, info.TranslationCount());
  EXPECT_EQ("040904e4", info.GetTranslation(0));
  // The table is stored under upper-case hexadecimal and still found.
  EXPECT_EQ("OV8_Zantelo", info.Strings("InternalName"));
  // A string that is missing gives empty text, not an error.
  EXPECT_EQ("", info.GetString("NoSuchString"));
  // A value holding a NUL byte is cut at it, so "ab\0cd" reads as "ab".
  EXPECT_EQ("ab", info.GetString("Zeroed"));
  // The fixed part read from a sound record has exactly the platform's fixed size.
  EXPECT_EQ(platform::kFixedFileInfoSize, info.FixedFileInfo().size());
}

TEST_F(TVersionInfoTest, ModuleTypeIgnoresCase) {
  struct Case {
    std::string text;
    TModuleType expected;
  } cases[] = {
      {"Server", mtServer},    {"Server AddIn", mtServerAddin}, {"server addin", mtServerAddin},
      {"CLIENT", mtClient},    {"Utility", mtUtility},          {"Tool", mtTool},
      {"Admin", mtAdmin},      {"SvrAddin", mtUnknown},         {"", mtUnknown},
      {"Internal", mtUnknown},
  };
  for (const auto& one : cases) {
    AddProgram("/bin/p", MakeVersionContent(1, 0, 0, 0, {{"ModuleType", one.text}}));
    // Matching ignores case but not spelling, so "Server AddIn" and "server addin" both match
    // while "SvrAddin", empty text and other words give unknown.
    EXPECT_EQ(one.expected, TVersionInfo("/bin/p", zFs).ModuleType()) << "'" << one.text << "'";
  }
}

TEST_F(TVersionInfoTest, FilesWithoutARecordKeepTheDefaults) {
  zFs.AddFile("/bin/plain", MakeElfImage({{".text", "code"}}));
  zFs.AddFile("/bin/script", "#!/bin/sh\n");
  // A plain image without the section, a file that is no image and a missing file all construct
  // without error and keep the same defaults: empty file name, caption and version, product
  // "Unknown", every number 1, no translations and 52 zero bytes of fixed information.
  for (const std::string path : {"/bin/plain", "/bin/script", "/bin/missing"}) {
    TVersionInfo info(path, zFs);
    EXPECT_FALSE(info.HasVersionInfo()) << path;
    EXPECT_EQ("", info.FileName()) << path;
    EXPECT_EQ("Unknown", info.Product()) << path;
    EXPECT_EQ(1, info.Major());
    EXPECT_EQ(1, info.Minor());
    EXPECT_EQ(1, info.Release());
    EXPECT_EQ(1, info.Build());
    EXPECT_EQ("", info.Caption()) << path;
    EXPECT_EQ("", info.Version()) << path;
    EXPECT_EQ(mtUnknown, info.ModuleType());
    EXPECT_EQ(0, info.TranslationCount());
    EXPECT_EQ(std::string(52, '\0'), info.FixedFileInfo());
  }
}

TEST_F(TVersionInfoTest, AssertionsWithoutRecordAndOutOfRange) {
  TVersionInfo none("/bin/missing", zFs);
  // The exception is checked for its message and then rethrown so that EXPECT_THROW still sees it.
  EXPECT_THROW(
      {
        try {
          none.GetString("ProductName");
        } catch (const EAssertionFailed& e) {
          EXPECT_STREQ("Error : NO version information", e.what());
          throw;
        }
      },
      EAssertionFailed);
  EXPECT_THROW(none.GetTranslation(0), EAssertionFailed);

  AddProgram("/bin/p", MakeVersionContent(1, 0, 0, 0, {}));
  TVersionInfo info("/bin/p", zFs);
  // With one translation, index 1, -1 and 7 all fail, and each message names the index it was
  // given.
  for (int idx : {1, -1, 7}) {
    try {
      info.GetTranslation(idx);
      ADD_FAILURE() << "no error for " << idx;
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(fmt::format("Error : {} : invalid translation index", idx), e.what());
    }
  }
}

TEST_F(TVersionInfoTest, RecordWithoutTranslationsHasEmptyStrings) {
  VersionRecordContent content = MakeVersionContent(8, 8, 10, 1, {{"ProductName", "X"}});
  // With no translation the strings cannot be looked up, so the product is empty rather than the
  // "Unknown" default, and the caption starts with a space: " v8.8j [1]".
  content.Translations.clear();
  AddProgram("/bin/p", content);
  TVersionInfo info("/bin/p", zFs);
  EXPECT_TRUE(info.HasVersionInfo());
  EXPECT_EQ(0, info.TranslationCount());
  EXPECT_EQ("", info.Language());
  EXPECT_EQ("", info.Product());
  EXPECT_EQ(" v8.8j [1]", info.Caption());
}

TEST_F(TVersionInfoTest, DamagedRecordsRaiseTheirMessages) {
  VersionRecordContent wrongSize = MakeVersionContent(1, 0, 0, 0, {});
  // Four extra bytes make the fixed part 56 bytes, four more than the expected 52.
  wrongSize.FixedFileInfo += "1234";
  std::string sound = EncodeVersionRecord(MakeVersionContent(1, 0, 0, 0, {{"A", "b"}}));
  struct Case {
    std::string name, record, message;
  } cases[] = {
      {"garbage", "not a record", "Can't load version information"},
      {"cut in tables", sound.substr(0, sound.size() - 2), "Can't load version information"},
      {"cut in fixed part", sound.substr(0, 20), "Can't read fixed file information"},
      {"fixed part 56 bytes", EncodeVersionRecord(wrongSize),
       "Fixed file information record wrong size"},
  };
  // Garbage and a record cut within its tables give the general load message, a record cut to 20
  // bytes fails while reading the fixed part, and a sound record with a 56-byte fixed part fails
  // on its size.
  for (const auto& one : cases) {
    zFs.AddFile("/bin/p", MakeElfImage({{".ov8_version", one.record}}));
    EXPECT_EQ(one.message, ErrorOf("/bin/p")) << one.name;
  }
}

TEST(TVersionInfoProgramTest, ReadsTheRecordTheBuildEmbedded) {
  // This test program carries a record like the real programs.
  LoadAppVersionInfo(platform::Env::Default());
  const TVersionInfo& info = AppVersionInfo();
  ASSERT_TRUE(info.HasVersionInfo());
  EXPECT_EQ(platform::Env::Default().GetSystemInfo().ProgramPath(), info.FileName());
  EXPECT_EQ("Orvanta", info.Product());
  EXPECT_EQ(mtServerAddin, info.ModuleType());
  EXPECT_EQ(8, info.Major());
  EXPECT_EQ(8, info.Minor());
  EXPECT_EQ(10, info.Release());
  EXPECT_EQ("8.8j", info.Version());
  EXPECT_EQ("utility_tests", info.InternalName());
  EXPECT_FALSE(info.Company().empty());
  EXPECT_FALSE(info.Copyright().empty());
  EXPECT_EQ("040904e4", info.GetTranslation(0));
  // The FileVersion string holds the same four numbers joined by dots.
  EXPECT_EQ("8.8.10." + std::to_string(info.Build()), info.GetString("FileVersion"));
}

#ifdef _WIN32
// Program files of other makers carry their version as a resource too: a folder listing
// shows theirs beside ours.
TEST(TVersionInfoProgramTest, ReadsTheVersionResourceOfASystemLibrary) {
  // A library from the system is read only on _WIN32, and only non-empty values are checked, since
  // its exact numbers and strings vary from system to system.
  platform::Env& env = platform::Env::Default();
  const auto root = env.GetSystemInfo().GetEnv("SystemRoot");
  ASSERT_TRUE(root.has_value());
  TVersionInfo info(*root + "\\system32\\kernel32.dll", env.GetFileSystem());
  ASSERT_TRUE(info.HasVersionInfo());
  EXPECT_GT(info.Major(), 0);
  EXPECT_FALSE(info.Company().empty());
  EXPECT_FALSE(info.GetTranslation(0).empty());
  EXPECT_FALSE(info.GetString("FileVersion").empty());
}
#endif

}  // namespace
}  // namespace ov8
