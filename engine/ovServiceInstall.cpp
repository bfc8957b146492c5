#include "engine/ovServiceInstall.h"

#include <fmt/format.h>

#include "engine/ovService.h"
#include "engine/ovSharedStatus.h"
#include "platform/Env.h"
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

namespace {

// The folder of an absolute file name; empty for a relative one (it lands in the data
// folder, the service's working folder).
std::string FolderOfAbsolute(const std::string& aFile) {
  if (aFile.empty() || aFile.front() != '/') return {};
  const std::size_t slash = aFile.find_last_of('/');
  return slash == 0 ? std::string("/") : aFile.substr(0, slash);
}

}  // namespace

platform::ServiceDefinition EngineServiceDefinition(const TocCMDline& aCmd,
                                                    const std::string& aProgramPath,
                                                    const std::string& aSettingsFile,
                                                    const std::string& aDataFolder) {
  const std::string statusFile = aCmd.SwitchValue("F", "");
  const std::string logFile = aCmd.SwitchValue("O", "");
  platform::ServiceDefinition service;
  service.Name = kServiceName;
  service.DisplayName = kServiceDisplayName;
  service.CommandLine = ServiceCommandLine(aProgramPath, aSettingsFile, statusFile, logFile);
  service.Arguments = {aProgramPath, "/SILENT", "/I:" + aSettingsFile};
  if (!statusFile.empty()) service.Arguments.push_back("/F:" + statusFile);
  if (!logFile.empty()) service.Arguments.push_back("/O:" + logFile);
  service.Account = aCmd.SwitchValue("U", "");
  service.Password = aCmd.SwitchValue("P", "");
  service.Documentation = "man:OV8_Zantelo(8)";
  // Back after a crash, and after a run that ended because the library server could not be
  // found (exit code 75).
  service.RestartOnFailure = true;
  for (const std::string& folder :
       {aDataFolder, FolderOfAbsolute(logFile), FolderOfAbsolute(statusFile)}) {
    bool known = folder.empty();
    for (const std::string& have : service.WritableFolders) known = known || have == folder;
    if (!known) service.WritableFolders.push_back(folder);
  }
  return service;
}

void InstallService(const TocCMDline& aCmd, TAppLog& aLog, const std::string& aProgramPath,
                    const std::string& aSettingsFile, const std::string& aDataFolder) {
  ReportSystemErrors(aLog, [&] {
    platform::ServiceManager& services = platform::Env::Default().GetServiceManager();
    const platform::ServiceDefinition service =
        EngineServiceDefinition(aCmd, aProgramPath, aSettingsFile, aDataFolder);
    // Refused before anything is touched where a service runs under its account without a
    // password (a systemd unit's User=): dropping it silently would hide a mistake.
    if (!service.Password.empty() && !services.TakesAccountPasswords())
      throw platform::ESystemError("CreateService",
                                   "this system's services run under their account without a "
                                   "password; leave out /P (/U alone sets the account)");
    auto connection = services.Connect(aCmd.SwitchValue("N", ""));
    aLog.Log(kLineLevel, fmt::format("Installing {}   ( {} )", kServiceName, kServiceDisplayName));
    connection->Install(service);
  });
}

void UninstallService(const TocCMDline& aCmd, TAppLog& aLog) {
  ReportSystemErrors(aLog, [&] {
    platform::Env::Default()
        .GetServiceManager()
        .Connect(aCmd.SwitchValue("N", ""))
        ->Uninstall(kServiceName);
  });
}

bool IsServiceAccount() {
  return platform::Env::Default().GetServiceManager().IsStartedByServiceManager(kServiceName);
}

}  // namespace ov8
