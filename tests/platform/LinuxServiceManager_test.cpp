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

ServiceDefinition Definition(std::string aCommandLine, std::string aAccount = "",
                             std::string aPassword = "") {
  ServiceDefinition service;
  service.Name = "OV8_ZTWLAPIservice";
  service.DisplayName = "ZanteloAPI";
  service.CommandLine = std::move(aCommandLine);
  service.Account = std::move(aAccount);
  service.Password = std::move(aPassword);
  return service;
}

TEST(LinuxServiceManagerTest, UnitFileRegistersAHardenedNotifyServiceForMultiUser) {
  ServiceDefinition service = Definition("/opt/ov8/OV8_Zantelo /SILENT \"/I:/etc/opt/x.ini\"");
  service.WritableFolders = {"/var/opt/Orvanta/v8", "/var/log/ov8 runs"};
  service.Documentation = "man:OV8_Zantelo(8)";
  service.RestartOnFailure = true;
  const std::string text = UnitFileText(service);
  for (const char* line :
       {"[Unit]\nDescription=ZanteloAPI\nDocumentation=man:OV8_Zantelo(8)\n",
        "\nAfter=network-online.target\n", "\nWants=network-online.target\n",
        "\n[Service]\nType=notify\n",
        "\nExecStart=/opt/ov8/OV8_Zantelo /SILENT \"/I:/etc/opt/x.ini\"\n",
        "\nExecReload=/bin/kill -HUP $MAINPID\n", "\nRestart=on-failure\n", "\nTimeoutStopSec=",
        "\nLimitNOFILE=65536\n", "\nRuntimeDirectory=OV8_ZTWLAPIservice\n",
        "\nRuntimeDirectoryMode=0700\n", "\nWorkingDirectory=-/var/opt/Orvanta/v8\n",
        "\nReadWritePaths=\"-/var/opt/Orvanta/v8\" \"-/var/log/ov8 runs\"\n", "\nProtectSystem=strict\n",
        "\nPrivateTmp=yes\n", "\nNoNewPrivileges=yes\n", "\nCapabilityBoundingSet=\n",
        "\nRestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n",
        "\nSystemCallFilter=@system-service\n",
        "\n[Install]\nWantedBy=multi-user.target\n"}) {
    EXPECT_NE(std::string::npos, text.find(line)) << line << "\nin\n" << text;
  }
  EXPECT_EQ(std::string::npos, text.find("User="));
  service.Account = "svc";
  EXPECT_NE(std::string::npos, UnitFileText(service).find("\nUser=svc\n"));
}

TEST(LinuxServiceManagerTest, SandboxLeavesTheProgramsOwnFolderVisible) {
  struct Case {
    const char* CommandLine;
    const char* Home;
    bool PrivateTmp;
  };
  const Case cases[] = {
      {"/usr/sbin/OV8_Zantelo /SILENT", "ProtectHome=yes", true},
      {"/root/src/build/bin/OV8_Zantelo", "ProtectHome=read-only", true},
      {"\"/home/ann/my build/OV8_Zantelo\" /SILENT", "ProtectHome=read-only", true},
      {"/tmp/ci/build/bin/OV8_Zantelo", "ProtectHome=yes", false},
      {"/var/tmp/x/OV8_Zantelo /Q", "ProtectHome=yes", false},
  };
  for (const Case& c : cases) {
    const std::string text = UnitFileText(Definition(c.CommandLine));
    EXPECT_NE(std::string::npos, text.find(std::string("\n") + c.Home + "\n")) << c.CommandLine;
    EXPECT_EQ(c.PrivateTmp, text.find("\nPrivateTmp=yes\n") != std::string::npos)
        << c.CommandLine;
  }
  ServiceDefinition byArguments = Definition("");
  byArguments.Arguments = {"/tmp/b/OV8_Zantelo", "/SILENT"};
  EXPECT_EQ(std::string::npos, UnitFileText(byArguments).find("PrivateTmp=yes"));
}

TEST(LinuxServiceManagerTest, CommandLineIsTakenLiterallyBySystemd) {
  ServiceDefinition service = Definition("/bin/x \"/F:100%$HOME\\a\"");
  EXPECT_NE(std::string::npos,
            UnitFileText(service).find("ExecStart=/bin/x \"/F:100%%$$HOME\\\\a\"\n"));
  // Argument by argument, each is quoted whole, so that nothing in it adds or splits one.
  service.Arguments = {"/opt/my apps/x", "/O:a\"b c", "/F:100%$HOME\\a"};
  EXPECT_NE(std::string::npos,
            UnitFileText(service).find("ExecStart=\"/opt/my apps/x\" \"/O:a\\\"b c\" "
                                       "\"/F:100%%$$HOME\\\\a\"\n"));
}

TEST(LinuxServiceManagerTest, DefinitionsThatCannotBeAUnitAreRefused) {
  struct Case {
    ServiceDefinition Service;
    const char* Why;
  };
  const Case cases[] = {
      {Definition("/bin/x", "svc", "secret"), "password"},
      {Definition("/bin/x\nExecStartPre=/bin/evil"), "line break in command"},
      {[] {
         ServiceDefinition d = Definition("/bin/x");
         d.DisplayName = "D\n[Service]";
         return d;
       }(),
       "line break in display name"},
      {Definition(""), "no command line"},
      {Definition("/bin/x", "DomainName\\Username"), "domain account"},
      {Definition("/bin/x", "a b"), "blank in account"},
      {[] {
         ServiceDefinition d = Definition("/bin/x");
         d.Arguments = {"/bin/x", "a\nExecStartPre=/bin/evil"};
         return d;
       }(),
       "line break in an argument"},
      {[] {
         ServiceDefinition d = Definition("/bin/x");
         d.WritableFolders = {"relative"};
         return d;
       }(),
       "relative data folder"},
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
    UnitFileText(Definition("/bin/x", "svc", "secret"));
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
