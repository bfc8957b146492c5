// The systemd backend and the service controller against a real systemd, booted in a sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Utility/ocServiceManager.h"
#include "platform/linux/LinuxServiceManager.h"
#include "platform/testing/TestEnv.h"
#include "tests/support/SystemErrorLabel.h"
#include "tests/support/SystemdSandbox.h"

namespace ov8 {
namespace {

using ov8::testing::SystemdSandbox;
using ov8::testing::SystemErrorLabel;
using platform::kServiceNotInstalled;
using platform::kServiceRunning;
using platform::kServiceStopped;
using platform::LinuxServiceManager;
using platform::LinuxServiceManagerOptions;
using platform::ServiceDefinition;

// The service name, and the unit file name that systemctl and the sandbox expect for it.
constexpr const char* kService = "OV8_ZTWLAPIservice";
constexpr const char* kUnit = "OV8_ZTWLAPIservice.service";

class SystemdServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = SystemdSandbox::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    // Skips rather than fails when no sandbox can be booted. The sandbox is given the build
    // directory.
    zSandbox = std::make_unique<SystemdSandbox>(std::vector<std::string>{OV8_BUILD_DIR});
    // The manager talks to the sandbox's own bus and writes units into the sandbox's unit folder.
    zManager = std::make_unique<LinuxServiceManager>(
        LinuxServiceManagerOptions{zSandbox->BusAddress(), UnitDirectory()});
    // Makes the service controller functions given zTestEnv go through this manager.
    zTestEnv.Use(zManager.get());
  }

  void TearDown() override {
    // The manager is released before the sandbox it talks to.
    zManager.reset();
    zSandbox.reset();
  }

  std::string UnitDirectory() const { return zSandbox->Root() + "/etc/systemd/system"; }

  static ServiceDefinition Probe(const std::string& aArguments = "") {
    // Runs the probe program; extra arguments are appended as given, so they must begin with a
    // space, as in " --fail".
    return {kService, "ZanteloAPI", std::string(OV8_SERVICE_PROBE) + aArguments, "", ""};
  }

  void Install(const ServiceDefinition& aService) { zManager->Connect("")->Install(aService); }

  std::string Show(const std::string& aProperty) const {
    return zSandbox->UnitProperty(kUnit, aProperty);
  }
  // Waits for the property to reach aExpected; its result is compared with the same text.
  std::string AwaitShow(const std::string& aProperty, const std::string& aExpected) const {
    return zSandbox->AwaitUnitProperty(kUnit, aProperty, aExpected);
  }

  platform::TestEnv zTestEnv;
  std::unique_ptr<SystemdSandbox> zSandbox;
  std::unique_ptr<LinuxServiceManager> zManager;
};

TEST_F(SystemdServiceTest, InstallWritesAndEnablesTheUnit) {
  Install(Probe());
  const std::string file = UnitDirectory() + "/" + kUnit;
  std::ifstream unit(file);
  std::stringstream text;
  text << unit.rdbuf();
  EXPECT_NE(std::string::npos, text.str().find("Description=ZanteloAPI\n"));
  // Type=notify lets the unit report readiness and status text, which the later tests read back.
  EXPECT_NE(std::string::npos, text.str().find("Type=notify\n"));
  EXPECT_NE(std::string::npos, text.str().find("WantedBy=multi-user.target\n"));
  EXPECT_EQ("enabled\n", zSandbox->Run({"systemctl", "is-enabled", kUnit}).Output);
  EXPECT_TRUE(zSandbox->VerifyUnitFile(kUnit)) << "systemd-analyze verify";
  auto connection = zManager->Connect("");
  EXPECT_TRUE(connection->IsInstalled(kService));
  // With no account set, the installed service reports an empty account.
  EXPECT_EQ(std::optional<std::string>(""), connection->Account(kService));
  std::string state;
  EXPECT_EQ(kServiceStopped, ServiceStatus(zTestEnv, "", kService, state));
  EXPECT_EQ("Stopped", state);
}

TEST_F(SystemdServiceTest, InstallRecordsTheAccount) {
  ServiceDefinition service = Probe();
  service.Account = "nobody";
  Install(service);
  EXPECT_EQ(std::optional<std::string>("nobody"), zManager->Connect("")->Account(kService));
}

TEST_F(SystemdServiceTest, StartedServiceRunsAsTheServiceAndPublishesItsStatus) {
  Install(Probe());
  ASSERT_TRUE(ServiceStart(zTestEnv, "", kService));
  std::string state;
  EXPECT_EQ(kServiceRunning, ServiceStatus(zTestEnv, "", kService, state));
  EXPECT_EQ("Running", state);
  EXPECT_TRUE(ServiceRunning(zTestEnv, "", kService));
  EXPECT_EQ("active", Show("ActiveState"));
  // This status text can only come from the probe itself, reporting over systemd notification.
  EXPECT_EQ("probe running, service mode", Show("StatusText"));
}

