// The hand-over to systemd: sd_notify for the state, signals for the control requests.
#include <signal.h>
#include <systemd/sd-daemon.h>

#include "platform/ServiceHost.h"
#include "platform/ServiceRequestFlags.h"
#include "platform/linux/LinuxBackends.h"

namespace ov8::platform {

namespace {

// Set by the signal handlers, taken by the run loop.
ServiceRequestFlags gRequests;

// Maps each caught signal to a request flag: SIGTERM and SIGINT ask to stop, SIGHUP to reload,
// SIGUSR1 to pause and SIGUSR2 to continue, and any other signal is ignored. It only raises a
// flag, so that the run loop does the work when it calls TakeRequest.
extern "C" void OnControlSignal(int aSignal) {
  switch (aSignal) {
    case SIGTERM:
    case SIGINT:
      gRequests.Raise(ServiceRequest::Stop);
      break;
    case SIGHUP:
      gRequests.Raise(ServiceRequest::Reload);
      break;
    case SIGUSR1:
      gRequests.Raise(ServiceRequest::Pause);
      break;
    case SIGUSR2:
      gRequests.Raise(ServiceRequest::Continue);
      break;
    default:
      break;
  }
}

void Catch(int aSignal) {
  struct sigaction action {};
  action.sa_handler = OnControlSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART resumes system calls that one of these signals interrupts, so they do not fail with
  // EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(aSignal, &action, nullptr);
}

class LinuxServiceHost final : public ServiceHost {
 public:
  void InstallControlHandlers(bool aInterruptStops) override {
    Catch(SIGTERM);
    Catch(SIGUSR1);
    Catch(SIGUSR2);
    Catch(SIGHUP);
    // When aInterruptStops is false, SIGINT is not caught here and keeps whatever handling the
    // process already had.
    if (aInterruptStops) Catch(SIGINT);
  }

  std::optional<ServiceRequest> TakeRequest() override { return gRequests.Take(); }
  bool StopPending() override { return gRequests.StopPending(); }

  void NotifyReady() override { sd_notify(0, "READY=1"); }

  void NotifyStatus(const std::string& aText) override {
    std::string message = "STATUS=" + aText;
    // sd_notify reads newline-separated assignments, so a line break would end STATUS early; each
    // one becomes a space.
    for (char& c : message)
      if (c == '\n' || c == '\r') c = ' ';
    sd_notify(0, message.c_str());
  }

  void NotifyStopping() override { sd_notify(0, "STOPPING=1"); }
};

}  // namespace

std::unique_ptr<ServiceHost> NewLinuxServiceHost() { return std::make_unique<LinuxServiceHost>(); }

}  // namespace ov8::platform
