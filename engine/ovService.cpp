/*
 * Runs the engine and lets a second process or the service manager steer it through one shared
 * status block. Stop, pause and continue requests from ControlAction or from xxTakeRequests become
 * single bytes written into the block. xxLoop reads the block each cycle, applies pause and reset
 * to the module, and ends on the stop byte, a quit message or the module's Terminate. A watcher
 * thread polls the stop byte and the host's pending stop, and trips the shared StopSignal so a
 * held-up loop's waits end at once. zLocal is cleared and written whole only in xxStarted;
 * afterwards the loop writes just its text.
 */
#include "engine/ovService.h"

#include <fmt/format.h>

#include <atomic>
#include <span>
#include <thread>

#include "engine/ovDMztwlAPI.h"
#include "engine/ovEngineContext.h"
#include "platform/Clock.h"
#include "platform/Env.h"
#include "platform/MessageQueue.h"
#include "platform/ServiceHost.h"
#include "platform/ServiceManager.h"
#include "platform/SystemError.h"
#include "serverlink/ovComms.h"
#include "serverlink/ovVariables.h"

namespace ov8 {
namespace {

using platform::ESystemError;

// Routine lines go at level 2; Run writes its closing line and any error at level 1.
constexpr std::uint16_t kLineLevel = 2;
// Each loop pass sleeps up to this long unless the stop ends it, so a pause, reset or message is
// taken within about one cycle.
constexpr std::chrono::milliseconds kCycle{100};
// How often the stop watcher looks at the block and the service manager's requests.
constexpr std::chrono::milliseconds kWatchInterval{20};

// Byte offsets of single fields, so one field can be read or written without rewriting the whole
// record over a field another process has just set.
constexpr std::size_t kStopOffset = offsetof(TSharedStatus, StopFlag);
constexpr std::size_t kPauseOffset = offsetof(TSharedStatus, PauseFlag);
constexpr std::size_t kResetOffset = offsetof(TSharedStatus, ResetCount);

// The date in the log's "started" and "stopped" lines.
std::string Today(platform::Clock& aClock) {
  const platform::LocalTime now = aClock.LocalNow();
  return fmt::format("{:04}-{:02}-{:02}", now.Year, now.Month, now.Day);
}

// A stop, pause or continue as the block records it, from the running instance or a second
// process alike.
void RecordRequest(TSharedStatusBlock& aBlock, platform::ServiceRequest aRequest) {
  // Reload changes nothing in the block: xxTakeRequests sends it to the module's Reload instead.
  switch (aRequest) {
    case platform::ServiceRequest::Stop:
      aBlock.WriteByte(kStopOffset, 1);
      break;
    case platform::ServiceRequest::Pause:
      aBlock.WriteByte(kPauseOffset, 1);
      break;
    case platform::ServiceRequest::Continue:
      aBlock.WriteByte(kPauseOffset, 0);
      break;
    case platform::ServiceRequest::Reload:
      break;
  }
}

// The state the service reports once aRequest is recorded, until the run loop settles it.
std::uint32_t PendingStateOf(platform::ServiceRequest aRequest, std::uint32_t aState) {
  // Pause and continue stay pending until xxLoop sees the block's flag agree; a stop stays pending
  // until ServiceMain reports stopped.
  switch (aRequest) {
    case platform::ServiceRequest::Stop:
      return platform::kServiceStopPending;
    case platform::ServiceRequest::Pause:
      return platform::kServicePausePending;
    case platform::ServiceRequest::Continue:
      return platform::kServiceContinuePending;
    case platform::ServiceRequest::Reload:
      break;
  }
  return aState;
}

void WriteSecurityLine(TAppLog& aLog, const char* aKind, const std::string& aName,
                       const std::string& aDomain) {
  aLog.Log(kLineLevel, fmt::format("Sid: {} Owner:\"{}\" Group:\"{}\"", aKind, aName, aDomain));
}

}  // namespace

void ReportSystemErrors(TAppLog& aLog, const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const ESystemError& e) {
    aLog.Log(kLineLevel, fmt::format("ERROR : [{}]  {}", e.Label(), e.Description()));
    // A bare rethrow keeps the exception's own type, so callers can still catch ESystemError.
    throw;
  }
}

std::unique_ptr<TSharedStatusBlock> OpenSharedStatus(platform::SharedBlocks& aBlocks,
                                                     TAppLog& aLog) {
  std::unique_ptr<platform::SharedBlock> block;
  ReportSystemErrors(aLog, [&] { block = aBlocks.Open(kServiceName); });
  // A null block means no instance runs; only thrown failures are logged.
  if (!block) return nullptr;
  aLog.Log(kLineLevel, "    Service Status ...");
  return std::make_unique<TSharedStatusBlock>(std::move(block));
}

