#include "platform/win/WinBackends.h"

namespace ov8::platform {
namespace {

class WinProcessResources final : public ProcessResources {
 public:
  // Windows sets no per-process limit on handles or sockets that a program could raise.
  std::size_t RaiseDescriptorLimit() override { return 0; }
  std::size_t DescriptorLimit() override { return 0; }
  // The Windows heap keeps freed blocks for reuse by itself (low-fragmentation heap); there
  // is nothing to set.
  void KeepFreedMemory() override {}
};

}  // namespace

std::unique_ptr<ProcessResources> NewWinProcessResources() {
  return std::make_unique<WinProcessResources>();
}

}  // namespace ov8::platform
