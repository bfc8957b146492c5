#include "platform/linux/LinuxServiceManager.h"

#include <gtest/gtest.h>

#include "platform/SystemError.h"
#include "tests/support/ScopedEnvironment.h"

namespace ov8::platform {
namespace {

TEST(LinuxServiceManagerTest, UnitStatesMapToServiceStates) {
  struct Case {
    const char* LoadState;
    const char* ActiveState;
    const char* JobType;
    std::uint32_t Expected;
  };
  const Case cases[] = {
      {"not-found", "inactive", "", kServiceNotInstalled},
      {"", "", "", kServiceNotInstalled},
      {"loaded", "inactive", "", kServiceStopped},
      {"loaded", "failed", "", kServiceStopped},
      {"masked", "inactive", "", kServiceStopped},
      {"loaded", "activating", "start", kServiceStartPending},
      {"loaded", "inactive", "start", kServiceStartPending},
      {"loaded", "failed", "restart", kServiceStartPending},
      {"loaded", "active", "", kServiceRunning},
      {"loaded", "reloading", "", kServiceRunning},
      {"loaded", "active", "stop", kServiceStopPending},
      {"loaded", "deactivating", "", kServiceStopPending},
      // Removed while it runs: still there until it stops.
      {"not-found", "active", "", kServiceRunning},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Expected, ServiceStateOfUnit(c.LoadState, c.ActiveState, c.JobType))
        << c.LoadState << " / " << c.ActiveState << " / job " << c.JobType;
  }
}

TEST(LinuxServiceManagerTest, UnitFileRegistersANotifyServiceForMultiUser) {
  ServiceDefinition service{"OV8_ZTWLAPIservice", "ZanteloAPI",
                            "/opt/ov8/OV8_Zantelo /SILENT \"/I:/etc/opt/x.ini\"", "", ""};
  EXPECT_EQ(
      "[Unit]\nDescription=ZanteloAPI\n\n[Service]\nType=notify\n"
      "ExecStart=/opt/ov8/OV8_Zantelo /SILENT \"/I:/etc/opt/x.ini\"\n\n"
      "[Install]\nWantedBy=multi-user.target\n",
      UnitFileText(service));
  service.Account = "svc";
  EXPECT_NE(std::string::npos, UnitFileText(service).find("\nUser=svc\n"));
}

TEST(LinuxServiceManagerTest, CommandLineIsTakenLiterallyBySystemd) {
  ServiceDefinition service{"S", "D", "/bin/x \"/F:100%$HOME\\a\"", "", ""};
  EXPECT_NE(std::string::npos,
            UnitFileText(service).find("ExecStart=/bin/x \"/F:100%%$$HOME\\\\a\"\n"));
}

TEST(LinuxServiceManagerTest, DefinitionsThatCannotBeAUnitAreRefused) {
  struct Case {
    ServiceDefinition Service;
    const char* Why;
  };
  const Case cases[] = {
      {{"S", "D", "/bin/x", "svc", "secret"}, "password"},
      {{"S", "D", "/bin/x\nExecStartPre=/bin/evil", "", ""}, "line break in command"},
      {{"S", "D\n[Service]", "/bin/x", "", ""}, "line break in display name"},
      {{"S", "D", "", "", ""}, "no command line"},
      {{"S", "D", "/bin/x", "DomainName\\Username", ""}, "domain account"},
      {{"S", "D", "/bin/x", "a b", ""}, "blank in account"},
  };
  for (const Case& c : cases) {
    try {
      UnitFileText(c.Service);
      ADD_FAILURE() << "accepted: " << c.Why;
    } catch (const ESystemError& e) {
      EXPECT_EQ("CreateService", e.Label()) << c.Why;
    }
  }
}

TEST(LinuxServiceManagerTest, PasswordRefusalSaysWhy) {
  try {
    UnitFileText({"S", "D", "/bin/x", "svc", "secret"});
    FAIL() << "accepted a password";
  } catch (const ESystemError& e) {
    EXPECT_NE(std::string::npos, e.Description().find("/P"));
  }
}

TEST(LinuxServiceManagerTest, MachineWithoutSystemdCannotBeOpened) {
  ov8::testing::TemporaryFolder folder;
  LinuxServiceManager manager({"unix:path=" + folder.Path() + "/no-bus", ""});
  try {
    manager.Connect("");
    FAIL() << "connected to nothing";
  } catch (const ESystemError& e) {
    EXPECT_EQ("OpenSCManager", e.Label());
    EXPECT_FALSE(e.Description().empty());
  }
  EXPECT_FALSE(manager.IsStartedByServiceManager("OV8_ZTWLAPIservice"));
}

}  // namespace
}  // namespace ov8::platform
