#pragma once

#include "platform/ServiceManager.h"

namespace ov8::platform {

// The service control manager, through advapi32.
class WinServiceManager final : public ServiceManager {
 public:
  std::unique_ptr<ServiceConnection> Connect(const std::string& aMachine) override;
  bool IsStartedByServiceManager(const std::string& aName) override;
  bool TakesAccountPasswords() const override { return true; }
};

}  // namespace ov8::platform
