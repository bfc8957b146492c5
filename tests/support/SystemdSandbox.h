#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/testing/HelperProcess.h"

namespace ov8::testing {

using platform::CommandResult;

// A real systemd booted as PID 1 of private namespaces (tests/support/systemd_sandbox.sh), for
// tests of code that talks to the service manager. The instance sees the host's files through
// an overlay; what it writes stays in its own scratch folder. Programs on the host reach its
// systemd over BusAddress(); files put under Root() land inside it.
//
//   if (auto why = SystemdSandbox::Unavailable(); !why.empty()) GTEST_SKIP() << why;
//   SystemdSandbox sandbox({OV8_BUILD_DIR});
//   sandbox.Run({"systemctl", "is-active", "x.service"});
//
// The destructor powers the instance off and removes everything; if the test process dies,
// the instance is killed all the same. Booting takes about a second.
class SystemdSandbox final {
 public:
  // Why no sandbox can run here ("needs root", ...); empty when one can.
  static std::string Unavailable();

  // Boots an instance; aBinds are host folders mounted at the same path inside, so files
  // written there after the boot show inside too (put the build folder here). Raises
  // std::runtime_error with the reason when the boot fails.
  explicit SystemdSandbox(const std::vector<std::string>& aBinds);
  SystemdSandbox(const SystemdSandbox&) = delete;
  SystemdSandbox& operator=(const SystemdSandbox&) = delete;
  ~SystemdSandbox();

  // Runs a command inside the instance (its namespaces and root), bounded by aTimeoutMs.
  CommandResult Run(const std::vector<std::string>& aCommand, int aTimeoutMs = 30000) const;
  // A unit's property as systemctl shows it inside the instance, without the line end.
  std::string UnitProperty(const std::string& aUnit, const std::string& aProperty) const;
  // Waits (at most 10 seconds) until the property shows aExpected; gives what it last showed.
  std::string AwaitUnitProperty(const std::string& aUnit, const std::string& aProperty,
                                const std::string& aExpected) const;
  // Whether `systemd-analyze verify` accepts the unit file /etc/systemd/system/<aUnit>; true
  // when the instance has no systemd-analyze to ask.
  bool VerifyUnitFile(const std::string& aUnit) const;
  // The instance's system bus, for sd-bus or DBUS_SYSTEM_BUS_ADDRESS on the host.
  std::string BusAddress() const;
  // The instance's root folder as seen from the host ("/proc/<pid>/root").
  std::string Root() const;
  pid_t Pid1() const { return zPid1; }

 private:
  std::string zState;  // the script's state folder
  pid_t zPid1 = -1;
};

}  // namespace ov8::testing
