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
#include "platform/testing/TestEnv.h"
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

  // Runs aCommand inside until its output holds aExpected, at most aSeconds (bounded waits
  // for what takes systemd or the engine some seconds); the last output.
  std::string AwaitOutput(const std::vector<std::string>& aCommand, const std::string& aExpected,
                          int aSeconds = 60) const {
    std::string output;
    for (int i = 0; i < aSeconds * 4; ++i) {
      output = zSandbox->Run(aCommand).Output;
      if (Contains(output, aExpected)) break;
      zSandbox->Run({"sleep", "0.25"});
    }
    return output;
  }

  std::string Journal() const {
    return zSandbox->Run({"journalctl", "-u", kUnit, "--no-pager", "-o", "cat"}).Output;
  }

  std::unique_ptr<SystemdSandbox> zSandbox;
};

// The figure systemd-analyze security gives the unit ("... exposure level for X: 1.1 OK").
double Exposure(const std::string& aReport) {
  const std::string mark = "exposure level for ";
  const std::size_t at = aReport.find(mark);
  if (at == std::string::npos) return 99;
  const std::size_t colon = aReport.find(": ", at);
  return colon == std::string::npos ? 99 : std::stod(aReport.substr(colon + 2));
}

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
  EXPECT_TRUE(Contains(text.str(), std::string("ExecStart=\"") + kEngine + "\" \"/SILENT\" \"/I:"))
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

// The hardened unit under a system account without a home: it rates 2.0 or less, and the
// engine still finds the library server (one that starts after it, through systemd's restart
// of the run that gave up), registers, answers a search, shows its status to a shell of root
// and of its account, reloads on SIGHUP, writes the journal, comes back after a crash, and
// stays down after systemctl stop.
// The folder of aProgram that another account cannot pass through ("" when none): a service
// under its own account cannot start a program there.
std::string FolderClosedToOthers(const std::filesystem::path& aProgram) {
  namespace fs = std::filesystem;
  for (fs::path folder = fs::absolute(aProgram).parent_path();; folder = folder.parent_path()) {
    std::error_code error;
    const fs::perms perms = fs::status(folder, error).permissions();
    if (!error && (perms & fs::perms::others_exec) == fs::perms::none) return folder.string();
    if (folder == folder.root_path()) return "";
  }
}

