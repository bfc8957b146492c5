/*
 * Records service requests in atomic flags that Raise sets and Take clears, one request per Take,
 * in the order stop, reload, then the last of pause or continue.
 */
#include "platform/ServiceRequestFlags.h"

namespace ov8::platform {

void ServiceRequestFlags::Raise(ServiceRequest aRequest) noexcept {
  switch (aRequest) {
    case ServiceRequest::Stop:
      zStop.store(true);
      break;
    case ServiceRequest::Reload:
      zReload.store(true);
      break;
    case ServiceRequest::Pause:
      // Pause and Continue share one slot, so the later overwrites the earlier: a pause followed
      // by a continue leaves only Continue.
      zPause.store(kPause);
      break;
    case ServiceRequest::Continue:
      zPause.store(kContinue);
      break;
  }
}

std::optional<ServiceRequest> ServiceRequestFlags::Take() noexcept {
  // exchange reads and clears in one step, so a stop raised at the same moment is either taken now
  // or kept for the next Take.
  if (zStop.exchange(false)) return ServiceRequest::Stop;
  if (zReload.exchange(false)) return ServiceRequest::Reload;
  switch (zPause.exchange(kNone)) {
    case kPause:
      return ServiceRequest::Pause;
    case kContinue:
      return ServiceRequest::Continue;
    default:
      return std::nullopt;
  }
}

}  // namespace ov8::platform
