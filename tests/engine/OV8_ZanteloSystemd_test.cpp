// The engine as a systemd service: installed, started, controlled and removed by a real
// systemd booted in a sandbox. The engine program runs inside the sandbox, which sees the
// build folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Utility/ocServiceManager.h"
#include "platform/linux/LinuxServiceManager.h"
#include "tests/support/SystemdSandbox.h"

namespace ov8 {
namespace {

using testing::CommandResult;
using testing::SystemdSandbox;

constexpr const char* kEngine = OV8_ENGINE_PROGRAM;
constexpr const char* kUnit = "OV8_ZTWLAPIservice.service";

bool Contains(const std::string& aText, const std::string& aPart) {
  return aText.find(aPart) != std::string::npos;
}

class EngineServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = SystemdSandbox::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    zSandbox = std::make_unique<SystemdSandbox>(std::vector<std::string>{OV8_BUILD_DIR});
  }

  CommandResult Engine(std::vector<std::string> aArguments) const {
    aArguments.insert(aArguments.begin(), kEngine);
    return zSandbox->Run(aArguments);
  }

  std::string Show(const std::string& aProperty) const {
    return zSandbox->UnitProperty(kUnit, aProperty);
  }
  std::string AwaitShow(const std::string& aProperty, const std::string& aExpected) const {
    return zSandbox->AwaitUnitProperty(kUnit, aProperty, aExpected);
  }

  // The engine's log file inside the sandbox.
  std::string EngineLog() const {
    return zSandbox->Run({"sh", "-c", "cat /var/opt/*/v*/Log/OV8_Zantelo.log"}).Output;
  }

  void InstallAndStart() {
    CommandResult install = Engine({"/INSTALL", "/Q"});
    ASSERT_EQ(0, install.ExitCode) << install.Output;
    CommandResult start = zSandbox->Run({"systemctl", "start", kUnit});
    ASSERT_EQ(0, start.ExitCode) << EngineLog();
  }

  std::unique_ptr<SystemdSandbox> zSandbox;
};

TEST_F(EngineServiceTest, InstallWritesAnEnabledUnitThatStartsTheEngine) {
  CommandResult install = Engine({"/INSTALL", "/Q"});
  ASSERT_EQ(0, install.ExitCode) << install.Output;
  EXPECT_TRUE(Contains(install.Output,
                       "Installing service \"OV8_ZTWLAPIservice\"\n"
                       "Installing OV8_ZTWLAPIservice   ( ZanteloAPI )\n"))
      << install.Output;
  std::ifstream unit(zSandbox->Root() + "/etc/systemd/system/" + kUnit);
  std::stringstream text;
  text << unit.rdbuf();
  EXPECT_TRUE(Contains(text.str(), std::string("ExecStart=") + kEngine + " /SILENT \"/I:"))
      << text.str();
  EXPECT_EQ("enabled\n", zSandbox->Run({"systemctl", "is-enabled", kUnit}).Output);
  EXPECT_TRUE(zSandbox->VerifyUnitFile(kUnit)) << "systemd-analyze verify";

  // systemctl start waits for the engine's ready report.
  ASSERT_EQ(0, zSandbox->Run({"systemctl", "start", kUnit}).ExitCode) << EngineLog();
  EXPECT_EQ("active", Show("ActiveState"));
  EXPECT_EQ("Unknown", AwaitShow("StatusText", "Unknown"));
  const std::string log = EngineLog();
  EXPECT_TRUE(Contains(log, "Running in SERVICE mode")) << log;
  EXPECT_TRUE(Contains(log, "    telling Service to START ...")) << log;

  // A second process inside the same system sees the service's block.
  const std::string pid = fmt::format("ProcessId: ${:X}\n", std::stoul(Show("MainPID")));
  CommandResult status = Engine({"/STATUS", "/Q"});
  EXPECT_EQ(0, status.ExitCode);
  EXPECT_TRUE(Contains(status.Output, pid + "Unknown\n")) << status.Output;

  EXPECT_EQ(0, zSandbox->Run({"systemctl", "stop", kUnit}).ExitCode);
  EXPECT_EQ("inactive", Show("ActiveState"));
  EXPECT_EQ("success", Show("Result"));
  EXPECT_EQ("0", Show("ExecMainStatus"));
  EXPECT_TRUE(Contains(EngineLog(), "OV8_ZTWLAPIservice stopped ")) << EngineLog();
  EXPECT_EQ(1, Engine({"/STATUS", "/Q"}).ExitCode);
}