TEST_F(EngineServiceTest, HardenedServiceUnderASystemAccountWorksAndRecovers) {
  if (const std::string closed = FolderClosedToOthers(kEngine); !closed.empty())
    GTEST_SKIP() << "the service's own account cannot reach the engine program: " << closed
                 << " is closed to other accounts (build from a folder others can pass through)";
  ASSERT_EQ(0, zSandbox
                   ->Run({"useradd", "-r", "-M", "-d", "/nonexistent", "-s", "/usr/sbin/nologin",
                          "ov8svc"})
                   .ExitCode);
  ASSERT_EQ(0, Engine({"/H", "/Q"}).ExitCode);
  const std::string base = "/var/opt/Orvanta/v8";
  ASSERT_EQ(0, zSandbox
                   ->Run({"sh", "-c",
                          "printf '[OV8_ZTWLAPIservice]\\nAPIkey=testkey\\nAPIurl=http://"
                          "127.0.0.1:8099\\n' > " +
                              base +
                              "/Server/OV8_Addin.ini && printf '[OVsvr]\\nXMLport=16001\\n"
                              "SVRport=16002\\nTestGap=1\\nTestRetries=1\\n' > " +
                              base + "/Config/OV8comms.ini"})
                   .ExitCode);
  CommandResult install = Engine({"/INSTALL", "/U:ov8svc", "/Q"});
  ASSERT_EQ(0, install.ExitCode) << install.Output;
  EXPECT_EQ("ov8svc\n", zSandbox->Run({"stat", "-c", "%U", base + "/Server/OV8_Addin.ini"}).Output);
  EXPECT_TRUE(zSandbox->VerifyUnitFile(kUnit)) << "systemd-analyze verify";
  const std::string security =
      zSandbox->Run({"systemd-analyze", "security", "--no-pager", kUnit}).Output;
  EXPECT_LE(Exposure(security), 2.0) << security;

  ASSERT_EQ(0, zSandbox
                   ->Run({"systemd-run", "--unit=ov8-weblinks", OV8_WEBLINKS_STANDIN, "--address",
                          "127.0.0.1", "--port", "8099", "--key", "testkey", "--data",
                          OV8_WEBLINKS_DATA, "--keep-running"})
                   .ExitCode);
  ASSERT_EQ(0, zSandbox->Run({"systemctl", "start", kUnit}).ExitCode) << Journal();
  // No library server yet: the run gives up and systemd starts another one.
  EXPECT_EQ(
      "1",
      AwaitOutput({"systemctl", "show", "-p", "NRestarts", "--value", kUnit}, "1", 90).substr(0, 1))
      << Journal();
  ASSERT_EQ(0, zSandbox
                   ->Run({"systemd-run", "--unit=ov8-library", OV8_LIBRARY_STANDIN, "--address",
                          "127.0.0.1", "--port", "16001", "--keep-running"})
                   .ExitCode);
  EXPECT_TRUE(Contains(
      AwaitOutput({"journalctl", "-u", kUnit, "--no-pager", "-o", "cat"}, "  Registered OK", 90),
      "  Registered OK"))
      << Journal();
  const std::string answer =
      AwaitOutput({"curl", "-sS", "http://127.0.0.1:16001/control/search?Q=volcanoes"}, "<result");
  EXPECT_TRUE(Contains(answer, "<result")) << answer;

  const std::string pid = fmt::format("ProcessId: ${:X}\n", std::stoul(Show("MainPID")));
  EXPECT_TRUE(Contains(Engine({"/STATUS", "/Q"}).Output, pid + "Ready\n"));
  CommandResult own = zSandbox->Run(
      {"setpriv", "--reuid=ov8svc", "--regid=ov8svc", "--clear-groups", kEngine, "/STATUS", "/Q"});
  EXPECT_TRUE(Contains(own.Output, pid + "Ready\n")) << own.Output;
  EXPECT_EQ("drwx------ ov8svc\n",
            zSandbox->Run({"stat", "-c", "%A %U", "/run/OV8_ZTWLAPIservice"}).Output);

  const std::string mainPid = Show("MainPID");
  ASSERT_EQ(0, zSandbox->Run({"systemctl", "reload", kUnit}).ExitCode);
  EXPECT_TRUE(Contains(
      AwaitOutput({"journalctl", "-u", kUnit, "--no-pager", "-o", "cat"}, "reload requested"),
      "reload requested"));
  EXPECT_EQ("active", Show("ActiveState"));
  EXPECT_EQ(mainPid, Show("MainPID"));

  // A crash: systemd starts the engine again.
  zSandbox->Run({"systemctl", "kill", "--kill-whom=main", "-s", "SIGSEGV", kUnit});
  EXPECT_EQ(
      "2",
      AwaitOutput({"systemctl", "show", "-p", "NRestarts", "--value", kUnit}, "2").substr(0, 1));
  EXPECT_EQ("active", AwaitShow("ActiveState", "active"));
  EXPECT_NE(mainPid, Show("MainPID"));

  ASSERT_EQ(0, zSandbox->Run({"systemctl", "stop", kUnit}).ExitCode);
  EXPECT_EQ("inactive", Show("ActiveState"));
  EXPECT_EQ("dead", Show("SubState")) << "a restart is pending";
  EXPECT_EQ("success", Show("Result"));
}

