#include "engine/ovServiceInstall.h"

#include <fmt/format.h>

#include "Utility/ocSystemInfo.h"
#include "engine/ovService.h"
#include "engine/ovSharedStatus.h"
#include "platform/Env.h"
#include "platform/PathText.h"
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

using platform::AccountPath;
using platform::HandOver;

bool IsAbsolute(const std::string& aPath) {
  return !aPath.empty() &&
         (aPath.front() == '/' || aPath.front() == '\\' || (aPath.size() > 1 && aPath[1] == ':'));
}

// "/a/./b//c/../d/" as "/a/b/d", without asking the file system.
std::string NormalPath(const std::string& aPath) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= aPath.size()) {
    std::size_t end = aPath.find('/', at);
    if (end == std::string::npos) end = aPath.size();
    const std::string part = aPath.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path.empty() ? "/" : path;
}

// A /O: or /F: file as the service sees it: a relative one lies in the data folder, its working
// folder. Empty when not given, or where no "/" path can be made of it.
std::string ServiceFile(const std::string& aValue, const std::string& aDataFolder) {
  if (aValue.empty()) return {};
  if (aValue.front() == '/') return NormalPath(aValue);
  if (IsAbsolute(aValue) || aDataFolder.empty() || aDataFolder.front() != '/') return {};
  return NormalPath(aDataFolder + "/" + aValue);
}

std::string FolderOf(const std::string& aFile) {
  const std::size_t slash = aFile.find_last_of('/');
  return slash == 0 ? std::string("/") : aFile.substr(0, slash);
}

// The folder of an absolute file name; empty for a relative one (it lands in the data
// folder, the service's working folder).
std::string FolderOfAbsolute(const std::string& aFile) {
  if (aFile.empty() || aFile.front() != '/') return {};
  return FolderOf(aFile);
}

bool IsBelowFolder(const std::string& aPath, const std::string& aFolder) {
  return aPath.size() > aFolder.size() && aPath.rfind(aFolder, 0) == 0 &&
         (aFolder == "/" || aPath[aFolder.size()] == '/');
}

// Folders the system or its users own, never made for this service: handing one to the
// service's account (or opening it to the service) would give it other programs' files.
bool IsSystemFolder(const std::string& aFolder) {
  static const char* const kFolders[] = {
      "/",          "/bin",     "/boot",      "/dev",      "/etc",      "/home",
      "/lib",       "/lib32",   "/lib64",     "/libx32",   "/media",    "/mnt",
      "/opt",       "/proc",    "/root",      "/run",      "/run/user", "/sbin",
      "/srv",       "/sys",     "/tmp",       "/usr",      "/var",      "/var/backups",
      "/var/cache", "/var/lib", "/var/local", "/var/lock", "/var/log",  "/var/mail",
      "/var/opt",   "/var/run", "/var/spool", "/var/tmp"};
  static const char* const kTrees[] = {"/bin",   "/boot",  "/dev",    "/etc",  "/lib",
                                       "/lib32", "/lib64", "/libx32", "/proc", "/root",
                                       "/sbin",  "/sys",   "/usr"};
  for (const char* folder : kFolders)
    if (aFolder == folder) return true;
  for (const char* tree : kTrees)
    if (IsBelowFolder(aFolder, tree)) return true;
  // A user's home, or a user's runtime folder.
  for (const char* homes : {"/home", "/run/user"})
    if (IsBelowFolder(aFolder, homes) && FolderOf(aFolder) == homes) return true;
  return false;
}

// Where the engine writes in its data folder: the folder itself, Log, Config and Server.
std::vector<std::string> OwnDataFolders(const std::string& aDataFolder) {
  const TFolderLayout layout = MakeFolderLayout(aDataFolder);
  return {aDataFolder, layout.Log, layout.Config, layout.Server};
}

void AddAccountPath(std::vector<AccountPath>& aPaths, const std::string& aPath, HandOver aHow) {
  for (const AccountPath& have : aPaths)
    if (have.Path == aPath) return;
  aPaths.push_back({aPath, aHow});
}

