/*
 * Tests the engine's run routine and the control actions that a second process performs through
 * the shared status block. RunRoutineTest creates the block as a run does and builds
 * TEngineService around a FakeModule, or around zMakeModule's module when one is set. It runs the
 * service either as a console (Run) or as a service (ServiceMain). OnCycles callbacks act once per
 * cycle by setting block bytes, posting messages or raising service requests; offset 0 is stop, 1
 * is pause and 2 is the reset count. ControlActionTest plants a running instance and drives
 * ControlAction with switches, checking the console lines and the block's bytes. The last tests
 * cover opening and creating the block.
 */
#include "engine/ovService.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/SystemError.h"
#include "tests/engine/EngineHostFixture.h"
#include "tests/support/SystemErrorLabel.h"

namespace ov8 {
namespace {

using platform::ESystemError;
using platform::ServiceRequest;
using testing::EngineHostTest;

class RunRoutineTest : public EngineHostTest {
 protected:
  // Creates the block as an engine run does and runs the routine (console or service).
  bool RunEngine(bool aService = false) {
    // The block is created with no status file before the service is built, because the service
    // reads and writes it.
    zBlock = CreateSharedStatus(zBlocks, zLog, "");
    // The local record takes the process id before construction, so the run can publish it.
    zLocal.ProcessId = zContext.Program.ProcessId;
    TEngineService service(zContext, *zBlock, zLocal, zMakeModule ? zMakeModule : MakeFakeModule());
    const bool ok = aService ? service.ServiceMain() : service.Run();
    // The state is read after the run has ended, so service tests can check the final state.
    zState = service.State();
    return ok;
  }