TEST_F(SystemdServiceTest, PauseAndContinueSignalsReachTheService) {
  Install(Probe());
  ASSERT_TRUE(ServiceStart(zTestEnv, "", kService));
  // --kill-whom=main sends the signal to the probe's main process only: SIGUSR1 pauses it and
  // SIGUSR2 resumes it.
  zSandbox->Run({"systemctl", "kill", "--kill-whom=main", "-s", "SIGUSR1", kUnit});
  // Signals are handled asynchronously, so the status is awaited, not read once.
  EXPECT_EQ("probe paused, service mode", AwaitShow("StatusText", "probe paused, service mode"));
  zSandbox->Run({"systemctl", "kill", "--kill-whom=main", "-s", "SIGUSR2", kUnit});
  EXPECT_EQ("probe running, service mode", AwaitShow("StatusText", "probe running, service mode"));
}

TEST_F(SystemdServiceTest, StopEndsTheServiceThroughItsStopRequest) {
  Install(Probe());
  ASSERT_TRUE(ServiceStart(zTestEnv, "", kService));
  EXPECT_TRUE(ServiceStop(zTestEnv, "", kService));
  std::string state;
  EXPECT_EQ(kServiceStopped, ServiceStatus(zTestEnv, "", kService, state));
  EXPECT_EQ("Stopped", state);
  // It ended by itself on SIGTERM, not by being killed after a time-out.
  EXPECT_EQ("success", Show("Result"));
  EXPECT_EQ("0", Show("ExecMainStatus"));
  // Stopping a stopped service is fine.
  EXPECT_TRUE(ServiceStop(zTestEnv, "", kService));
}

TEST_F(SystemdServiceTest, StartOfARunningServiceRestartsIt) {
  Install(Probe());
  ASSERT_TRUE(ServiceStart(zTestEnv, "", kService));
  const std::string first = Show("MainPID");
  ASSERT_TRUE(ServiceStart(zTestEnv, "", kService));
  EXPECT_TRUE(ServiceRunning(zTestEnv, "", kService));
  // A new main PID shows the second start restarted the service instead of leaving it as it was.
  EXPECT_NE(first, Show("MainPID"));
}

TEST_F(SystemdServiceTest, ServiceThatCannotStartGivesFalse) {
  // --fail makes the probe fail to start, so ServiceStart returns false and the unit stays
  // stopped.
  Install(Probe(" --fail"));
  EXPECT_FALSE(ServiceStart(zTestEnv, "", kService));
  std::string state;
  EXPECT_EQ(kServiceStopped, ServiceStatus(zTestEnv, "", kService, state));
}

TEST_F(SystemdServiceTest, SecondInstallFailsWithCreateService) {
  Install(Probe());
  // Installing over an existing unit throws a system error labelled CreateService.
  EXPECT_EQ("CreateService", SystemErrorLabel([&] { Install(Probe()); }));
}

TEST_F(SystemdServiceTest, UninstallRemovesTheUnit) {
  Install(Probe());
  zManager->Connect("")->Uninstall(kService);
  EXPECT_FALSE(std::filesystem::exists(UnitDirectory() + "/" + kUnit));
  // symlink_status also catches a dangling enable link, which exists() would not see through the
  // link.
  EXPECT_FALSE(std::filesystem::exists(
      std::filesystem::symlink_status(UnitDirectory() + "/multi-user.target.wants/" + kUnit)));
  EXPECT_FALSE(zManager->Connect("")->IsInstalled(kService));
  std::string state;
  EXPECT_EQ(kServiceNotInstalled, ServiceStatus(zTestEnv, "", kService, state));
  EXPECT_EQ("Not Installed", state);
  EXPECT_FALSE(ServiceStart(zTestEnv, "", kService));
  // Uninstalling a unit that is gone throws a system error labelled OpenService.
  EXPECT_EQ("OpenService", SystemErrorLabel([&] { zManager->Connect("")->Uninstall(kService); }));
}

TEST_F(SystemdServiceTest, ProcessesOutsideTheUnitAreNotTheService) {
  Install(Probe());
  ASSERT_TRUE(ServiceStart(zTestEnv, "", kService));
  // A root shell inside the same system, while the service runs.
  auto check = zSandbox->Run({OV8_SERVICE_PROBE, "--check"});
  EXPECT_EQ("no\n", check.Output);
  // The test process itself is not seen as started by the service manager either.
  EXPECT_FALSE(zManager->IsStartedByServiceManager(kService));
}

}  // namespace
}  // namespace ov8
