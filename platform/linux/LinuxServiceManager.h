#pragma once

#include <string>
#include <vector>

#include "platform/ServiceManager.h"

namespace ov8::platform {

// Where the Linux service manager looks. Empty fields take the process environment at each
// connection: the bus from DBUS_SYSTEM_BUS_ADDRESS (sd-bus's own rule, default the system
// bus), the unit folder from OV8_SYSTEMD_UNIT_DIR (default /etc/systemd/system).
struct LinuxServiceManagerOptions {
  std::string BusAddress;     // e.g. "unix:path=/run/dbus/system_bus_socket"
  std::string UnitDirectory;  // where units are written; systemd must read units from there
};

// systemd over its D-Bus interface (sd-bus). A service "X" is the unit "X.service"; a target
// machine is reached with sd-bus's remote transport (ssh), where status, start and stop work
// but unit files cannot be written or removed. Every bus call is bounded (10 seconds).
class LinuxServiceManager final : public ServiceManager {
 public:
  explicit LinuxServiceManager(LinuxServiceManagerOptions aOptions = {});

  std::unique_ptr<ServiceConnection> Connect(const std::string& aMachine) override;
  bool IsStartedByServiceManager(const std::string& aName) override;
  bool TakesAccountPasswords() const override { return false; }

 private:
  LinuxServiceManagerOptions zOptions;
};

// The state code of a unit from its LoadState, ActiveState and the type of its pending job
// (empty for none). Exposed for tests.
std::uint32_t ServiceStateOfUnit(const std::string& aLoadState, const std::string& aActiveState,
                                 const std::string& aJobType);

// Makes aPaths aAccount's as ServiceDefinition::AccountPaths says, in order; Install does it
// before writing the unit. Raises ESystemError labelled "CreateService" with the path and what
// to do when one cannot be handed over safely. Exposed for tests.
void GiveToAccount(const std::string& aAccount, const std::vector<AccountPath>& aPaths);

// The unit file text that Install writes. Raises ESystemError labelled "CreateService" when
// the definition cannot be written as a unit (line breaks, a password, no command line).
// Exposed for tests.
std::string UnitFileText(const ServiceDefinition& aService);

}  // namespace ov8::platform