  TEngineModuleMaker zMakeModule;  // none: FakeModule
  std::unique_ptr<TSharedStatusBlock> zBlock;
  TSharedStatus zLocal;
  std::uint32_t zState = 0;
};

// The first cycle sees the published id and module status, with the stop flag clear. The module
// receives one reset after creation, then shutdown, status logging and freeing, in that order.
TEST_F(RunRoutineTest, PublishesItsIdAndStatusUntilAStopRequest) {
  zModule.Status = "Ready";
  TSharedStatus seen;
  OnCycles({[&] { seen = Shared(); }});
  EXPECT_TRUE(RunEngine());
  EXPECT_EQ(0x1A2Cu, seen.ProcessId);
  EXPECT_EQ("Ready", seen.Text());
  EXPECT_EQ(0, seen.StopFlag);
  EXPECT_EQ(2, zCycles);
  EXPECT_EQ((std::vector<std::string>{"ResetStatus", "ShutDown", "LogServiceStatus", "freed"}),
            zModule.Calls);
  EXPECT_TRUE(HasLine("OV8_ZTWLAPIservice started 2026-03-14"));
  EXPECT_TRUE(HasLine("OV8_ZTWLAPIservice stopped 2026-03-14"));
}

// A stop flag left over from an earlier run would end this run at once. Start clears it and the
// old text, so the run lasts its two cycles.
TEST_F(RunRoutineTest, StartClearsWhatAnEarlierRunLeftInTheRecord) {
  zLocal.StopFlag = 1;
  zLocal.SetText("old");
  TSharedStatus seen;
  zModule.Status = "";
  OnCycles({[&] { seen = Shared(); }});
  EXPECT_TRUE(RunEngine());
  EXPECT_EQ("", seen.Text());
  EXPECT_EQ(2, zCycles);
}

// The pause byte is read each cycle, and the module's Pause follows it at the next cycle: set
// gives true, cleared gives false.
TEST_F(RunRoutineTest, PauseRequestFollowsTheBlock) {
  std::vector<bool> pauses;
  OnCycles({[&] { SetByte(1, 1); }, [&] { pauses.push_back(zModule.Pause); },
            [&] { SetByte(1, 0); }, [&] { pauses.push_back(zModule.Pause); }});
  EXPECT_TRUE(RunEngine());
  EXPECT_EQ((std::vector<bool>{true, false}), pauses);
}

// A reset runs when the count differs from the last value seen, not when it is non-zero. Counts 1
// and then 2 add two resets to the initial one, making 3.
TEST_F(RunRoutineTest, ResetRequestResetsTheModuleOnceAtTheNextCycle) {
  OnCycles({[&] { SetByte(2, 1); }, [] {}, [] {}, [&] { SetByte(2, 2); }, [] {}});
  EXPECT_TRUE(RunEngine());
  // Once after creation, once for each change of the count.
  EXPECT_EQ(3u, CountCalls("ResetStatus"));
}

// A change from 255 to 0 is still a change, so wrapping the count does not lose a reset.
TEST_F(RunRoutineTest, ResetCountWrapsAndStillCounts) {
  OnCycles({[&] { SetByte(2, 255); }, [&] { SetByte(2, 0); }});
  EXPECT_TRUE(RunEngine());
  EXPECT_EQ(3u, CountCalls("ResetStatus"));
}

// Three messages are posted up front, and one is dispatched per cycle, so the callbacks see 0, 1
// and then 2.
TEST_F(RunRoutineTest, DispatchesOneMessagePerCycle) {
  int dispatched = 0;
  std::vector<int> seen;
  auto queue = platform::ThreadMessageQueue();
  for (int i = 0; i < 3; ++i) queue->Post([&] { ++dispatched; });
  OnCycles({[&] { seen.push_back(dispatched); }, [&] { seen.push_back(dispatched); },
            [&] { seen.push_back(dispatched); }});
  EXPECT_TRUE(RunEngine());
  EXPECT_EQ((std::vector<int>{0, 1, 2}), seen);
  EXPECT_EQ(3, dispatched);
}

// A quit posted during the first cycle ends the run after that cycle, and the run is logged as
// stopped.
TEST_F(RunRoutineTest, QuitMessageEndsTheEngineAsStopped) {
  OnCycles({[] { platform::ThreadMessageQueue()->PostQuit(); }, [] {}, [] {}});
  EXPECT_TRUE(RunEngine());
  EXPECT_EQ(1, zCycles);
  EXPECT_TRUE(HasLine("OV8_ZTWLAPIservice stopped 2026-03-14"));
}

// Once the stop byte is set, a message still in the queue is dropped instead of dispatched.
TEST_F(RunRoutineTest, MessageAfterAStopIsDroppedNotDispatched) {
  bool dispatched = false;
  platform::ThreadMessageQueue()->Post([&] { dispatched = true; });
  OnCycles({[&] { SetByte(0, 1); }});
  EXPECT_TRUE(RunEngine());
  EXPECT_FALSE(dispatched);
}

// A module that asks to terminate is logged as terminated, not as stopped.
TEST_F(RunRoutineTest, TerminateEndsTheEngineAsTerminated) {
  OnCycles({[&] { zModule.Terminate = true; }});
  EXPECT_TRUE(RunEngine());
  EXPECT_TRUE(HasLine("OV8_ZTWLAPIservice terminated 2026-03-14"));
  EXPECT_FALSE(HasLine("OV8_ZTWLAPIservice stopped 2026-03-14"));
}

// An exception from a dispatched message makes the run return false and logs its text. The module
// is still freed last.
TEST_F(RunRoutineTest, ErrorOfTheModuleEndsTheRunWithAnErrorAndFreesIt) {
  platform::ThreadMessageQueue()->Post([] { throw EOV8Error("Unable to write to x.ini"); });
  OnCycles({[] {}});
  EXPECT_FALSE(RunEngine());
  EXPECT_TRUE(HasLine("Unable to write to x.ini"));
  EXPECT_FALSE(HasLine("OV8_ZTWLAPIservice stopped 2026-03-14"));
  EXPECT_EQ("freed", zModule.Calls.back());
}

// A failed shutdown does not change the outcome, and the run is still logged as stopped.
TEST_F(RunRoutineTest, FailedShutDownStillEndsAsStopped) {
  zModule.FailShutDown = true;
  EXPECT_TRUE(RunEngine());
  EXPECT_TRUE(HasLine("OV8_ZTWLAPIservice stopped 2026-03-14"));
}

// An exception from the module maker leaves the run before the "started" line is written.
TEST_F(RunRoutineTest, ModuleThatCannotBeCreatedFailsTheCall) {
  zMakeModule = [](TEngineContext&) -> std::unique_ptr<TEngineModule> {
    throw EOV8Error("no module");
  };
  EXPECT_THROW(RunEngine(), EOV8Error);
  EXPECT_FALSE(HasLine("OV8_ZTWLAPIservice started 2026-03-14"));
}

// The maker checks that dialogs are already off and every run folder already exists when the
// module is made.
TEST_F(RunRoutineTest, DialogsGoOffAndTheRunFoldersExistBeforeTheModule) {
  std::vector<std::string> order;
  zMakeModule = [&](TEngineContext& aContext) {
    if (!AllowDialogs()) order.push_back("no dialogs");
    bool folders = true;
    for (const std::string& folder : aContext.Paths.Folders.RunFolders())
      folders = folders && zFs.IsDirectory(folder);
    if (folders) order.push_back("folders");
    order.push_back("module");
    return std::make_unique<testing::FakeModule>(zModule);
  };
  EXPECT_TRUE(RunEngine());
  EXPECT_EQ((std::vector<std::string>{"no dialogs", "folders", "module"}), order);
}

// A stop request ends a console run after one cycle and sends no notifications to the service
// host.
TEST_F(RunRoutineTest, StopRequestOfAConsoleRunEndsItWithoutServiceReports) {
  OnCycles({[&] { zHost.Raise(ServiceRequest::Stop); }, [] {}, [] {}});
  EXPECT_TRUE(RunEngine());
  EXPECT_EQ(1, zCycles);
  EXPECT_TRUE(HasLine("OV8_ZTWLAPIservice stopped 2026-03-14"));
  EXPECT_TRUE(zHost.Notifications().empty());
}

// The service sends READY first, then a STATUS line each time the module status changes, then
// STOPPING. Its final state is stopped.
TEST_F(RunRoutineTest, ServiceReportsReadyStatusAndStopping) {
  zModule.Status = "Unknown";
  OnCycles({[] {}, [&] { zModule.Status = "Ready"; }, [] {},
            [&] { zHost.Raise(ServiceRequest::Stop); }});
  EXPECT_TRUE(RunEngine(true));
  EXPECT_EQ((std::vector<std::string>{"READY=1", "STATUS=Unknown", "STATUS=Ready", "STOPPING=1"}),
            zHost.Notifications());
  EXPECT_EQ(platform::kServiceStopped, zState);
}

// A pause adds " - PAUSED" to the reported status and a continue removes it.
TEST_F(RunRoutineTest, ServicePausesAndContinuesThroughItsPendingStates) {
  zModule.Status = "Ready";
  std::vector<std::uint32_t> states;
  std::vector<bool> pauses;
  OnCycles(
      {[] {}, [&] { zHost.Raise(ServiceRequest::Pause); }, [&] { pauses.push_back(zModule.Pause); },
       [&] { zHost.Raise(ServiceRequest::Continue); }, [&] { pauses.push_back(zModule.Pause); }});
  EXPECT_TRUE(RunEngine(true));
  EXPECT_EQ((std::vector<bool>{true, false}), pauses);
  EXPECT_EQ((std::vector<std::string>{"READY=1", "STATUS=Ready", "STATUS=Ready - PAUSED",
                                      "STATUS=Ready", "STOPPING=1"}),
            zHost.Notifications());
}

// A reload (SIGHUP, systemctl reload) runs the housekeeping at once and keeps the engine
// running.
TEST_F(RunRoutineTest, ReloadRunsTheHousekeepingAtOnceAndGoesOn) {
  zModule.Status = "Ready";
  OnCycles({[&] { zHost.Raise(ServiceRequest::Reload); }, [] {}});
  EXPECT_TRUE(RunEngine(true));
  // The reload reaches the module exactly once, and the run continues past that cycle.
  EXPECT_EQ(1, std::count(zModule.Calls.begin(), zModule.Calls.end(), "Reload"));
  EXPECT_GE(zCycles, 2);
  EXPECT_TRUE(HasLine("OV8_ZTWLAPIservice stopped 2026-03-14"));
}

// A run ended by a quit message still sends STOPPING as its last notification.
TEST_F(RunRoutineTest, ServiceEndedByQuitStillReportsStopping) {
  OnCycles({[] { platform::ThreadMessageQueue()->PostQuit(); }});
  EXPECT_TRUE(RunEngine(true));
  EXPECT_EQ("STOPPING=1", zHost.Notifications().back());
}

// The second process's side.
class ControlActionTest : public EngineHostTest {
 protected:
  // The planted instance is held by the process with the same id the status records use.
  ControlActionTest() { zBlocks.PlantInstance(kName, 0x1A2C); }

