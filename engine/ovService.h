#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Utility/ocLog.h"
#include "engine/ovSharedStatus.h"
#include "platform/Env.h"
#include "platform/Error.h"

namespace ov8 {

struct TEngineContext;

// What the run routine needs of the engine module (TDMztwlAPI).
class TEngineModule {
 public:
  virtual ~TEngineModule() = default;
  virtual std::string Status() const = 0;
  virtual void ResetStatus() = 0;
  virtual void ShutDown() = 0;
  virtual void LogServiceStatus() = 0;
  // Runs the housekeeping at once (a reload request): settings re-read, registration renewed.
  virtual void Reload() = 0;
  virtual bool Pause() const = 0;
  virtual void SetPause(bool aPause) = 0;
  // When true, the run loop ends.
  virtual bool Terminate() const = 0;
};

// Makes the module a run works with, on the run's thread; raises when it cannot.
using TEngineModuleMaker = std::function<std::unique_ptr<TEngineModule>(TEngineContext&)>;

// Runs aCall; an ESystemError out of it is first logged as "ERROR : [" label "]  " description
// (at level 2), then passed on.
void ReportSystemErrors(TAppLog& aLog, const std::function<void()>& aCall);

// The running instance's block among aBlocks, or nullptr when no instance runs (a stale block
// is removed on the way). Writes "    Service Status ..." when one runs. Raises ESystemError
// "OpenFileMapping" (logged) for any other failure.
std::unique_ptr<TSharedStatusBlock> OpenSharedStatus(platform::SharedBlocks& aBlocks,
                                                     TAppLog& aLog);

// Creates the block among aBlocks, backed by aStatusFile when it is not empty. Raises
// ESystemError "CreateFile" or "CreateFileMapping" (logged).
std::unique_ptr<TSharedStatusBlock> CreateSharedStatus(platform::SharedBlocks& aBlocks,
                                                       TAppLog& aLog,
                                                       const std::string& aStatusFile);

// The control actions of a second process on the running instance's block, by switch name:
// "STATUS", "STOP", "PAUSE", "CONTINUE", "RESET", "SECURITY", "KILL". Raises ESystemError
// (logged) when the action fails; KILL never ends a process other than the block's holder.
void ControlAction(const std::string& aSwitch, TSharedStatusBlock& aBlock,
                   const TEngineContext& aContext);

// The running engine: the run routine, the service main routine and the control handler over
// one created block. Lives on the thread that runs it; not for use from other threads (the
// service manager's requests arrive through the context Env's service host). The run loop
// waits through the Env's clock and ends its waits at the context's stop.
class TEngineService final {
 public:
  // aLocal is the process's copy of the record; its ProcessId is this process's. A run works
  // with the engine module (TDMztwlAPI), or with what aMakeModule makes when it is set.
  TEngineService(TEngineContext& aContext, TSharedStatusBlock& aBlock, TSharedStatus& aLocal,
                 TEngineModuleMaker aMakeModule = nullptr);
  TEngineService(const TEngineService&) = delete;
  TEngineService& operator=(const TEngineService&) = delete;

  // Turns dialogs off, creates the run folders and the engine module, and runs it until a
  // stop request, a quit message or the module's Terminate; every 100 ms publishes the
  // status text, reads the requests and dispatches at most one message. Returns false when
  // the run ended with an error (logged at level 1). Raises the error of the module's
  // creation.
  bool Run();

  // The service's side of the run: reports running (ready), runs, reports stopped.
  // Returns what Run returned.
  bool ServiceMain();

  // The service's state as last reported (kServiceRunning, kServicePausePending, ... of
  // platform/ServiceManager.h); kServiceNotInstalled before ServiceMain.
  std::uint32_t State() const { return zState; }
  // Whether the run ended because the engine asked itself to quit (the library server could
  // not be found), not because someone asked it to stop.
  bool EndedByQuit() const { return zEndedByQuit; }

 private:
  void xxTakeRequests(TEngineModule& aModule);
  // A stop, pause or continue recorded in the block, the state reported.
  void xxControl(platform::ServiceRequest aRequest);
  void xxReportStatus();
  void xxLoop(TEngineModule& aModule);
  void xxStarted(TEngineModule& aModule);

  TEngineContext& zContext;
  TEngineModuleMaker zMakeModule;
  TSharedStatusBlock& zBlock;
  TSharedStatus& zLocal;
  std::uint32_t zState = platform::kServiceNotInstalled;
  bool zIsService = false;  // a service reports its status; a console run has nobody to tell
  bool zReadySent = false;
  bool zStoppingSent = false;
  bool zEndedByQuit = false;
  std::string zSentText;
};

}  // namespace ov8
