/*
 * Tests the engine's command-line entry point and the sink that sends log lines to the journal.
 * EngineCommandTest turns a list of switches into a parsed command line and runs EngineCommand
 * against the fixture's context, whose fake console, blocks, services and host then show what the
 * command did. PlantRunningInstance makes a live instance appear by planting a shared block and
 * writing a status record into it, and the control switches such as /STOP, /STATUS and /KILL act
 * on that record. Each test checks the exit code (0 when the command did its work, 1 when it was
 * refused or failed), the printed lines and how many console reads took place.
 */
#include "engine/ovEngineMain.h"

#include <gtest/gtest.h>

#include "platform/SystemError.h"
#include "platform/testing/FakeJournal.h"
#include "tests/engine/EngineHostFixture.h"

namespace ov8 {
namespace {

using platform::ESystemError;
using testing::EngineHostTest;

class EngineCommandTest : public EngineHostTest {
 protected:
  // Puts the program path first, so the given switches follow it as on a real command line; with
  // '/' switches, ':' values and case ignored, "/F:/root/run.pid" yields switch F with value
  // "/root/run.pid" and "/h" matches "/H".
  int Run(std::vector<std::string> aArguments) {
    aArguments.insert(aArguments.begin(), "/opt/ov8/bin/OV8_Zantelo");
    TocCMDline cmd(aArguments);
    cmd.SetSwitchChar('/');
    cmd.SetSwitchValueChar(':');
    cmd.SetIgnoreSwitchCase(true);
    return EngineCommand(cmd, zContext);
  }

