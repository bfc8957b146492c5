#include <sys/resource.h>

#include <mutex>

#include "platform/Descriptors.h"

namespace ov8::platform {

namespace {

std::size_t Known(rlim_t aLimit) {
  return aLimit == RLIM_INFINITY ? 0 : static_cast<std::size_t>(aLimit);
}

}  // namespace

std::size_t RaiseDescriptorLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    // Refused (a hard limit above what the kernel allows one process): the old one stands.
    setrlimit(RLIMIT_NOFILE, &limit);
  });
  return DescriptorLimit();
}

std::size_t DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return Known(limit.rlim_cur);
}

}  // namespace ov8::platform
