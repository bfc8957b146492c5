#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ov8::platform {

// A control request that the service manager (or an administrator) sends to a running service.
// Reload: re-read the settings and renew what depends on them, at once.
enum class ServiceRequest { Stop, Pause, Continue, Reload };

// The running service's side of the service manager: it tells the manager how the service
// is doing and receives its control requests. In a process that the service manager did
// not start, the notifications do nothing. Notify* and TakeRequest are safe from several
// threads; InstallControlHandlers is called once, early, from the main thread.
class ServiceHost {
 public:
  virtual ~ServiceHost() = default;

  // From now on control requests are collected instead of ending the process: on Linux
  // SIGTERM asks to stop, SIGUSR1 to pause, SIGUSR2 to continue, SIGHUP to reload (as
  // systemctl reload does); with aInterruptStops the
  // console's interrupt (SIGINT) asks to stop too, otherwise it keeps ending the process.
  // The handlers only set flags; the run loop takes them with TakeRequest.
  virtual void InstallControlHandlers(bool aInterruptStops) = 0;

  // Takes the next collected request: a stop first; then a reload; then the latest of pause
  // and continue.
  // nullopt when none is waiting.
  virtual std::optional<ServiceRequest> TakeRequest() = 0;
  // Whether a stop is waiting, without taking it: for a watcher that must not take the other
  // requests from the run loop.
  virtual bool StopPending() = 0;

  // The service has started and runs.
  virtual void NotifyReady() = 0;
  // The status text that the service manager shows (line breaks become blanks).
  virtual void NotifyStatus(const std::string& aText) = 0;
  // The service is stopping.
  virtual void NotifyStopping() = 0;

  // The service's state (kServiceRunning, kServicePausePending, kServicePaused, ... of
  // platform/ServiceManager.h). The Windows service control manager shows it, with a rising
  // check point while a pending state goes on; elsewhere this does nothing.
  virtual void NotifyState(std::uint32_t aState) {}

  // Runs aServiceMain as the service aName and returns what it returned. On Windows this is
  // the hand-over to the service control manager (aServiceMain runs on the dispatcher's
  // thread; false when the hand-over fails); elsewhere it calls aServiceMain.
  virtual bool RunService(const std::string& aName, const std::function<bool()>& aServiceMain) {
    return aServiceMain();
  }
};

}  // namespace ov8::platform
