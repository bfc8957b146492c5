#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ServiceHost.h"

namespace ov8::platform {

// Records the notifications ("READY=1", "STATUS=text", "STOPPING=1") and hands out the
// requests that a test raises, in the order raised. Safe from several threads.
class FakeServiceHost final : public ServiceHost {
 public:
  void InstallControlHandlers(bool aInterruptStops) override;
  std::optional<ServiceRequest> TakeRequest() override;
  bool StopPending() override;
  void NotifyReady() override;
  void NotifyStatus(const std::string& aText) override;
  void NotifyStopping() override;

  void Raise(ServiceRequest aRequest);
  std::vector<std::string> Notifications() const;
  bool HandlersInstalled() const;
  bool InterruptStops() const;

 private:
  mutable std::mutex zLock;
  std::deque<ServiceRequest> zRequests;
  std::vector<std::string> zNotifications;
  bool zHandlersInstalled = false;
  bool zInterruptStops = false;
};

}  // namespace ov8::platform
