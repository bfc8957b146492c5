#include "engine/ovServiceInstall.h"

#include <fmt/format.h>

#include "engine/ovService.h"
#include "engine/ovSharedStatus.h"
#include "platform/ServiceManager.h"
#include "platform/SystemError.h"

namespace ov8 {
namespace {

constexpr std::uint16_t kLineLevel = 2;

std::string QuotedWhenBlank(const std::string& aPath) {
  return aPath.find_first_of(" \t") == std::string::npos ? aPath : "\"" + aPath + "\"";
}

}  // namespace

std::string ServiceCommandLine(const std::string& aProgramPath, const std::string& aSettingsFile,
                               const std::string& aStatusFile, const std::string& aLogFile) {
  std::string line = QuotedWhenBlank(aProgramPath) + " /SILENT \"/I:" + aSettingsFile + "\"";
  if (!aStatusFile.empty()) line += " \"/F:" + aStatusFile + "\"";
  if (!aLogFile.empty()) line += " \"/O:" + aLogFile + "\"";
  return line;
}

platform::ServiceDefinition EngineServiceDefinition(const TocCMDline& aCmd,
                                                    const std::string& aProgramPath,
                                                    const std::string& aSettingsFile) {
  platform::ServiceDefinition service;
  service.Name = kServiceName;
  service.DisplayName = kServiceDisplayName;
  service.CommandLine = ServiceCommandLine(aProgramPath, aSettingsFile, aCmd.SwitchValue("F", ""),
                                           aCmd.SwitchValue("O", ""));
  service.Account = aCmd.SwitchValue("U", "");
  return service;
}

void InstallService(const TocCMDline& aCmd, TAppLog& aLog, const std::string& aProgramPath,
                    const std::string& aSettingsFile) {
  ReportSystemErrors(aLog, [&] {
    // Refused before anything is touched: a unit runs under its User= account, which has no
    // password to give, and dropping it silently would hide a mistake.
    if (!aCmd.SwitchValue("P", "").empty())
      throw platform::ESystemError(
          "CreateService",
          "a systemd service has no account password; leave out /P (/U alone sets the account)");
    auto connection = platform::DefaultServiceManager().Connect(aCmd.SwitchValue("N", ""));
    const platform::ServiceDefinition service =
        EngineServiceDefinition(aCmd, aProgramPath, aSettingsFile);
    aLog.Log(kLineLevel, fmt::format("Installing {}   ( {} )", kServiceName, kServiceDisplayName));
    connection->Install(service);
  });
}

void UninstallService(const TocCMDline& aCmd, TAppLog& aLog) {
  ReportSystemErrors(aLog, [&] {
    platform::DefaultServiceManager().Connect(aCmd.SwitchValue("N", ""))->Uninstall(kServiceName);
  });
}

bool IsServiceAccount() {
  return platform::DefaultServiceManager().IsStartedByServiceManager(kServiceName);
}

}  // namespace ov8