// What the service's account is given: its data folders one by one and the files the engine
// keeps there; the /O: file alone (in a folder made for it when there is none); the folder of
// the /F: file, which the engine makes anew at each start, only as a folder of its own.
std::vector<AccountPath> ServiceAccountPaths(const std::string& aDataFolder,
                                             const std::string& aProgramPath,
                                             const std::string& aSettingsFile,
                                             const std::string& aLogFile,
                                             const std::string& aStatusFile) {
  std::vector<AccountPath> paths;
  if (!aDataFolder.empty() && aDataFolder.front() == '/') {
    const std::string data = NormalPath(aDataFolder);
    for (const std::string& folder : OwnDataFolders(data))
      AddAccountPath(paths, folder, HandOver::Folder);
    const TFolderLayout layout = MakeFolderLayout(data);
    for (const std::string& file :
         {JoinPath(layout.Log, NameWithoutExtension(aProgramPath) + ".log"),
          JoinPath(layout.Config, "OV8comms.ini"), JoinPath(layout.Server, "OV8_Addin.ini")})
      AddAccountPath(paths, file, HandOver::FileIfThere);
    if (IsBelowFolder(NormalPath(aSettingsFile), layout.Config))
      AddAccountPath(paths, NormalPath(aSettingsFile), HandOver::FileIfThere);
  }
  const auto known = [&](const std::string& aFolder) {
    for (const AccountPath& have : paths)
      if (have.Path == aFolder) return true;
    return false;
  };
  if (const std::string log = ServiceFile(aLogFile, aDataFolder); !log.empty()) {
    if (!known(FolderOf(log))) AddAccountPath(paths, FolderOf(log), HandOver::NewFolder);
    AddAccountPath(paths, log, HandOver::File);
  }
  if (const std::string status = ServiceFile(aStatusFile, aDataFolder); !status.empty())
    if (!known(FolderOf(status))) AddAccountPath(paths, FolderOf(status), HandOver::OwnFolder);
  return paths;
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
  service.AccountPaths =
      ServiceAccountPaths(aDataFolder, aProgramPath, aSettingsFile, logFile, statusFile);
  return service;
}

std::string RefusedServicePath(const TocCMDline& aCmd, const std::string& aDataFolder) {
  if (!aDataFolder.empty() && aDataFolder.front() == '/' && IsSystemFolder(NormalPath(aDataFolder)))
    return fmt::format(
        "the data folder {} (BaseData in OV8info.ini) is a system folder, not one made for "
        "the service: name a folder of its own there, such as {}/Orvanta",
        aDataFolder, NormalPath(aDataFolder) == "/" ? "" : NormalPath(aDataFolder));
  for (const char* name : {"O", "F"}) {
    const std::string value = aCmd.SwitchValue(name, "");
    const std::string file = ServiceFile(value, aDataFolder);
    if (file.empty() || !IsSystemFolder(FolderOf(file))) continue;
    const std::string folder = FolderOf(file);
    return fmt::format(
        "/{}:{} lies in the system folder {}, which is not the service's to write: name a "
        "file in a folder of the service's own, such as {}/{}/{} (INSTALL creates it)",
        name, value, folder, folder == "/" ? "/var/log" : folder, kServiceName,
        platform::LastComponent(file));
  }
  return {};
}

void InstallService(platform::ServiceManager& aServices, const TocCMDline& aCmd, TAppLog& aLog,
                    const std::string& aProgramPath, const std::string& aSettingsFile,
                    const std::string& aDataFolder) {
  ReportSystemErrors(aLog, [&] {
    platform::ServiceManager& services = aServices;
    const platform::ServiceDefinition service =
        EngineServiceDefinition(aCmd, aProgramPath, aSettingsFile, aDataFolder);
    // Refused before anything is touched where a service runs under its account without a
    // password (a systemd unit's User=): dropping it silently would hide a mistake.
    if (const std::string refused = RefusedServicePath(aCmd, aDataFolder); !refused.empty())
      throw platform::ESystemError("CreateService", refused);
    if (!service.Password.empty() && !services.TakesAccountPasswords())
      throw platform::ESystemError("CreateService",
                                   "this system's services run under their account without a "
                                   "password; leave out /P (/U alone sets the account)");
    auto connection = services.Connect(aCmd.SwitchValue("N", ""));
    aLog.Log(kLineLevel, fmt::format("Installing {}   ( {} )", kServiceName, kServiceDisplayName));
    connection->Install(service);
  });
}

void UninstallService(platform::ServiceManager& aServices, const TocCMDline& aCmd, TAppLog& aLog) {
  ReportSystemErrors(
      aLog, [&] { aServices.Connect(aCmd.SwitchValue("N", ""))->Uninstall(kServiceName); });
}

bool IsServiceAccount(platform::ServiceManager& aServices) {
  return aServices.IsStartedByServiceManager(kServiceName);
}

}  // namespace ov8
