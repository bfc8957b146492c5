// The hand-over to systemd: sd_notify for the state, signals for the control requests.
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <atomic>
#include <cstring>

#include "platform/ServiceHost.h"
#include "platform/linux/LinuxBackends.h"

namespace ov8::platform {

namespace {

// Set by the signal handlers, read by the run loop. Lock-free atomics are the only shared
// state a handler may touch.
std::atomic<bool> gStopRequested{false};
std::atomic<bool> gReloadRequested{false};
// 0: nothing; 1: pause; 2: continue. A later signal replaces an earlier one.
std::atomic<int> gPauseRequest{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void OnControlSignal(int aSignal) {
  switch (aSignal) {
    case SIGTERM:
    case SIGINT:
      gStopRequested.store(true);
      break;
    case SIGHUP:
      gReloadRequested.store(true);
      break;
    case SIGUSR1:
      gPauseRequest.store(1);
      break;
    case SIGUSR2:
      gPauseRequest.store(2);
      break;
    default:
      break;
  }
}

void Catch(int aSignal) {
  struct sigaction action {};
  action.sa_handler = OnControlSignal;
  sigemptyset(&action.sa_mask);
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
    if (aInterruptStops) Catch(SIGINT);
  }

  std::optional<ServiceRequest> TakeRequest() override {
    if (gStopRequested.exchange(false)) return ServiceRequest::Stop;
    if (gReloadRequested.exchange(false)) return ServiceRequest::Reload;
    switch (gPauseRequest.exchange(0)) {
      case 1:
        return ServiceRequest::Pause;
      case 2:
        return ServiceRequest::Continue;
      default:
        return std::nullopt;
    }
  }

  bool StopPending() override { return gStopRequested.load(); }

  void NotifyReady() override { sd_notify(0, "READY=1"); }

  void NotifyStatus(const std::string& aText) override {
    std::string message = "STATUS=" + aText;
    for (char& c : message)
      if (c == '\n' || c == '\r') c = ' ';
    sd_notify(0, message.c_str());
  }

  void NotifyStopping() override { sd_notify(0, "STOPPING=1"); }
};

}  // namespace

std::unique_ptr<ServiceHost> NewLinuxServiceHost() { return std::make_unique<LinuxServiceHost>(); }

}  // namespace ov8::platform
