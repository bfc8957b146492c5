/*
 * Implements ProcessResources for Linux. It raises the soft open-file limit to the hard limit,
 * reports the current soft limit, and tunes malloc. The once_flags are members, so the one-time
 * steps run once for each instance that NewLinuxProcessResources makes.
 */
#include <malloc.h>
#include <sys/resource.h>

#include <mutex>

#include "platform/linux/LinuxBackends.h"

namespace ov8::platform {
namespace {

// Unlimited reads as 0, the same value DescriptorLimit gives when getrlimit fails.
std::size_t Known(rlim_t aLimit) {
  return aLimit == RLIM_INFINITY ? 0 : static_cast<std::size_t>(aLimit);
}

class LinuxProcessResources final : public ProcessResources {
 public:
  std::size_t RaiseDescriptorLimit() override {
    std::call_once(zRaised, [] {
      rlimit limit{};
      // Unreadable, or already at the hard limit: nothing to raise.
      if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
      limit.rlim_cur = limit.rlim_max;
      // Refused (a hard limit above what the kernel allows one process): the old one stands.
      setrlimit(RLIMIT_NOFILE, &limit);
    });
    return DescriptorLimit();
  }

  std::size_t DescriptorLimit() override {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return Known(limit.rlim_cur);
  }

  void KeepFreedMemory() override {
    std::call_once(zKept, [] {
      mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
      mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
    });
  }

 private:
  std::once_flag zRaised;
  std::once_flag zKept;
};

}  // namespace

std::unique_ptr<ProcessResources> NewLinuxProcessResources() {
  return std::make_unique<LinuxProcessResources>();
}

}  // namespace ov8::platform
