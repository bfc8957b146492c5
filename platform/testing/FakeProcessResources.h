#pragma once

#include <cstddef>
#include <mutex>

#include "platform/ProcessResources.h"

namespace ov8::platform {

// Process resources for tests: a descriptor limit the test sets (0, unknown, until then),
// raised to a hard limit the test sets, and a count of each start-up call. Thread-safe.
class FakeProcessResources final : public ProcessResources {
 public:
  std::size_t RaiseDescriptorLimit() override;
  std::size_t DescriptorLimit() override;
  void KeepFreedMemory() override;

  // The soft and hard limits on descriptors; RaiseDescriptorLimit lifts the soft to the hard.
  void SetDescriptorLimits(std::size_t aSoft, std::size_t aHard);
  int RaiseCalls() const;
  int KeepFreedMemoryCalls() const;

 private:
  mutable std::mutex zLock;
  std::size_t zSoft = 0;
  std::size_t zHard = 0;
  int zRaises = 0;
  int zKeeps = 0;
};

}  // namespace ov8::platform
