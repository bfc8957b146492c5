// The hand-over to the service control manager: status reports with SetServiceStatus, and
// control requests (stop, pause, continue, changed parameters; Ctrl+C and the console's close
// in a console run) collected as flags for the run loop.
#include "platform/win/WinSupport.h"

#include <atomic>
#include <mutex>

#include "platform/ServiceRequestFlags.h"
#include "platform/win/WinBackends.h"

namespace ov8::platform {
namespace {

// Set by the control handlers, taken by the run loop.
ServiceRequestFlags gRequests;
std::atomic<bool> gInterruptStops{false};

// The status handle exists only in a process that the service control manager started.
std::mutex gStatusLock;
SERVICE_STATUS_HANDLE gStatusHandle = nullptr;
SERVICE_STATUS gStatus{};
constexpr DWORD kPendingWaitHintMs = 10000;

void Report(DWORD aState) {
  std::lock_guard guard(gStatusLock);
  if (gStatusHandle == nullptr) return;
  const bool pending = aState == SERVICE_START_PENDING || aState == SERVICE_STOP_PENDING ||
                       aState == SERVICE_PAUSE_PENDING || aState == SERVICE_CONTINUE_PENDING;
  // A pending state that goes on shows its progress by a rising check point.
  gStatus.dwCheckPoint = pending && gStatus.dwCurrentState == aState ? gStatus.dwCheckPoint + 1
                         : pending                                   ? 1
                                                                     : 0;
  gStatus.dwWaitHint = pending ? kPendingWaitHintMs : 0;
  gStatus.dwCurrentState = aState;
  gStatus.dwControlsAccepted =
      aState == SERVICE_START_PENDING
          ? 0
          : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_PARAMCHANGE;
  ::SetServiceStatus(gStatusHandle, &gStatus);
}

BOOL WINAPI OnConsoleControl(DWORD aEvent) {
  switch (aEvent) {
    case CTRL_C_EVENT:
      if (!gInterruptStops.load()) return FALSE;  // the default: end the process
      gRequests.Raise(ServiceRequest::Stop);
      return TRUE;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      gRequests.Raise(ServiceRequest::Stop);
      return TRUE;
    default:
      return FALSE;
  }
}

class WinServiceHost final : public ServiceHost {
 public:
  void InstallControlHandlers(bool aInterruptStops) override {
    gInterruptStops.store(aInterruptStops);
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  }

  std::optional<ServiceRequest> TakeRequest() override { return gRequests.Take(); }
  bool StopPending() override { return gRequests.StopPending(); }

  void NotifyReady() override { Report(SERVICE_RUNNING); }
  // The service control manager shows no status text.
  void NotifyStatus(const std::string&) override {}
  void NotifyStopping() override { Report(SERVICE_STOP_PENDING); }
  void NotifyState(std::uint32_t aState) override { Report(aState); }
  bool RunService(const std::string& aName, const std::function<bool()>& aServiceMain) override;
};

DWORD WINAPI OnServiceControl(DWORD aControl, DWORD, void*, void*) {
  switch (aControl) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      gRequests.Raise(ServiceRequest::Stop);
      Report(SERVICE_STOP_PENDING);
      return NO_ERROR;
    case SERVICE_CONTROL_PAUSE:
      gRequests.Raise(ServiceRequest::Pause);
      Report(SERVICE_PAUSE_PENDING);
      return NO_ERROR;
    case SERVICE_CONTROL_CONTINUE:
      gRequests.Raise(ServiceRequest::Continue);
      Report(SERVICE_CONTINUE_PENDING);
      return NO_ERROR;
    case SERVICE_CONTROL_PARAMCHANGE:
      gRequests.Raise(ServiceRequest::Reload);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// What the dispatcher's thread runs; set before the hand-over, read on that thread.
std::wstring gServiceName;
const std::function<bool()>* gServiceMain = nullptr;
bool gServiceResult = false;

void WINAPI OnServiceMain(DWORD, LPWSTR*) {
  // The service's first report (running) comes from aServiceMain itself.
  if (!RegisterWinServiceControl(win_support::Narrow(gServiceName))) return;
  gServiceResult = (*gServiceMain)();
  ReportWinServiceState(SERVICE_STOPPED, gServiceResult ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR);
}

bool WinServiceHost::RunService(const std::string& aName,
                                const std::function<bool()>& aServiceMain) {
  gServiceName = win_support::Widen(aName);
  gServiceMain = &aServiceMain;
  SERVICE_TABLE_ENTRYW table[] = {{gServiceName.data(), OnServiceMain}, {nullptr, nullptr}};
  // Returns once the service has stopped.
  if (!::StartServiceCtrlDispatcherW(table)) return false;
  return gServiceResult;
}

}  // namespace

std::unique_ptr<ServiceHost> NewWinServiceHost() { return std::make_unique<WinServiceHost>(); }

bool RegisterWinServiceControl(const std::string& aName) {
  std::lock_guard guard(gStatusLock);
  gStatusHandle =
      ::RegisterServiceCtrlHandlerExW(win_support::Widen(aName).c_str(), OnServiceControl, nullptr);
  gStatus = SERVICE_STATUS{};
  gStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  return gStatusHandle != nullptr;
}

void ReportWinServiceState(std::uint32_t aState, std::uint32_t aExitCode) {
  {
    std::lock_guard guard(gStatusLock);
    gStatus.dwWin32ExitCode = aExitCode;
  }
  Report(aState);
}

}  // namespace ov8::platform