// Every value of /F: and /O: reaches the engine as one argument, exactly as the engine read
// it, whatever blanks, quotes, backslashes, "%" or "$" it holds: systemd's own reading of the
// unit says so. (The engine's command line drops double quotes from a value, so a quote never
// reaches a value; in the unit it must not split or add one either. systemd keeps "$$" in
// the property and makes it "$" when it starts the program.)
TEST_F(EngineServiceTest, ExecStartPassesEveryValueExactly) {
  const std::string log = "my logs/a \\c %n $HOME ${X} %%.txt";
  const std::string status = "run 100% $USER \\ q.pid";
  CommandResult install = Engine({"/INSTALL", "/Q", "/O:my \"logs/a \\c %n $HOME ${X} %%.txt",
                                  "/F:run 100% $USER \\ \"q\".pid"});
  ASSERT_EQ(0, install.ExitCode) << install.Output;
  EXPECT_TRUE(zSandbox->VerifyUnitFile(kUnit));
  std::string argv =
      zSandbox
          ->Run({"busctl", "--json=short", "get-property", "org.freedesktop.systemd1",
                 "/org/freedesktop/systemd1/unit/OV8_5fZTWLAPIservice_2eservice",
                 "org.freedesktop.systemd1.Service", "ExecStart"})
          .Output;
  for (std::size_t at = argv.find("$$"); at != std::string::npos; at = argv.find("$$", at + 1))
    argv.erase(at, 1);
  const auto json = [](const std::string& aText) {
    std::string quoted = "\"";
    for (char c : aText) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return quoted + '"';
  };
  const std::string expected = "[" + json(kEngine) + "," + json("/SILENT") + "," +
                               json("/I:/var/opt/Orvanta/v8/Config/OV8_Zantelo.ini") + "," +
                               json("/F:" + status) + "," + json("/O:" + log) + "]";
  EXPECT_TRUE(Contains(argv, expected)) << argv << "\nexpected " << expected;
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

// With a package's unit in the vendor folder, INSTALL writes no second unit and UNINSTALL
// leaves the package's unit alone; both say what to do instead.
TEST_F(EngineServiceTest, PackagedUnitIsNeitherDoubledNorRemoved) {
  const std::string packaged = "/lib/systemd/system/" + std::string(kUnit);
  {
    std::ofstream unit(zSandbox->Root() + packaged);
    unit << "[Unit]\nDescription=ZanteloAPI\n\n[Service]\nType=notify\nExecStart=" << kEngine
         << " /SILENT\n\n[Install]\nWantedBy=multi-user.target\n";
  }
  ASSERT_EQ(0, zSandbox->Run({"systemctl", "daemon-reload"}).ExitCode);
  ASSERT_EQ(0, zSandbox->Run({"systemctl", "enable", kUnit}).ExitCode);

  CommandResult install = Engine({"/INSTALL", "/Q"});
  EXPECT_EQ(1, install.ExitCode);
  EXPECT_TRUE(Contains(install.Output,
                       "ERROR : [CreateService]  the service is installed "
                       "already, by a package (" +
                           packaged + ")"))
      << install.Output;
  EXPECT_TRUE(Contains(install.Output, "systemctl enable --now OV8_ZTWLAPIservice"))
      << install.Output;
  EXPECT_FALSE(std::filesystem::exists(zSandbox->Root() + "/etc/systemd/system/" + kUnit));

  CommandResult remove = Engine({"/UNINSTALL", "/Q"});
  EXPECT_EQ(1, remove.ExitCode);
  EXPECT_TRUE(Contains(remove.Output,
                       "ERROR : [DeleteService]  the service was installed by a "
                       "package (" +
                           packaged + ")"))
      << remove.Output;
  EXPECT_TRUE(std::filesystem::exists(zSandbox->Root() + packaged));
  EXPECT_EQ("enabled\n", zSandbox->Run({"systemctl", "is-enabled", kUnit}).Output);
}

TEST_F(EngineServiceTest, PasswordIsRefused) {
  CommandResult install = Engine({"/INSTALL", "/U:nobody", "/P:secret", "/Q"});
  EXPECT_EQ(1, install.ExitCode);
  EXPECT_TRUE(Contains(install.Output, "ERROR : [CreateService]  ")) << install.Output;
  EXPECT_TRUE(Contains(install.Output, "/P")) << install.Output;
  EXPECT_FALSE(std::filesystem::exists(zSandbox->Root() + "/etc/systemd/system/" + kUnit));
}

// INSTALL under an account gives it the /O: file, the data folder, the engine's folders and
// files there, and nothing more: the other files beside the log and below the data folder keep
// their owner. A file in a system folder is refused, with the path and what to name instead.
TEST_F(EngineServiceTest, InstallGivesTheAccountOnlyWhatTheServiceWrites) {
  ASSERT_EQ(0, zSandbox->Run({"useradd", "-r", "-M", "-d", "/nonexistent", "ov8svc"}).ExitCode);
  ASSERT_EQ(0, Engine({"/H", "/Q"}).ExitCode);
  const std::string base = "/var/opt/Orvanta/v8";
  ASSERT_EQ(0, zSandbox
                   ->Run({"sh", "-c",
                          "mkdir -p /srv/ov8logs " + base +
                              "/Server/Master && "
                              "echo a > /srv/ov8logs/other.txt && echo b > " +
                              base + "/Server/Master/keep.txt && echo c > " + base +
                              "/Temp/keep.txt && "
                              "echo d > " +
                              base +
                              "/Server/OV8_Addin.ini && "
                              "ln -s /etc/hostname " +
                              base + "/Config/OV8comms.ini"})
                   .ExitCode);

  for (const char* file : {"/O:/var/log/z.log", "/O:/z.log"}) {
    CommandResult refused = Engine({"/INSTALL", "/U:ov8svc", file, "/Q"});
    EXPECT_EQ(1, refused.ExitCode) << refused.Output;
    EXPECT_TRUE(Contains(refused.Output, std::string("ERROR : [CreateService]  ") + file +
                                             " lies in the system folder /"))
        << refused.Output;
  }
  EXPECT_FALSE(std::filesystem::exists(zSandbox->Root() + "/etc/systemd/system/" + kUnit));
  EXPECT_EQ("root /var/log\nroot /\n",
            zSandbox->Run({"stat", "-c", "%U %n", "/var/log", "/"}).Output);

  CommandResult install = Engine({"/INSTALL", "/U:ov8svc", "/O:/srv/ov8logs/z.log", "/Q"});
  ASSERT_EQ(0, install.ExitCode) << install.Output;
  const std::string owners =
      zSandbox
          ->Run({"stat", "-c", "%U %n", "/srv/ov8logs", "/srv/ov8logs/other.txt",
                 "/srv/ov8logs/z.log", base, base + "/Log", base + "/Config", base + "/Server",
                 base + "/Server/OV8_Addin.ini", base + "/Server/Master",
                 base + "/Server/Master/keep.txt", base + "/Temp", base + "/Temp/keep.txt",
                 base + "/Config/OV8comms.ini", "/etc/hostname"})
          .Output;
  EXPECT_EQ(
      "root /srv/ov8logs\nroot /srv/ov8logs/other.txt\nov8svc /srv/ov8logs/z.log\n"
      "ov8svc " +
          base + "\nov8svc " + base + "/Log\nov8svc " + base +
          "/Config\n"
          "ov8svc " +
          base + "/Server\nov8svc " + base +
          "/Server/OV8_Addin.ini\n"
          "root " +
          base + "/Server/Master\nroot " + base +
          "/Server/Master/keep.txt\n"
          "root " +
          base + "/Temp\nroot " + base +
          "/Temp/keep.txt\n"
          "root " +
          base + "/Config/OV8comms.ini\nroot /etc/hostname\n",
      owners);
  const std::string unit = zSandbox->Run({"systemctl", "cat", kUnit}).Output;
  EXPECT_TRUE(Contains(unit, "\nReadWritePaths=\"-" + base + "\" \"-/srv/ov8logs\"\n")) << unit;
}

// The manager's service controller drives the real engine service: the state texts, a
// restart of the running engine, and a stop that the engine obeys.
TEST_F(EngineServiceTest, ServiceControllerStopsAndRestartsTheEngine) {
  platform::LinuxServiceManager manager(platform::LinuxServiceManagerOptions{
      zSandbox->BusAddress(), zSandbox->Root() + "/etc/systemd/system"});
  platform::TestEnv env;
  env.Use(&manager);
  const std::string service = "OV8_ZTWLAPIservice";
  std::string state;
  EXPECT_EQ(platform::kServiceNotInstalled, ServiceStatus(env, "", service, state));
  EXPECT_EQ("Not Installed", state);
  EXPECT_FALSE(ServiceStart(env, "", service));

  ASSERT_EQ(0, Engine({"/INSTALL", "/Q"}).ExitCode);
  EXPECT_EQ(platform::kServiceStopped, ServiceStatus(env, "", service, state));
  EXPECT_EQ("Stopped", state);

  ASSERT_TRUE(ServiceStart(env, "", service)) << EngineLog();
  EXPECT_EQ(platform::kServiceRunning, ServiceStatus(env, "", service, state));
  EXPECT_EQ("Running", state);
  const std::string first = Show("MainPID");

  // Start of a running service stops it first, then starts a new engine process.
  ASSERT_TRUE(ServiceStart(env, "", service)) << EngineLog();
  EXPECT_TRUE(ServiceRunning(env, "", service));
  EXPECT_NE(first, Show("MainPID"));

  EXPECT_TRUE(ServiceStop(env, "", service));
  EXPECT_EQ(platform::kServiceStopped, ServiceStatus(env, "", service, state));
  EXPECT_EQ("success", Show("Result"));
  EXPECT_TRUE(Contains(EngineLog(), "OV8_ZTWLAPIservice stopped ")) << EngineLog();
}

}  // namespace
}  // namespace ov8
