/*
 * Tests how the engine is installed and removed as a service. They cover the command line the
 * service manager will run, and the switches that are refused before the manager is touched: a
 * password where it cannot be taken, and folders that lie in system folders. They also cover the
 * paths the service account receives and the labelled, logged failures of each manager step.
 * ServiceInstallTest uses EngineHostTest's fake manager zServices, which records calls and
 * definitions, and reads log output through Lines(). Outside Windows, the unit text produced by
 * the build's generator is compared with the one derived from an installed definition.
 */
#include "engine/ovServiceInstall.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/SystemError.h"
#ifndef _WIN32
#include "platform/linux/LinuxServiceManager.h"
#include "platform/testing/RunCommand.h"
#include "platform/testing/TempDir.h"
#endif
#include "tests/engine/EngineHostFixture.h"
#include "tests/support/SystemErrorLabel.h"

namespace ov8 {
namespace {

using platform::ESystemError;
using testing::EngineHostTest;

// The program path is prepended as argument zero, and the parser is set up for '/' switches with
// ':' values, case-insensitive.
TocCMDline Command(std::vector<std::string> aArguments) {
  aArguments.insert(aArguments.begin(), "/opt/ov8/bin/OV8_Zantelo");
  TocCMDline cmd(aArguments);
  cmd.SetSwitchChar('/');
  cmd.SetSwitchValueChar(':');
  cmd.SetIgnoreSwitchCase(true);
  return cmd;
}

// Every line carries /SILENT and the /I: settings file. /F: and /O: are added only when non-empty,
// in that order. Each switch with a value is quoted, and the program path is quoted only when it
// contains a space.
TEST(ServiceCommandLineTest, CarriesSilentTheSettingsFileAndTheGivenFiles) {
  struct Case {
    const char* Program;
    const char* StatusFile;
    const char* LogFile;
    const char* Expected;
  };
  const Case cases[] = {
      {"/opt/ov8/bin/OV8_Zantelo", "", "",
       "/opt/ov8/bin/OV8_Zantelo /SILENT \"/I:/etc/ov8/OV8_Zantelo.ini\""},
      {"/opt/ov8/bin/OV8_Zantelo", "aTYPE.1.pid", "stdout.txt",
       "/opt/ov8/bin/OV8_Zantelo /SILENT \"/I:/etc/ov8/OV8_Zantelo.ini\" \"/F:aTYPE.1.pid\" "
       "\"/O:stdout.txt\""},
      {"/opt/ov8/bin/OV8_Zantelo", "run.pid", "",
       "/opt/ov8/bin/OV8_Zantelo /SILENT \"/I:/etc/ov8/OV8_Zantelo.ini\" \"/F:run.pid\""},
      {"/opt/ov8/bin/OV8_Zantelo", "", "/var/log/ov8 run.txt",
       "/opt/ov8/bin/OV8_Zantelo /SILENT \"/I:/etc/ov8/OV8_Zantelo.ini\" "
       "\"/O:/var/log/ov8 run.txt\""},
      {"/opt/my apps/OV8_Zantelo", "", "",
       "\"/opt/my apps/OV8_Zantelo\" /SILENT \"/I:/etc/ov8/OV8_Zantelo.ini\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Expected,
              ServiceCommandLine(c.Program, "/etc/ov8/OV8_Zantelo.ini", c.StatusFile, c.LogFile))
        << c.Program << " F=" << c.StatusFile << " O=" << c.LogFile;
  }
}

class ServiceInstallTest : public EngineHostTest {
 protected:
  // The fixture context's program path and settings file are passed in, and they are what appears
  // in the expected command lines.
  void Install(const std::vector<std::string>& aArguments) {
    InstallService(zServices, Command(aArguments), zLog, zContext.Program.Path,
                   zContext.Paths.ProgramSettingsFile);
  }
};

// Without /U:, the account and password stay empty, and exactly one "Installing" line is logged.
TEST_F(ServiceInstallTest, RegistersTheServiceForTheLocalSystemAccount) {
  Install({"/INSTALL"});
  auto service = zServices.Definition(kName);
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ("ZanteloAPI", service->DisplayName);
  EXPECT_EQ("", service->Account);
  EXPECT_EQ("", service->Password);
  EXPECT_EQ("/opt/ov8/bin/OV8_Zantelo /SILENT \"/I:/var/opt/Orvanta/v8/Config/OV8_Zantelo.ini\"",
            service->CommandLine);
  EXPECT_EQ(std::vector<std::string>{"Installing OV8_ZTWLAPIservice   ( ZanteloAPI )"}, Lines());
}

// A given /I: is dropped in favour of the context's settings file. /F: and /O: are carried, and
// /N: makes the first manager call connect to the named machine.
TEST_F(ServiceInstallTest, PassesAccountFilesAndMachineButNeverTheIniSwitch) {
  Install(
      {"/INSTALL", "/U:ov8svc", "/O:stdout.txt", "/F:aTYPE.1.pid", "/I:other.ini", "/N:libhost"});
  auto service = zServices.Definition(kName);
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ("ov8svc", service->Account);
  EXPECT_EQ(
      "/opt/ov8/bin/OV8_Zantelo /SILENT \"/I:/var/opt/Orvanta/v8/Config/OV8_Zantelo.ini\" "
      "\"/F:aTYPE.1.pid\" \"/O:stdout.txt\"",
      service->CommandLine);
  EXPECT_EQ("Connect(libhost)", zServices.Calls().front());
}

// Here the manager cannot take passwords, so /P: is refused with the CreateService label before
// any manager call. Exactly one error line is logged, and it tells the user to leave out /P.
TEST_F(ServiceInstallTest, PasswordIsRefusedBeforeAnythingIsTouched) {
  EXPECT_EQ("CreateService", testing::SystemErrorLabel([&] {
              Install({"/INSTALL", "/U:svc", "/P:secret"});
            }));
  EXPECT_TRUE(zServices.Calls().empty());
  ASSERT_EQ(1u, Lines().size());
  EXPECT_NE(std::string::npos, Lines()[0].find("leave out /P")) << Lines()[0];
  EXPECT_EQ(0u, Lines()[0].rfind("ERROR : [CreateService]  ", 0)) << Lines()[0];
}

// The account gets its data folder, the engine's own folders and files there, the /O: file
// alone (with its folder only where INSTALL makes one) and the /F: file's folder as one of
// its own; never a tree.
TEST(ServiceDefinitionTest, AccountGetsTheEnginesFoldersAndTheNamedFilesOnly) {
  using platform::AccountPath;
  using platform::HandOver;
  // The base folder and its three subfolders come first, then the four engine files, which are
  // handed over only where they exist. Extras from the switches are appended after these, in
  // order.
  const std::string d = "/var/opt/Orvanta/v8";
  const std::vector<AccountPath> data = {{d, HandOver::Folder},
                                         {d + "/Log", HandOver::Folder},
                                         {d + "/Config", HandOver::Folder},
                                         {d + "/Server", HandOver::Folder},
                                         {d + "/Log/OV8_Zantelo.log", HandOver::FileIfThere},
                                         {d + "/Config/OV8comms.ini", HandOver::FileIfThere},
                                         {d + "/Server/OV8_Addin.ini", HandOver::FileIfThere},
                                         {d + "/Config/OV8_Zantelo.ini", HandOver::FileIfThere}};
  struct Case {
    std::vector<std::string> Switches;
    std::vector<AccountPath> Extra;
    std::vector<std::string> Writable;
  };
  // A relative /O: is resolved against the data folder and normalised, so "Log/../Log//run.txt"
  // becomes Log/run.txt. An absolute /O: outside that folder adds a new folder and the file, and
  // the folder becomes writable. A relative /F: adds nothing, while an absolute /F: adds its
  // folder as the service's own and makes it writable.
  const Case cases[] = {
      {{}, {}, {d}},
      {{"/O:/srv/ov8/z.log"},
       {{"/srv/ov8", HandOver::NewFolder}, {"/srv/ov8/z.log", HandOver::File}},
       {d, "/srv/ov8"}},
      {{"/O:stdout.txt", "/F:aTYPE.1.pid"}, {{d + "/stdout.txt", HandOver::File}}, {d}},
      {{"/O:Log/../Log//run.txt"}, {{d + "/Log/run.txt", HandOver::File}}, {d}},
      {{"/F:/run/ov8/block"}, {{"/run/ov8", HandOver::OwnFolder}}, {d, "/run/ov8"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"/INSTALL", "/U:svc"};
    arguments.insert(arguments.end(), c.Switches.begin(), c.Switches.end());
    const platform::ServiceDefinition service = EngineServiceDefinition(
        Command(arguments), "/opt/ov8/bin/OV8_Zantelo", d + "/Config/OV8_Zantelo.ini", d);
    std::vector<AccountPath> expected = data;
    expected.insert(expected.end(), c.Extra.begin(), c.Extra.end());
    EXPECT_EQ(expected.size(), service.AccountPaths.size()) << arguments.back();
    // The loop is bounded by the smaller size so it never indexes past either vector; a size
    // mismatch has already been reported above.
    for (std::size_t i = 0; i < std::min(expected.size(), service.AccountPaths.size()); ++i)
      EXPECT_TRUE(expected[i] == service.AccountPaths[i])
          << arguments.back() << ": " << service.AccountPaths[i].Path << " at " << i;
    EXPECT_EQ(c.Writable, service.WritableFolders) << arguments.back();
  }
}

// A system folder is never handed over nor opened to the service: INSTALL says which path
// and what to name instead, before it reaches the service manager.
TEST_F(ServiceInstallTest, SystemFoldersAreRefusedBeforeAnythingIsTouched) {
  // ".." is resolved before the check, so a path under /var/log/ov8 that climbs up lands in
  // /var/log and is refused. A home folder itself is refused, but a folder below it is accepted. A
  // data folder that is itself a system folder is refused too, and the message points to its
  // setting.
  struct Case {
    std::vector<std::string> Switches;
    const char* DataFolder;
    const char* Named;  // in the message; empty: accepted
  };
  const Case cases[] = {
      {{"/O:/var/log/z.log"},
       "/var/opt/Orvanta/v8",
       "/O:/var/log/z.log lies in the system "
       "folder /var/log"},
      {{"/O:/z.log"}, "/var/opt/Orvanta/v8", "/O:/z.log lies in the system folder /,"},
      {{"/O:/var/log/ov8/../z.log"}, "/var/opt/Orvanta/v8", "system folder /var/log,"},
      {{"/F:/etc/ov8/block"}, "/var/opt/Orvanta/v8", "/F:/etc/ov8/block lies in the system"},
      {{"/F:/tmp/block"}, "/var/opt/Orvanta/v8", "system folder /tmp,"},
      {{"/O:/home/alice/z.log"}, "/var/opt/Orvanta/v8", "system folder /home/alice,"},
      {{"/O:/usr/local/ov8/z.log"}, "/var/opt/Orvanta/v8", "system folder /usr/local/ov8,"},
      {{"/O:z.log"}, "/var", "the data folder /var (BaseData in OV8info.ini)"},
      {{"/O:/var/log/ov8/z.log", "/F:/run/ov8/block"}, "/var/opt/Orvanta/v8", ""},
      {{"/O:/home/alice/logs/z.log"}, "/var/opt/Orvanta/v8", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"/INSTALL", "/U:svc"};
    arguments.insert(arguments.end(), c.Switches.begin(), c.Switches.end());
    const std::size_t before = Lines().size();
    std::string label;
    try {
      InstallService(zServices, Command(arguments), zLog, zContext.Program.Path,
                     zContext.Paths.ProgramSettingsFile, c.DataFolder);
    } catch (const ESystemError& e) {
      label = e.Label();
    }
    // An empty Named string marks a case that must be accepted. That service is removed again so
    // the next case can install, because installing twice fails.
    if (*c.Named == 0) {
      EXPECT_EQ("", label) << arguments.back();
      UninstallService(zServices, Command({"/UNINSTALL"}), zLog);
      continue;
    }
    EXPECT_EQ("CreateService", label) << arguments.back();
    // Each refusal adds exactly one log line naming the path and a suggestion, and leaves no
    // service registered.
    ASSERT_EQ(before + 1, Lines().size()) << arguments.back();
    EXPECT_NE(std::string::npos, Lines().back().find(c.Named)) << Lines().back();
    EXPECT_NE(std::string::npos, Lines().back().find("such as")) << Lines().back();
    EXPECT_FALSE(zServices.Definition(kName).has_value());
  }
}

// When the manager takes passwords, the account and password are stored in the definition.
TEST_F(ServiceInstallTest, AccountAndPasswordAreRegisteredWhereTheServiceManagerTakesThem) {
  zServices.SetTakesAccountPasswords(true);
  Install({"/INSTALL", "/U:.\\svc", "/P:secret"});
  auto service = zServices.Definition(kName);
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(".\\svc", service->Account);
  EXPECT_EQ("secret", service->Password);
  // The password is never part of the command line.
  EXPECT_EQ(std::string::npos, service->CommandLine.find("secret"));
  EXPECT_EQ(std::vector<std::string>{"Installing OV8_ZTWLAPIservice   ( ZanteloAPI )"}, Lines());
}

// The second install fails at the CreateService step, and its error line is the last one logged.
TEST_F(ServiceInstallTest, InstallingTwiceFailsWithCreateService) {
  Install({"/INSTALL"});
  EXPECT_EQ("CreateService", testing::SystemErrorLabel([&] { Install({"/INSTALL"}); }));
  EXPECT_EQ(0u, Lines().back().rfind("ERROR : [CreateService]  ", 0)) << Lines().back();
}

TEST_F(ServiceInstallTest, UnreachableServiceManagerFailsWithOpenSCManager) {
  // A failed connection gives the same label and the same logged line for both install and
  // uninstall.
  zServices.FailConnect(ESystemError("OpenSCManager", "systemd is not running"));
  EXPECT_EQ("OpenSCManager", testing::SystemErrorLabel([&] { Install({"/INSTALL"}); }));
  EXPECT_EQ("OpenSCManager", testing::SystemErrorLabel([&] {
              UninstallService(zServices, Command({"/UNINSTALL"}), zLog);
            }));
  EXPECT_EQ((std::vector<std::string>{"ERROR : [OpenSCManager]  systemd is not running",
                                      "ERROR : [OpenSCManager]  systemd is not running"}),
            Lines());
}

// Removing a service that is no longer there fails at OpenService.
TEST_F(ServiceInstallTest, UninstallRemovesTheServiceAndFailsWhenThereIsNone) {
  Install({"/INSTALL"});
  UninstallService(zServices, Command({"/UNINSTALL"}), zLog);
  EXPECT_FALSE(zServices.Definition(kName).has_value());
  EXPECT_EQ("OpenService", testing::SystemErrorLabel([&] {
              UninstallService(zServices, Command({"/UNINSTALL"}), zLog);
            }));
}

// The check only asks the manager whether the process was started by it for the service name.
// Nothing is read from the process itself.
TEST_F(ServiceInstallTest, ServiceAccountCheckAsksTheServiceManager) {
  EXPECT_FALSE(IsServiceAccount(zServices));
  zServices.SetStartedByServiceManager(true);
  EXPECT_TRUE(IsServiceAccount(zServices));
  EXPECT_EQ("IsStartedByServiceManager(OV8_ZTWLAPIservice)", zServices.Calls().back());
}

#ifndef _WIN32
// The package's unit comes from the build (tools/service_unit): it must be the text INSTALL
// writes for the installed program run as the package's account, with the settings file
// the installed engine computes from its own version record.
TEST_F(ServiceInstallTest, PackagedUnitIsTheUnitInstallWrites) {
  // The generator receives each argument shell-quoted. The file is read in binary mode so the
  // comparison covers line endings byte for byte.
  const std::string installed = "/usr/sbin/OV8_Zantelo";
  InstallService(zServices, Command({"/INSTALL", "/U:ov8zantelo"}), zLog, installed,
                 "/var/opt/Orvanta/v8/Config/OV8_Zantelo.ini", "/var/opt/Orvanta/v8");
  auto service = zServices.Definition(kName);
  ASSERT_TRUE(service.has_value());

  platform::TempDir folder;
  const std::string output = folder.Path() + "/OV8_ZTWLAPIservice.service";
  auto run = platform::RunCommand(fmt::format(
      "{} {} {} ov8zantelo /var/opt {}", platform::ShellQuote(OV8_SERVICE_UNIT_PROGRAM),
      platform::ShellQuote(OV8_ENGINE_PROGRAM), installed, platform::ShellQuote(output)));
  ASSERT_EQ(0, run.ExitCode) << run.Output;
  std::ifstream file(output, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(platform::UnitFileText(*service), text.str());
  // The account given to /U: must appear as the unit's User line.
  EXPECT_NE(std::string::npos, text.str().find("\nUser=ov8zantelo\n")) << text.str();
}
#endif

}  // namespace
}  // namespace ov8
