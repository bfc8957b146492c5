// A tiny service for the service manager tests: it tells systemd that it is ready, publishes
// a status text saying whether it was started as the service, and obeys stop, pause and
// continue requests. "--fail" ends at once with exit code 3 (a service that cannot start);
// "--check" only prints whether it runs as the service ("yes" or "no").
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

#include "platform/Env.h"
#include "platform/ServiceHost.h"
#include "platform/ServiceManager.h"

int main(int argc, char** argv) {
  const std::string name = "OV8_ZTWLAPIservice";
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--fail") return 3;
  auto& host = ov8::platform::Env::Default().GetServiceHost();
  host.InstallControlHandlers(true);
  const bool service =
      ov8::platform::Env::Default().GetServiceManager().IsStartedByServiceManager(name);
  if (mode == "--check") {
    std::cout << (service ? "yes" : "no") << std::endl;
    return 0;
  }
  const std::string started = service ? "service mode" : "console mode";
  host.NotifyStatus("probe running, " + started);
  host.NotifyReady();
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto request = host.TakeRequest();
    if (!request) continue;
    if (*request == ov8::platform::ServiceRequest::Stop) break;
    host.NotifyStatus(*request == ov8::platform::ServiceRequest::Pause
                          ? "probe paused, " + started
                          : "probe running, " + started);
  }
  host.NotifyStopping();
  return 0;
}
