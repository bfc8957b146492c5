#pragma once

#include <atomic>
#include <optional>

#include "platform/ServiceHost.h"

namespace ov8::platform {

// The control requests a service host has received and the run loop has not taken yet, in
// the order ServiceHost::TakeRequest promises: a stop first, then a reload, then the latest
// of pause and continue. Every member is a lock-free atomic, so a signal handler or the
// service control manager's handler thread may call Raise.
class ServiceRequestFlags {
 public:
  void Raise(ServiceRequest aRequest) noexcept;
  std::optional<ServiceRequest> Take() noexcept;
  bool StopPending() const noexcept { return zStop.load(); }

 private:
  enum PauseRequest : int { kNone, kPause, kContinue };

  std::atomic<bool> zStop{false};
  std::atomic<bool> zReload{false};
  // A later pause or continue replaces an earlier one.
  std::atomic<int> zPause{kNone};
  static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
};

}  // namespace ov8::platform