  // The whole encoded record is written from offset 0.
  void SetRecord(const TSharedStatus& aStatus) {
    zBlocks.SetBytes(kName, 0, EncodeSharedStatus(aStatus));
  }

  // The block is opened as a second process would open it. The console is cleared afterwards, so
  // the opening line is not counted among the action's lines.
  void Act(const std::string& aSwitch) {
    auto block = OpenSharedStatus(zBlocks, zLog);
    ASSERT_NE(nullptr, block);
    zConsole.ClearLines();
    ControlAction(aSwitch, *block, zContext);
  }

  std::string ErrorLabel(const std::string& aSwitch) {
    return testing::SystemErrorLabel([&] { Act(aSwitch); });
  }
};

// The id is printed as "$" plus hexadecimal digits without padding. The PAUSED line appears only
// when the pause flag is set.
TEST_F(ControlActionTest, StatusShowsIdTextAndPause) {
  struct Case {
    std::uint32_t Pid;
    std::uint8_t Pause;
    std::vector<std::string> Expected;
  };
  const Case cases[] = {
      {0x1A2C, 0, {"ProcessId: $1A2C", "Ready"}},
      {0x1A2C, 1, {"ProcessId: $1A2C", "Ready", "PAUSED"}},
      {7, 0, {"ProcessId: $7", "Ready"}},
      {0xFFFFFFFF, 0, {"ProcessId: $FFFFFFFF", "Ready"}},
  };
  for (const Case& c : cases) {
    TSharedStatus record;
    record.ProcessId = c.Pid;
    record.PauseFlag = c.Pause;
    record.SetText("Ready");
    SetRecord(record);
    Act("STATUS");
    EXPECT_EQ(c.Expected, Lines()) << "pid " << c.Pid << " pause " << int(c.Pause);
  }
}

// Each request changes exactly one byte. STOP and PAUSE set theirs to 1 and CONTINUE clears pause,
// while RESET adds one modulo 256 (4 becomes 5, 255 becomes 0). Zeroing that byte again and
// comparing all 2060 bytes with zero shows that nothing else was touched.
TEST_F(ControlActionTest, RequestsWriteTheirByteAndLine) {
  struct Case {
    const char* Switch;
    const char* Line;
    std::size_t Offset;
    std::uint8_t Before;
    std::uint8_t After;
  };
  const Case cases[] = {
      {"STOP", "    telling Service to STOP ...", 0, 0, 1},
      {"PAUSE", "    telling Service to PAUSE ...", 1, 0, 1},
      {"CONTINUE", "    telling Service to CONTINUE ...", 1, 1, 0},
      {"RESET", "    telling Service to RESET ...", 2, 4, 5},
      {"RESET", "    telling Service to RESET ...", 2, 255, 0},
  };
  for (const Case& c : cases) {
    SetRecord(TSharedStatus{});
    SetByte(c.Offset, c.Before);
    Act(c.Switch);
    EXPECT_EQ(std::vector<std::string>{c.Line}, Lines()) << c.Switch;
    auto bytes = zBlocks.Bytes(kName);
    EXPECT_EQ(c.After, bytes[c.Offset]) << c.Switch << " from " << int(c.Before);
    bytes[c.Offset] = 0;
    EXPECT_EQ((std::array<std::uint8_t, 2060>{}), bytes) << c.Switch << " touched other bytes";
  }
}

// KILL ends the recorded id only when that process holds the block.
TEST_F(ControlActionTest, KillEndsTheRecordedHolder) {
  TSharedStatus record;
  record.ProcessId = 0x1A2C;
  SetRecord(record);
  Act("KILL");
  EXPECT_EQ(std::vector<std::string>{"    KILLing service ..."}, Lines());
  EXPECT_EQ(std::vector<std::uint32_t>{0x1A2C}, zBlocks.Terminated());
}

// An id that does not hold the block fails at OpenProcess and ends nothing. The error is the
// second line, after the opening announcement.
TEST_F(ControlActionTest, KillOfAnIdThatIsNotTheHolderEndsNothing) {
  TSharedStatus record;
  record.ProcessId = 1;  // planted by someone else: not the process holding the block
  SetRecord(record);
  EXPECT_EQ("OpenProcess", ErrorLabel("KILL"));
  EXPECT_TRUE(zBlocks.Terminated().empty());
  ASSERT_EQ(2u, Lines().size());
  EXPECT_EQ(0u, Lines()[1].rfind("ERROR : [OpenProcess]  ", 0)) << Lines()[1];
}

// Each owner name is printed in quotes, on one line for the user and one for the group.
TEST_F(ControlActionTest, SecurityListsOwnerAndGroup) {
  zBlocks.SetSecurity(kName, {"ov8svc", "ov8grp", 990, 991});
  Act("SECURITY");
  EXPECT_EQ((std::vector<std::string>{"Sid: User Owner:\"ov8svc\" Group:\"libhost\"",
                                      "Sid: Group Owner:\"ov8grp\" Group:\"libhost\""}),
            Lines());
}

// With no instance, opening gives null. With a stale instance whose holder is gone, opening also
// gives null, removes the block and logs nothing.
TEST_F(EngineHostTest, OpeningFindsNoInstanceOrAStaleOne) {
  EXPECT_EQ(nullptr, OpenSharedStatus(zBlocks, zLog));
  zBlocks.PlantInstance(kName, 77);
  zBlocks.DropHolder(kName);
  EXPECT_EQ(nullptr, OpenSharedStatus(zBlocks, zLog));
  EXPECT_FALSE(zBlocks.Exists(kName));
  EXPECT_TRUE(Lines().empty());
}

TEST_F(EngineHostTest, OpeningARunningInstanceSaysSo) {
  zBlocks.PlantInstance(kName, 77);
  EXPECT_NE(nullptr, OpenSharedStatus(zBlocks, zLog));
  EXPECT_EQ(std::vector<std::string>{"    Service Status ..."}, Lines());
}

// Each failure is logged with its label and message and then thrown on to the caller.
TEST_F(EngineHostTest, FailuresOfTheBlockAreLoggedWithTheirLabel) {
  zBlocks.FailNextOpen(ESystemError("OpenFileMapping", "Permission denied"));
  EXPECT_THROW(OpenSharedStatus(zBlocks, zLog), ESystemError);
  zBlocks.FailNextCreate(ESystemError("CreateFile", "No such file or directory"));
  EXPECT_THROW(CreateSharedStatus(zBlocks, zLog, "/x/run.pid"), ESystemError);
  EXPECT_EQ((std::vector<std::string>{"ERROR : [OpenFileMapping]  Permission denied",
                                      "ERROR : [CreateFile]  No such file or directory"}),
            Lines());
}

// The created block is backed by the given status file. Destroying the block removes it.
TEST_F(EngineHostTest, CreatedBlockIsBackedByTheStatusFile) {
  auto block = CreateSharedStatus(zBlocks, zLog, "/run/ov8/run.pid");
  EXPECT_EQ("/run/ov8/run.pid", zBlocks.BackingFile(kName));
  block.reset();
  EXPECT_FALSE(zBlocks.Exists(kName));
}

}  // namespace
}  // namespace ov8
