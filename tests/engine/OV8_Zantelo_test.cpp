// Runs the real engine program, with every folder it uses in a temporary folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/ovEngineMain.h"
#include "platform/linux/LinuxFileSystem.h"
#include "platform/testing/RunCommand.h"
#include "platform/testing/TempDir.h"

namespace ov8 {
namespace {

using platform::CommandResult;
using platform::ShellQuote;

class EngineProgramTest : public ::testing::Test {
 protected:
  // Changes into the temp folder so that relative output files such as /O:run.txt land there; each
  // folder is shell-quoted. aArguments goes in unquoted so that one call can pass several
  // switches, as in "/H /STOP".
  CommandResult RunEngine(const std::string& aArguments) {
    const std::string& dir = zDir.Path();
    std::string command = fmt::format(
        "cd {0} && env OV8_PROGRAM_FILES={1} OV8_COMMON_DATA={2} XDG_CONFIG_HOME={3} "
        "XDG_DATA_HOME={4} OV8_RUNTIME_DIR={5} OV8_SYSTEMD_UNIT_DIR={6} OV8_LOCAL_IPV4=127.0.0.1 "
        "{7} {8}",
        ShellQuote(dir), ShellQuote(dir + "/pf"), ShellQuote(dir + "/cd"), ShellQuote(dir + "/cfg"),
        ShellQuote(dir + "/data"), ShellQuote(dir + "/run"), ShellQuote(dir + "/units"),
        ShellQuote(OV8_ENGINE_PROGRAM), aArguments);
    return platform::RunCommand(command);
  }

  // Gives "" for a file that cannot be read, so an absent log and an empty one compare the same.
  std::string ReadFile(const std::string& aPath) { return zFs->ReadFile(aPath).value_or(""); }

  // Splits on aEnd; a trailing separator adds no empty piece, so "a\nb\n" gives {"a","b"} while
  // "a\n\nb" gives {"a","","b"}. Empty text gives an empty vector.
  static std::vector<std::string> Split(const std::string& aText, const std::string& aEnd) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < aText.size()) {
      std::size_t end = aText.find(aEnd, at);
      if (end == std::string::npos) end = aText.size();
      lines.push_back(aText.substr(at, end - at));
      at = end + aEnd.size();
    }
    return lines;
  }

  static std::vector<std::string> Banner() {
    return {"<ZanteloAPI> for Windows 7,8,10 & Server 2008r2/2012", "", std::string(60, '-'),
            "Running in CONSOLE mode", std::string(60, '-')};
  }

  platform::TempDir zDir;
  std::unique_ptr<platform::FileSystem> zFs = platform::NewLinuxFileSystem();
};

