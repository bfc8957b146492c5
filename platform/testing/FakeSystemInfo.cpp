/*
 * Answers environment lookups from its own map under a lock, while every other fact comes straight
 * from the FakeFacts it holds.
 */
#include "platform/testing/FakeSystemInfo.h"

namespace ov8::platform {

std::optional<std::string> FakeSystemInfo::GetEnv(const std::string& aName) {
  std::lock_guard guard(zLock);
  auto found = zEnv.find(aName);
  if (found == zEnv.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> FakeSystemInfo::LocalIPv4Addresses() {
  // A non-empty OV8_LOCAL_IPV4 in the fake environment takes the place of the canned list; when it
  // is set but empty, the lookup falls back to Addresses.
  if (auto list = GetEnv("OV8_LOCAL_IPV4"); list && !list->empty()) return SplitAddressList(*list);
  return zFacts.Addresses;
}

void FakeSystemInfo::SetEnv(const std::string& aName, const std::string& aValue) {
  std::lock_guard guard(zLock);
  zEnv[aName] = aValue;
}

void FakeSystemInfo::UnsetEnv(const std::string& aName) {
  std::lock_guard guard(zLock);
  zEnv.erase(aName);
}

}  // namespace ov8::platform