  // The block's holder and the record's ProcessId are both 0x1A2C;
  // KillOfAForeignIdFailsAndKillsNothing rewrites the ProcessId to 1 so that the two no longer
  // match.
  void PlantRunningInstance() {
    zBlocks.PlantInstance(kName, 0x1A2C);
    TSharedStatus record;
    record.ProcessId = 0x1A2C;
    record.SetText("Ready");
    zBlocks.SetBytes(kName, 0, EncodeSharedStatus(record));
  }
};

TEST(EngineJournalTest, LogLinesGoToTheJournalWithThePriorityOfTheirLevel) {
  using platform::JournalPriority;
  platform::FakeJournal journal;
  const TLogAlertEvent sink = JournalSink(journal, "OV8_Zantelo");
  // Levels 0 and below map to Error, 1 to Warning, 2 to Notice, 3 through 98 to Info and 99 to
  // Debug; -1, 9 and 98 pin the edges of these ranges.
  const std::pair<std::int32_t, JournalPriority> cases[] = {
      {-1, JournalPriority::Error}, {0, JournalPriority::Error},  {1, JournalPriority::Warning},
      {2, JournalPriority::Notice}, {3, JournalPriority::Info},   {9, JournalPriority::Info},
      {98, JournalPriority::Info},  {99, JournalPriority::Debug},
  };
  std::vector<platform::FakeJournal::Entry> expected;
  for (const auto& [level, priority] : cases) {
    const std::string line = "line of level " + std::to_string(level);
    sink(level, line);
    expected.push_back({priority, "OV8_Zantelo", line});
  }
  EXPECT_EQ(expected, journal.Entries());
}

// /H wins even beside /STOP with a live instance, so the stop flag stays 0; each help spelling
// prints the same 29 usage lines.
TEST_F(EngineCommandTest, HelpPrintsOnlyTheUsage) {
  PlantRunningInstance();
  EXPECT_EQ(0, Run({"/H", "/STOP"}));
  EXPECT_EQ(EngineUsageText("OV8_Zantelo"), Lines());
  EXPECT_EQ(0, Shared().StopFlag);
  for (const char* help : {"/HELP", "/?", "/h"}) {
    zConsole.ClearLines();
    EXPECT_EQ(0, Run({help}));
    EXPECT_EQ(29u, Lines().size()) << help;
  }
}

TEST_F(EngineCommandTest, ConsoleRunGoesFromTheCommandLineUntilStopped) {
  std::vector<std::string> duringRun;
  TSharedStatus seen;
  // The callback runs while the engine is cycling, so it captures the console and the shared
  // record mid-run; after the run the block is gone.
  OnCycles({[&] {
    duringRun = Lines();
    seen = Shared();
  }});
  EXPECT_EQ(0, Run({}));
  EXPECT_EQ((std::vector<std::string>{"Checking parameters ...", "Running from Command Line ...",
                                      "OV8_ZTWLAPIservice started 2026-03-14"}),
            duringRun);
  EXPECT_EQ(0x1A2Cu, seen.ProcessId);
  EXPECT_TRUE(zHost.HandlersInstalled());
  EXPECT_FALSE(zHost.InterruptStops());  // Ctrl+C still ends a console run at once
  EXPECT_TRUE(HasLine("OV8_ZTWLAPIservice stopped 2026-03-14"));
  EXPECT_FALSE(zBlocks.Exists(kName));
  EXPECT_EQ("", Lines().back());  // no prompt follows a run without SILENT
  EXPECT_EQ(0, zConsole.ReadCount());
}

TEST_F(EngineCommandTest, ServiceStartHandsOverToTheServiceManager) {
  zServices.SetStartedByServiceManager(true);
  EXPECT_EQ(0, Run({"/SILENT"}));
  EXPECT_EQ(amWinService, zState.AppMode());
  EXPECT_TRUE(HasLine("    telling Service to START ..."));
  EXPECT_FALSE(HasLine("Running from Command Line ..."));
  EXPECT_TRUE(zHost.InterruptStops());
  EXPECT_EQ("READY=1", zHost.Notifications().front());
  EXPECT_EQ("STOPPING=1", zHost.Notifications().back());
}

TEST_F(EngineCommandTest, RunThatEndsWithAnErrorGivesExitCode1) {
  // Posting a throwing task to this thread's queue before Run makes the run end with that error;
  // /SILENT means no prompt waits for input.
  platform::ThreadMessageQueue()->Post([] { throw EOV8Error("Unable to write to x.ini"); });
  OnCycles({[] {}});
  EXPECT_EQ(1, Run({"/SILENT"}));
  EXPECT_TRUE(HasLine("Unable to write to x.ini"));
  EXPECT_EQ(0, zConsole.ReadCount());
}

TEST_F(EngineCommandTest, SecondStartIsRefused) {
  PlantRunningInstance();
  // This empty input answers the "Press <Enter> to quit" prompt; the other instance's block is
  // left in place.
  zConsole.QueueInput("");
  EXPECT_EQ(1, Run({}));
  EXPECT_EQ((std::vector<std::string>{"Checking parameters ...", "    Service Status ...",
                                      "Cannot start, instance already running", "",
                                      "Press <Enter> to quit", ""}),
            Lines());
  EXPECT_EQ(1, zConsole.ReadCount());
  EXPECT_TRUE(zBlocks.Exists(kName));
}

TEST_F(EngineCommandTest, ControlSwitchWithoutAnInstance) {
  struct Case {
    std::vector<std::string> Arguments;
    int Reads;
  };
  // Reads is the number of console reads each case causes: /Q and /SILENT skip the quit prompt,
  // while /STATUS without /Q reads once for its refresh prompt.
  const Case cases[] = {
      {{"/STOP", "/Q"}, 0},      {{"/STATUS", "/Q"}, 0},
      {{"/KILL", "/SILENT"}, 0}, {{"/PAUSE"}, 1},  // "Press <Enter> to quit"
      {{"/STATUS"}, 1},                            // no quit prompt, but the refresh prompt
      {{"/security"}, 1},                          // switch names ignore case
  };
  for (const Case& c : cases) {
    zConsole.ClearLines();
    const int readsBefore = zConsole.ReadCount();
    EXPECT_EQ(1, Run(c.Arguments)) << c.Arguments[0];
    auto lines = Lines();
    ASSERT_GE(lines.size(), 3u) << c.Arguments[0];
    EXPECT_EQ("Service Command BUT NOT running ", lines[1]) << c.Arguments[0];
    EXPECT_EQ("Program not running", lines[2]) << c.Arguments[0];
    EXPECT_EQ(c.Reads, zConsole.ReadCount() - readsBefore) << c.Arguments[0];
  }
}

TEST_F(EngineCommandTest, StatusRefreshesOncePerLineRead) {
  PlantRunningInstance();
  // Two queued answers give two refreshes after the first display, so the status is shown three
  // times.
  zConsole.QueueInput("");
  zConsole.QueueInput("");
  EXPECT_EQ(0, Run({"/STATUS"}));
  auto lines = Lines();
  EXPECT_EQ(3, std::count(lines.begin(), lines.end(), "ProcessId: $1A2C"));
  EXPECT_EQ(
      3, std::count(lines.begin(), lines.end(), "Press <Enter> to refresh, <Ctrl+C> to quit..."));
  EXPECT_EQ(3, zConsole.ReadCount());  // the third read finds no console and ends the loop
}

TEST_F(EngineCommandTest, StatusWithQuietOptionShowsOnce) {
  PlantRunningInstance();
  EXPECT_EQ(0, Run({"/status", "/q"}));
  EXPECT_EQ((std::vector<std::string>{"Checking parameters ...", "    Service Status ...",
                                      "ProcessId: $1A2C", "Ready"}),
            Lines());
  EXPECT_EQ(0, zConsole.ReadCount());
}

TEST_F(EngineCommandTest, FirstControlSwitchInItsOrderWins) {
  PlantRunningInstance();
  // Precedence follows a fixed switch order rather than the order on the command line: /STOP and
  // /RESET each beat an earlier /KILL, and nothing is terminated.
  EXPECT_EQ(0, Run({"/KILL", "/STOP", "/Q"}));
  EXPECT_TRUE(zBlocks.Terminated().empty());
  EXPECT_EQ(1, Shared().StopFlag);
  zConsole.ClearLines();
  EXPECT_EQ(0, Run({"/KILL", "/RESET", "/Q"}));
  EXPECT_TRUE(HasLine("    telling Service to RESET ..."));
  EXPECT_TRUE(zBlocks.Terminated().empty());
}

TEST_F(EngineCommandTest, StaleBlockIsClearedAndTheEngineStarts) {
  PlantRunningInstance();
  // With no live holder the block counts as stale, so Run clears it and starts the engine.
  zBlocks.DropHolder(kName);
  EXPECT_EQ(0, Run({"/Q"}));
  EXPECT_TRUE(HasLine("Running from Command Line ..."));
}

TEST_F(EngineCommandTest, BlockThatCannotBeOpenedEndsWithItsLabel) {
  // A failure to open the block is printed twice: once as a log line with the label in brackets
  // and once as the label followed by the message.
  zBlocks.FailNextOpen(ESystemError("OpenFileMapping", "the block belongs to another account"));
  EXPECT_EQ(1, Run({"/Q"}));
  EXPECT_TRUE(HasLine("ERROR : [OpenFileMapping]  the block belongs to another account"));
  EXPECT_TRUE(HasLine("OpenFileMapping:  the block belongs to another account"));
}

TEST_F(EngineCommandTest, BlockThatCannotBeCreatedEndsWithItsLabel) {
  zBlocks.FailNextCreate(ESystemError("CreateFile", "Permission denied"));
  EXPECT_EQ(1, Run({"/F:/root/run.pid", "/Q"}));
  EXPECT_TRUE(HasLine("ERROR : [CreateFile]  Permission denied"));
  EXPECT_TRUE(HasLine("CreateFile:  Permission denied"));
  EXPECT_FALSE(HasLine("OV8_ZTWLAPIservice started 2026-03-14"));  // no engine ran
}

TEST_F(EngineCommandTest, KillOfAForeignIdFailsAndKillsNothing) {
  PlantRunningInstance();
  TSharedStatus record;
  record.ProcessId = 1;
  zBlocks.SetBytes(kName, 0, EncodeSharedStatus(record));
  EXPECT_EQ(1, Run({"/KILL", "/Q"}));
  EXPECT_TRUE(zBlocks.Terminated().empty());
}

TEST_F(EngineCommandTest, InstallAndUninstall) {
  // A second /INSTALL returns 1 because the service is already defined, and a second /UNINSTALL
  // fails with a line starting "OpenService:  "; installing creates no block.
  EXPECT_EQ(0, Run({"/INSTALL", "/Q"}));
  EXPECT_TRUE(HasLine("Installing service \"OV8_ZTWLAPIservice\""));
  EXPECT_TRUE(zServices.Definition(kName).has_value());
  EXPECT_FALSE(zBlocks.Exists(kName));
  EXPECT_EQ(1, Run({"/INSTALL", "/Q"}));
  EXPECT_EQ(0, Run({"/UNINSTALL", "/Q"}));
  EXPECT_TRUE(HasLine("Uninstalling service \"OV8_ZTWLAPIservice\""));
  EXPECT_FALSE(zServices.Definition(kName).has_value());
  EXPECT_EQ(1, Run({"/UNINSTALL", "/Q"}));
  EXPECT_EQ(0u, Lines().back().rfind("OpenService:  ", 0));
  EXPECT_FALSE(HasLine("OV8_ZTWLAPIservice started 2026-03-14"));  // no engine ran
}

}  // namespace
}  // namespace ov8