TEST_F(EngineProgramTest, HelpPrintsBannerAndUsageAndLogsThem) {
  std::size_t runs = 0;
  // All six spellings run in one fixture and one folder, so each run appends to the log left by
  // the runs before it.
  for (const char* help : {"/H", "/?", "/help", "/H /STOP", "--help", "-h"}) {
    CommandResult run = RunEngine(help);
    EXPECT_EQ(0, run.ExitCode) << help;
    auto lines = Split(run.Output, "\n");
    std::vector<std::string> expected = Banner();
    auto usage = EngineUsageText("OV8_Zantelo");
    expected.insert(expected.end(), usage.begin(), usage.end());
    ASSERT_EQ(expected.size(), lines.size()) << help << "\n" << run.Output;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i == 1) {
        EXPECT_EQ(0u, lines[1].find("OV8_Zantelo 8.8j [")) << lines[1];
        continue;
      }
      EXPECT_EQ(expected[i], lines[i]) << help << " line " << i + 1;
    }
    // Index 5 is the first usage line, straight after the five banner lines.
    EXPECT_EQ(
        "Usage: \"OV8_Zantelo\" [/STATUS] [/PAUSE] [/CONTINUE] [/STOP] [/KILL] [/RESET] "
        "[/I:<inifile>] [/H] [/?] [/M:<machine>] [/INSTALL] [/U:<user>] [/P:<psw>] "
        "[/F:<file>] [/UNINSTALL] [/SILENT] [/SECURITY] [/O:<stdout>]",
        lines[5]);
    EXPECT_EQ("  OV8_Zantelo /INSTALL /O:stdout.txt /F:aTYPE.1.pid", lines.back());

    // The log ends with the same lines, stamped, with CR LF ends, after those of the
    // earlier runs, which it keeps.
    std::string log = ReadFile(zDir / "cd/Orvanta/v8/Log/OV8_Zantelo.log");
    ASSERT_FALSE(log.empty()) << help;
    // The final CR LF is checked and removed, and the rest is split on CR LF.
    ASSERT_EQ("\r\n", log.substr(log.size() - 2));
    auto logged = Split(log.substr(0, log.size() - 2), "\r\n");
    ASSERT_GE(logged.size(), lines.size()) << help;
    // This run's lines are the last lines.size() entries of the log.
    const std::size_t first = logged.size() - lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_GE(logged[first + i].size(), 25u);
      // The stamp occupies the first 23 characters; after it come two blanks and then the console
      // line.
      EXPECT_EQ(':', logged[first + i][13]) << logged[first + i];
      EXPECT_EQ("  " + lines[i], logged[first + i].substr(23)) << help << " log line " << i + 1;
    }
    ++runs;
    // The log holds every line of every run so far, up to 300; for example, with N output lines a
    // run, after k runs it holds min(300, k·N).
    EXPECT_EQ(std::min<std::size_t>(300, runs * lines.size()), logged.size()) << help;
  }
}

// --version prints one line, writes nothing to the log and creates no runtime folder for the
// service.
TEST_F(EngineProgramTest, VersionPrintsNameAndFullVersionOnly) {
  CommandResult run = RunEngine("--version");
  EXPECT_EQ(0, run.ExitCode);
  EXPECT_EQ(0u, run.Output.find("OV8_Zantelo 8.")) << run.Output;
  EXPECT_EQ(1, std::count(run.Output.begin(), run.Output.end(), '\n')) << run.Output;
  EXPECT_EQ("", ReadFile(zDir / "cd/Orvanta/v8/Log/OV8_Zantelo.log"));
  EXPECT_FALSE(zFs->Exists(zDir / "run/OV8_ZTWLAPIservice"));
}

// Even a help run creates these data folders and the config home.
TEST_F(EngineProgramTest, StartUpMakesTheFolders) {
  RunEngine("/H");
  for (const char* folder :
       {"cd/Orvanta/v8/Temp", "cd/Orvanta/v8/Config", "cd/Orvanta/v8/Server",
        "cd/Orvanta/v8/Server/WWW/img", "cd/Orvanta/v8/Client/Backup", "cfg"}) {
    EXPECT_TRUE(zFs->IsDirectory(zDir / folder)) << folder;
  }
}

// BaseData in OV8info.ini moves the log folder, and a lower-case /h is accepted.
TEST_F(EngineProgramTest, RedirectionAndLogSwitch) {
  std::string pf = zDir / "pf/Orvanta/v8";
  ASSERT_TRUE(zFs->CreateDirectories(pf));
  zFs->ReplaceFile(pf + "/OV8info.ini", "[Folders]\r\nBaseData=" + (zDir / "moved") + "\r\n");
  CommandResult run = RunEngine("/h");
  EXPECT_EQ(0, run.ExitCode);
  EXPECT_FALSE(ReadFile(zDir / "moved/Log/OV8_Zantelo.log").empty());

  // With /O:run.txt the console text also appears in run.log, in the folder RunEngine changed
  // into.
  run = RunEngine("/O:run.txt /H");
  EXPECT_EQ(0, run.ExitCode);
  EXPECT_NE(std::string::npos, ReadFile(zDir / "run.log").find("Running in CONSOLE mode"));
}

}  // namespace
}  // namespace ov8
