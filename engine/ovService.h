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

// What the run routine needs of the engine module.
class TEngineModule {
 public:
  virtual ~TEngineModule() = default;
  virtual std::string Status() = 0;
  virtual void ResetStatus() = 0;
  virtual void ShutDown() = 0;
  virtual void LogServiceStatus() = 0;
  // Runs the housekeeping at once (a reload request): settings re-read, registration renewed.
  virtual void Reload() = 0;
  virtual bool Pause() const = 0;
  virtual void SetPause(bool aPause) = 0;
  virtual bool Terminate() const = 0;
};

// Any module class with Status(), ResetStatus(), ShutDown(), LogServiceStatus(), TimerTimer()
// (the housekeeping tick, run at once for a reload) and the public
// fields Pause and Terminate, created with its default constructor and freed with this object.
template <class TModule>
class TEngineModuleOf final : public TEngineModule {
 public:
  std::string Status() override { return zModule.Status(); }
  void ResetStatus() override { zModule.ResetStatus(); }
  void ShutDown() override { zModule.ShutDown(); }
  void LogServiceStatus() override { zModule.LogServiceStatus(); }
  void Reload() override { zModule.TimerTimer(); }
  bool Pause() const override { return static_cast<bool>(zModule.Pause); }
  void SetPause(bool aPause) override { zModule.Pause = aPause; }
  bool Terminate() const override { return static_cast<bool>(zModule.Terminate); }

 private:
  TModule zModule;
};

// Everything the engine host works with: the platform (shared blocks, service manager and
// host, console, clock) through Env, the thread's message queue, and the steps below. The
// entry fills it from the process's start-up; tests fill it with their own.
struct TEngineHostSetup {
  // nullptr: platform::Env::Default().
  platform::Env* Env = nullptr;
  TAppLog* Log = nullptr;
  std::uint32_t ProcessId = 0;
  std::string ProgramName;          // file name without extension, for the usage text
  std::string ProgramPath;          // full path, the start of the service's command line
  std::string ProgramSettingsFile;  // the default settings file the service is given
  std::string DataFolder;           // the base data folder, which the service writes
  std::string ComputerName;         // the domain of local accounts in the security listing
  // Creates the engine module; raises when it cannot.
  std::function<std::unique_ptr<TEngineModule>()> CreateModule;
  // Keeps every part of the engine from showing a dialog (optional).
  std::function<void()> SwitchDialogsOff;
  // Creates the server folders the engine works in (optional).
  std::function<void()> CreateRunFolders;
  // Called first on the run routine's thread (optional).
  std::function<void()> InitialisationHook;
  // Switches the process's run mode to service mode (optional).
  std::function<void()> EnterServiceMode;

  platform::Env& GetEnv() const { return Env != nullptr ? *Env : platform::Env::Default(); }
};

// The engine's stop as every wait of a run sees it: the run loop's wait between cycles and the
// waits of the search for the library server end at once when it is requested, so that a
// stop (SIGTERM, /STOP, systemctl stop) never waits for them. Requested by the run's stop
// watcher; reset when a run starts. One per process.
platform::StopSignal& EngineStop();

// Runs aCall; an ESystemError out of it is first logged as "ERROR : [" label "]  " description
// (at level 2), then passed on.
void ReportSystemErrors(TAppLog& aLog, const std::function<void()>& aCall);

// The running instance's block, or nullptr when no instance runs (a stale block is removed
// on the way). Writes "    Service Status ..." when one runs. Raises ESystemError
// "OpenFileMapping" (logged) for any other failure.
std::unique_ptr<TSharedStatusBlock> OpenSharedStatus(TAppLog& aLog);

// Creates the block, backed by aStatusFile when it is not empty. Raises ESystemError
// "CreateFile" or "CreateFileMapping" (logged).
std::unique_ptr<TSharedStatusBlock> CreateSharedStatus(TAppLog& aLog,
                                                       const std::string& aStatusFile);

// The control actions of a second process on the running instance's block, by switch name:
// "STATUS", "STOP", "PAUSE", "CONTINUE", "RESET", "SECURITY", "KILL". Raises ESystemError
// (logged) when the action fails; KILL never ends a process other than the block's holder.
void ControlAction(const std::string& aSwitch, TSharedStatusBlock& aBlock,
                   const TEngineHostSetup& aSetup);

// The running engine: the run routine, the service main routine and the control handler over
// one created block. Lives on the thread that runs it; not for use from other threads (the
// service manager's requests arrive through the Env's service host). The run loop waits
// through the Env's clock.
class TEngineService final {
 public:
  // aLocal is the process's copy of the record; its ProcessId is this process's.
  TEngineService(const TEngineHostSetup& aSetup, TSharedStatusBlock& aBlock, TSharedStatus& aLocal);
  TEngineService(const TEngineService&) = delete;
  TEngineService& operator=(const TEngineService&) = delete;

  // Creates the engine module and runs it until a stop request, a quit message or the
  // module's Terminate; every 100 ms publishes the status text, reads the requests and
  // dispatches at most one message. Returns false when the run ended with an error (logged
  // at level 1). Raises the error of the module's creation.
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

  const TEngineHostSetup& zSetup;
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