std::unique_ptr<TSharedStatusBlock> CreateSharedStatus(platform::SharedBlocks& aBlocks,
                                                       TAppLog& aLog,
                                                       const std::string& aStatusFile) {
  std::unique_ptr<platform::SharedBlock> block;
  ReportSystemErrors(aLog, [&] { block = aBlocks.Create(kServiceName, aStatusFile); });
  return std::make_unique<TSharedStatusBlock>(std::move(block));
}

void ControlAction(const std::string& aSwitch, TSharedStatusBlock& aBlock,
                   const TEngineContext& aContext) {
  TAppLog& log = aContext.Log;
  ReportSystemErrors(log, [&] {
    if (aSwitch == "STATUS") {
      // One copy of the record, so the id, text and pause lines agree with each other.
      const TSharedStatus shared = aBlock.Read();
      log.Log(kLineLevel, fmt::format("ProcessId: ${:X}", shared.ProcessId));
      log.Log(kLineLevel, shared.Text());
      if (shared.PauseFlag != 0) log.Log(kLineLevel, "PAUSED");
    } else if (aSwitch == "STOP") {
      log.Log(kLineLevel, "    telling Service to STOP ...");
      RecordRequest(aBlock, platform::ServiceRequest::Stop);
    } else if (aSwitch == "PAUSE") {
      log.Log(kLineLevel, "    telling Service to PAUSE ...");
      RecordRequest(aBlock, platform::ServiceRequest::Pause);
    } else if (aSwitch == "CONTINUE") {
      log.Log(kLineLevel, "    telling Service to CONTINUE ...");
      RecordRequest(aBlock, platform::ServiceRequest::Continue);
    } else if (aSwitch == "RESET") {
      log.Log(kLineLevel, "    telling Service to RESET ...");
      // The count is a byte and wraps: 255 becomes 0. The loop resets on any difference, so 0
      // against a local 255 still resets.
      aBlock.WriteByte(kResetOffset, static_cast<std::uint8_t>(aBlock.Read().ResetCount + 1));
    } else if (aSwitch == "SECURITY") {
      const platform::SharedBlockSecurity security = aBlock.Block().Security();
      WriteSecurityLine(log, "User", security.OwnerName, aContext.Program.ComputerName);
      WriteSecurityLine(log, "Group", security.GroupName, aContext.Program.ComputerName);
    } else if (aSwitch == "KILL") {
      log.Log(kLineLevel, "    KILLing service ...");
      aBlock.Block().TerminateHolder(aBlock.Read().ProcessId);
    }
  });
}

TEngineService::TEngineService(TEngineContext& aContext, TSharedStatusBlock& aBlock,
                               TSharedStatus& aLocal, TEngineModuleMaker aMakeModule)
    : zContext(aContext), zMakeModule(std::move(aMakeModule)), zBlock(aBlock), zLocal(aLocal) {}

bool TEngineService::Run() {
  SetAllowDialogs(false);
  CreateRunFolders(zContext.Env.GetFileSystem(), zContext.Paths.Folders);
  platform::StopSignal& stop = zContext.Stop;
  // A stop left requested by an earlier run would end the first sleep and the watcher at once.
  stop.Reset();
  std::unique_ptr<TEngineModule> module =
      zMakeModule ? zMakeModule(zContext) : std::make_unique<TDMztwlAPI>(zContext);
  // While the run loop is held up (a housekeeping tick looking for the library server), a
  // stop request still has to reach the waits: this watcher passes it on at once.
  std::atomic<bool> running{true};
  // The watcher reads only the stop byte. After it trips the signal, the loop sees the byte or
  // takes the host's stop through xxTakeRequests.
  std::thread watcher([this, &running, &stop] {
    platform::ServiceHost& host = zContext.Env.GetServiceHost();
    std::uint8_t stopByte = 0;
    while (running.load() && !stop.Requested()) {
      zBlock.Block().Read(kStopOffset, std::span<std::uint8_t>(&stopByte, 1));
      if (stopByte != 0 || host.StopPending()) {
        stop.Request();
        break;
      }
      // The wait is on the stop signal, so EndWatcher's Request wakes it at once instead of after
      // up to 20 ms.
      stop.WaitFor(kWatchInterval);
    }
  });
  // Declared after the thread, so it is destroyed first on every way out of Run. It clears
  // running, wakes the wait and joins; a thread still joinable when destroyed would end the
  // process.
  struct EndWatcher {
    std::atomic<bool>& Running;
    std::thread& Watcher;
    platform::StopSignal& Stop;
    ~EndWatcher() {
      Running = false;
      Stop.Request();
      Watcher.join();
    }
  } endWatcher{running, watcher, stop};
  bool ok = true;
  // Errors from xxStarted or xxLoop are logged and make Run return false; errors from ShutDown and
  // LogServiceStatus are dropped.
  try {
    xxStarted(*module);
    xxLoop(*module);
    try {
      module->ShutDown();
      module->LogServiceStatus();
    } catch (const std::exception&) {
      // The engine is going anyway; its last words do not change how the run ended.
    }
    zContext.Log.Log(
        1, fmt::format("{} {} {}", kServiceName, module->Terminate() ? "terminated" : "stopped",
                       Today(zContext.Env.GetClock())));
  } catch (const std::exception& e) {
    zContext.Log.Log(1, e.what());
    ok = false;
  }
  // The module is destroyed before endWatcher joins the watcher.
  module.reset();
  return ok;
}

