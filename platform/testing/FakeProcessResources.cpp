/*
 * Keeps a soft and a hard descriptor limit under one lock and counts the start-up calls, so tests
 * can check both.
 */
#include "platform/testing/FakeProcessResources.h"

namespace ov8::platform {

std::size_t FakeProcessResources::RaiseDescriptorLimit() {
  std::lock_guard guard(zLock);
  ++zRaises;
  // Only raises, never lowers: soft 1024 with hard 4096 returns 4096, while a soft above the hard
  // stays as it is.
  if (zSoft < zHard) zSoft = zHard;
  return zSoft;
}

std::size_t FakeProcessResources::DescriptorLimit() {
  std::lock_guard guard(zLock);
  return zSoft;
}

void FakeProcessResources::KeepFreedMemory() {
  std::lock_guard guard(zLock);
  ++zKeeps;
}

void FakeProcessResources::SetDescriptorLimits(std::size_t aSoft, std::size_t aHard) {
  std::lock_guard guard(zLock);
  zSoft = aSoft;
  zHard = aHard;
}

int FakeProcessResources::RaiseCalls() const {
  std::lock_guard guard(zLock);
  return zRaises;
}

int FakeProcessResources::KeepFreedMemoryCalls() const {
  std::lock_guard guard(zLock);
  return zKeeps;
}

}  // namespace ov8::platform
