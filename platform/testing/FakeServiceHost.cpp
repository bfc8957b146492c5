/*
 * Queues the requests a test raises in a deque that the code under test drains front first through
 * TakeRequest, and records each notification as its notifier text. Every member takes the one
 * lock, so a test thread can raise requests while another thread takes them.
 */
#include "platform/testing/FakeServiceHost.h"

namespace ov8::platform {

void FakeServiceHost::InstallControlHandlers(bool aInterruptStops) {
  std::lock_guard guard(zLock);
  zHandlersInstalled = true;
  zInterruptStops = aInterruptStops;
}

std::optional<ServiceRequest> FakeServiceHost::TakeRequest() {
  std::lock_guard guard(zLock);
  // An empty queue gives nullopt rather than blocking, so a polling loop simply sees no request.
  if (zRequests.empty()) return std::nullopt;
  ServiceRequest next = zRequests.front();
  zRequests.pop_front();
  return next;
}

bool FakeServiceHost::StopPending() {
  std::lock_guard guard(zLock);
  // Only peeks and removes nothing, so a Stop found here is still handed out later by TakeRequest.
  for (ServiceRequest request : zRequests)
    if (request == ServiceRequest::Stop) return true;
  return false;
}

void FakeServiceHost::NotifyReady() {
  std::lock_guard guard(zLock);
  zNotifications.push_back("READY=1");
}

void FakeServiceHost::NotifyStatus(const std::string& aText) {
  std::lock_guard guard(zLock);
  zNotifications.push_back("STATUS=" + aText);
}

void FakeServiceHost::NotifyStopping() {
  std::lock_guard guard(zLock);
  zNotifications.push_back("STOPPING=1");
}

void FakeServiceHost::Raise(ServiceRequest aRequest) {
  std::lock_guard guard(zLock);
  zRequests.push_back(aRequest);
}

std::vector<std::string> FakeServiceHost::Notifications() const {
  std::lock_guard guard(zLock);
  return zNotifications;
}

bool FakeServiceHost::HandlersInstalled() const {
  std::lock_guard guard(zLock);
  return zHandlersInstalled;
}

bool FakeServiceHost::InterruptStops() const {
  std::lock_guard guard(zLock);
  return zInterruptStops;
}

}  // namespace ov8::platform