// The module's status reset and the record cleared of what an earlier run left in it.
void TEngineService::xxStarted(TEngineModule& aModule) {
  aModule.ResetStatus();
  // Flags left in the local copy by an earlier run must not be written back over the new block.
  zLocal.StopFlag = 0;
  zLocal.PauseFlag = 0;
  zLocal.ResetCount = 0;
  // The status is in the block before "started" is logged: a /STATUS or /STOP that follows
  // the line reads it, and no stop is overwritten.
  zLocal.SetText(aModule.Status());
  zBlock.Write(zLocal);
  zContext.Log.Log(kLineLevel,
                   fmt::format("{} started {}", kServiceName, Today(zContext.Env.GetClock())));
}

void TEngineService::xxLoop(TEngineModule& aModule) {
  const std::shared_ptr<platform::MessageQueue> queue = platform::ThreadMessageQueue();
  do {
    zLocal.SetText(aModule.Status());
    // Only the text is written, so a stop or pause another process just set is not overwritten.
    zBlock.WriteStatusText(zLocal);
    // A stop ends the wait at once; the requests are read right after it.
    zContext.Env.GetClock().SleepFor(kCycle, &zContext.Stop);
    xxTakeRequests(aModule);

    // Read after xxTakeRequests, since xxControl may have just written to the block.
    const TSharedStatus shared = zBlock.Read();
    zLocal.StopFlag = shared.StopFlag;
    const bool pause = shared.PauseFlag != 0;
    // A pause change is applied to the module and the state is set straight to paused or running.
    if (pause != aModule.Pause()) {
      aModule.SetPause(pause);
      zState = pause ? platform::kServicePaused : platform::kServiceRunning;
    }
    if (pause && zState == platform::kServicePausePending) zState = platform::kServicePaused;
    if (!pause && zState == platform::kServiceContinuePending) zState = platform::kServiceRunning;
    xxReportStatus();
    // Any change of the count, wraps included, resets the module's status once.
    if (shared.ResetCount != zLocal.ResetCount) {
      zLocal.ResetCount = shared.ResetCount;
      aModule.ResetStatus();
    }

    platform::Message message;
    // At most one message is handled per cycle. A quit message ends the loop undispatched;
    // zEndedByQuit is true only when the stop byte was still 0. For example, stop byte 0 with a
    // quit gives true, and stop byte 1 gives false.
    if (queue->Peek(message)) {
      if (zLocal.StopFlag != 0 || message.Id == platform::kQuitMessage) {
        zEndedByQuit = zLocal.StopFlag == 0;
        zLocal.StopFlag = 1;
      } else {
        queue->Dispatch(message);
      }
    }
  } while (zLocal.StopFlag == 0 && !aModule.Terminate());
}

bool TEngineService::ServiceMain() {
  zIsService = true;
  // Reported before Run, so the first report also sends ready.
  zState = platform::kServiceRunning;
  xxReportStatus();
  const bool ok = Run();
  zState = platform::kServiceStopped;
  xxReportStatus();
  return ok;
}

void TEngineService::xxControl(platform::ServiceRequest aRequest) {
  ReportSystemErrors(zContext.Log, [&] { RecordRequest(zBlock, aRequest); });
  // For a stop the state becomes StopPending, and xxReportStatus then sends NotifyStopping once.
  zState = PendingStateOf(aRequest, zState);
  xxReportStatus();
}

void TEngineService::xxTakeRequests(TEngineModule& aModule) {
  platform::ServiceHost& host = zContext.Env.GetServiceHost();
  while (auto request = host.TakeRequest()) {
    if (*request == platform::ServiceRequest::Reload) {
      zContext.Log.Log(kLineLevel, "    reload requested: housekeeping now ...");
      aModule.Reload();
    } else {
      xxControl(*request);
    }
  }
}

void TEngineService::xxReportStatus() {
  if (!zIsService) return;
  platform::ServiceHost& host = zContext.Env.GetServiceHost();
  const std::uint32_t state = zState;
  host.NotifyState(state);
  // Stop states send neither the text nor ready.
  if (state == platform::kServiceStopPending || state == platform::kServiceStopped) {
    if (!zStoppingSent) host.NotifyStopping();
    zStoppingSent = true;
    return;
  }
  std::string text = zLocal.Text();
  if (state == platform::kServicePaused || state == platform::kServicePausePending)
    text += text.empty() ? "PAUSED" : " - PAUSED";
  // Only a non-empty text that differs from the last one sent is passed to the host.
  if (!text.empty() && text != zSentText) {
    host.NotifyStatus(text);
    zSentText = text;
  }
  if (!zReadySent) host.NotifyReady();
  zReadySent = true;
}

}  // namespace ov8