TEST_F(EngineServiceTest, PauseAndStopRequestsReachTheService) {
  InstallAndStart();
  zSandbox->Run({"systemctl", "kill", "--kill-whom=main", "-s", "SIGUSR1", kUnit});
  EXPECT_EQ("Unknown - PAUSED", AwaitShow("StatusText", "Unknown - PAUSED"));
  EXPECT_TRUE(Contains(Engine({"/STATUS", "/Q"}).Output, "Unknown\nPAUSED\n"));
  zSandbox->Run({"systemctl", "kill", "--kill-whom=main", "-s", "SIGUSR2", kUnit});
  EXPECT_EQ("Unknown", AwaitShow("StatusText", "Unknown"));

  // A stop placed in the block by a second process ends the service as well.
  EXPECT_EQ(0, Engine({"/STOP", "/Q"}).ExitCode);
  EXPECT_EQ("inactive", AwaitShow("ActiveState", "inactive"));
  EXPECT_EQ("success", Show("Result"));
}

TEST_F(EngineServiceTest, SecondInstallFailsAndUninstallRemovesTheUnit) {
  ASSERT_EQ(0, Engine({"/INSTALL", "/Q"}).ExitCode);
  CommandResult again = Engine({"/INSTALL", "/Q"});
  EXPECT_EQ(1, again.ExitCode);
  EXPECT_TRUE(Contains(again.Output, "ERROR : [CreateService]  ")) << again.Output;

  CommandResult remove = Engine({"/UNINSTALL", "/Q"});
  EXPECT_EQ(0, remove.ExitCode) << remove.Output;
  EXPECT_TRUE(Contains(remove.Output, "Uninstalling service \"OV8_ZTWLAPIservice\"\n"));
  EXPECT_FALSE(std::filesystem::exists(zSandbox->Root() + "/etc/systemd/system/" + kUnit));
  CommandResult removeAgain = Engine({"/UNINSTALL", "/Q"});
  EXPECT_EQ(1, removeAgain.ExitCode);
  EXPECT_TRUE(Contains(removeAgain.Output, "ERROR : [OpenService]  ")) << removeAgain.Output;
}

TEST_F(EngineServiceTest, PasswordIsRefused) {
  CommandResult install = Engine({"/INSTALL", "/U:nobody", "/P:secret", "/Q"});
  EXPECT_EQ(1, install.ExitCode);
  EXPECT_TRUE(Contains(install.Output, "ERROR : [CreateService]  ")) << install.Output;
  EXPECT_TRUE(Contains(install.Output, "/P")) << install.Output;
  EXPECT_FALSE(std::filesystem::exists(zSandbox->Root() + "/etc/systemd/system/" + kUnit));
}

// The manager's service controller drives the real engine service: the state texts, a
// restart of the running engine, and a stop that the engine obeys.
TEST_F(EngineServiceTest, ServiceControllerStopsAndRestartsTheEngine) {
  platform::LinuxServiceManager manager(platform::LinuxServiceManagerOptions{
      zSandbox->BusAddress(), zSandbox->Root() + "/etc/systemd/system"});
  platform::SetDefaultServiceManager(&manager);
  struct Restore {
    ~Restore() { platform::SetDefaultServiceManager(nullptr); }
  } restore;
  const std::string service = "OV8_ZTWLAPIservice";
  std::string state;
  EXPECT_EQ(platform::kServiceNotInstalled, ServiceStatus("", service, state));
  EXPECT_EQ("Not Installed", state);
  EXPECT_FALSE(ServiceStart("", service));

  ASSERT_EQ(0, Engine({"/INSTALL", "/Q"}).ExitCode);
  EXPECT_EQ(platform::kServiceStopped, ServiceStatus("", service, state));
  EXPECT_EQ("Stopped", state);

  ASSERT_TRUE(ServiceStart("", service)) << EngineLog();
  EXPECT_EQ(platform::kServiceRunning, ServiceStatus("", service, state));
  EXPECT_EQ("Running", state);
  const std::string first = Show("MainPID");

  // Start of a running service stops it first, then starts a new engine process.
  ASSERT_TRUE(ServiceStart("", service)) << EngineLog();
  EXPECT_TRUE(ServiceRunning("", service));
  EXPECT_NE(first, Show("MainPID"));

  EXPECT_TRUE(ServiceStop("", service));
  EXPECT_EQ(platform::kServiceStopped, ServiceStatus("", service, state));
  EXPECT_EQ("success", Show("Result"));
  EXPECT_TRUE(Contains(EngineLog(), "OV8_ZTWLAPIservice stopped ")) << EngineLog();
}

}  // namespace
}  // namespace ov8
