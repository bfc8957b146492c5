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

TocCMDline Command(std::vector<std::string> aArguments) {
  aArguments.insert(aArguments.begin(), "/opt/ov8/bin/OV8_Zantelo");
  TocCMDline cmd(aArguments);
  cmd.SetSwitchChar('/');
  cmd.SetSwitchValueChar(':');
  cmd.SetIgnoreSwitchCase(true);
  return cmd;
}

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
  void Install(const std::vector<std::string>& aArguments) {
    InstallService(Command(aArguments), zLog, zSetup.ProgramPath, zSetup.ProgramSettingsFile);
  }
};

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

TEST_F(ServiceInstallTest, PasswordIsRefusedBeforeAnythingIsTouched) {
  EXPECT_EQ("CreateService", testing::SystemErrorLabel([&] {
              Install({"/INSTALL", "/U:svc", "/P:secret"});
            }));
  EXPECT_TRUE(zServices.Calls().empty());
  ASSERT_EQ(1u, Lines().size());
  EXPECT_NE(std::string::npos, Lines()[0].find("leave out /P")) << Lines()[0];
  EXPECT_EQ(0u, Lines()[0].rfind("ERROR : [CreateService]  ", 0)) << Lines()[0];
}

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

TEST_F(ServiceInstallTest, InstallingTwiceFailsWithCreateService) {
  Install({"/INSTALL"});
  EXPECT_EQ("CreateService", testing::SystemErrorLabel([&] { Install({"/INSTALL"}); }));
  EXPECT_EQ(0u, Lines().back().rfind("ERROR : [CreateService]  ", 0)) << Lines().back();
}

TEST_F(ServiceInstallTest, UnreachableServiceManagerFailsWithOpenSCManager) {
  zServices.FailConnect(ESystemError("OpenSCManager", "systemd is not running"));
  EXPECT_EQ("OpenSCManager", testing::SystemErrorLabel([&] { Install({"/INSTALL"}); }));
  EXPECT_EQ("OpenSCManager",
            testing::SystemErrorLabel([&] { UninstallService(Command({"/UNINSTALL"}), zLog); }));
  EXPECT_EQ((std::vector<std::string>{"ERROR : [OpenSCManager]  systemd is not running",
                                      "ERROR : [OpenSCManager]  systemd is not running"}),
            Lines());
}

TEST_F(ServiceInstallTest, UninstallRemovesTheServiceAndFailsWhenThereIsNone) {
  Install({"/INSTALL"});
  UninstallService(Command({"/UNINSTALL"}), zLog);
  EXPECT_FALSE(zServices.Definition(kName).has_value());
  EXPECT_EQ("OpenService",
            testing::SystemErrorLabel([&] { UninstallService(Command({"/UNINSTALL"}), zLog); }));
}

TEST_F(ServiceInstallTest, ServiceAccountCheckAsksTheServiceManager) {
  EXPECT_FALSE(IsServiceAccount());
  zServices.SetStartedByServiceManager(true);
  EXPECT_TRUE(IsServiceAccount());
  EXPECT_EQ("IsStartedByServiceManager(OV8_ZTWLAPIservice)", zServices.Calls().back());
}

#ifndef _WIN32
// The package's unit comes from the build (tools/service_unit): it must be the text INSTALL
// writes for the installed program run as the package's account, with the settings file
// the installed engine computes from its own version record.
TEST_F(ServiceInstallTest, PackagedUnitIsTheUnitInstallWrites) {
  const std::string installed = "/usr/sbin/OV8_Zantelo";
  InstallService(Command({"/INSTALL", "/U:ov8zantelo"}), zLog, installed,
                 "/var/opt/Orvanta/v8/Config/OV8_Zantelo.ini", "/var/opt/Orvanta/v8");
  auto service = zServices.Definition(kName);
  ASSERT_TRUE(service.has_value());

  platform::TempDir folder;
  const std::string output = folder.Path() + "/OV8_ZTWLAPIservice.service";
  auto run = platform::RunCommand(
      fmt::format("{} {} {} ov8zantelo /var/opt {}", platform::ShellQuote(OV8_SERVICE_UNIT_PROGRAM),
                  platform::ShellQuote(OV8_ENGINE_PROGRAM), installed,
                  platform::ShellQuote(output)));
  ASSERT_EQ(0, run.ExitCode) << run.Output;
  std::ifstream file(output, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(platform::UnitFileText(*service), text.str());
  EXPECT_NE(std::string::npos, text.str().find("\nUser=ov8zantelo\n")) << text.str();
}
#endif

}  // namespace
}  // namespace ov8
