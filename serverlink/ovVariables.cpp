/*
 * Settles the process-wide server paths and runs the shared start-up of the programs.
 * BuildServerPaths reads an optional redirection file in the program folder to move the base data
 * folder. It then lays out and creates the start-up folders and names the settings and log files.
 * ServerStartup keeps the result in gServerPaths and points the application log at it; ServerPaths
 * hands it out afterwards. StartProcess fixes the order of the start-up steps, and ClearKeyWarning
 * and RemoveOldLockFiles are standalone helpers over a URL text and the built paths.
 */
#include "serverlink/ovVariables.h"

#include <memory>

#include "Utility/ocCMDline.h"
#include "Utility/ocINI.h"
#include "Utility/ocLog.h"
#include "Utility/ocTextConv.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/SystemInfo.h"
#include "serverlink/ovComms.h"

namespace ov8 {
namespace {

// Null until ServerStartup runs. A second ServerStartup would replace the object that earlier
// ServerPaths references point at.
std::unique_ptr<TServerPaths> gServerPaths;

}  // namespace

std::string ReadRedirectedBaseData(platform::FileSystem& aFs, const std::string& aIniPath,
                                   const std::string& aDefault) {
  // An unreadable redirection file reads as empty and leaves the folder where it was.
  std::string folder = TINI(aIniPath, aFs).ReadString("Folders", "BaseData", "");
  // An empty key keeps aDefault. Otherwise trailing slashes are removed, but the size check keeps
  // a lone "/", so "/data/ov8//" becomes "/data/ov8".
  if (folder.empty()) return aDefault;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

TServerPaths BuildServerPaths(const TAppInfo& aInfo, platform::FileSystem& aFs) {
  TServerPaths p;
  p.ProgramFolder = aInfo.ProgramFolder;
  p.RedirectionFile = JoinPath(aInfo.ProgramFolder, "OV8info.ini");
  std::string base = aInfo.BaseDataFolder;
  // Only an existing file is read, so without one aInfo's base data folder stands.
  if (aFs.Exists(p.RedirectionFile)) base = ReadRedirectedBaseData(aFs, p.RedirectionFile, base);
  p.Folders = MakeFolderLayout(base);
  // The folders are made before any file path is derived from them, and failures go unreported.
  for (const std::string& folder : p.Folders.StartupFolders()) aFs.CreateDirectories(folder);
  p.AddinIniFile = JoinPath(p.Folders.Server, kAddinFileName);
  p.CommsIniFile = JoinPath(p.Folders.Config, "OV8comms.ini");
  p.LogFile = JoinPath(p.Folders.Log, aInfo.ProgramName + ".log");
  p.ProgramSettingsFile = aInfo.ProgramSettingsFile;
  return p;
}

std::string ClearKeyWarning(std::string_view aAPIurl) {
  const std::string_view url = TrimView(aAPIurl);
  constexpr std::string_view kClear = "http://";
  if (url.size() < kClear.size() || !SameText(url.substr(0, kClear.size()), kClear)) return {};
  return "The API key travels unencrypted to " + std::string(url) +
         ". To encrypt it, set APIurl=https://" + std::string(url.substr(kClear.size())) + " in " +
         kAddinFileName + ", section [" + kAddinSection + "].";
}

void CreateRunFolders(platform::FileSystem& aFs, const TFolderLayout& aFolders) {
  for (const std::string& folder : aFolders.RunFolders()) aFs.CreateDirectories(folder);
}

int RemoveOldLockFiles(platform::FileSystem& aFs, const TServerPaths& aPaths,
                       const std::vector<std::string>& aLogFiles) {
  std::vector<std::string> files{aPaths.RedirectionFile, aPaths.AddinIniFile, aPaths.CommsIniFile,
                                 aPaths.ProgramSettingsFile, aPaths.LogFile};
  files.insert(files.end(), aLogFiles.begin(), aLogFiles.end());
  int removed = 0;
  for (const std::string& file : files) {
    // Empty paths, such as an unset settings file, are skipped. Only the removals that the file
    // system reports are counted.
    if (!file.empty() && aFs.RemoveOldLockFile(file)) ++removed;
  }
  return removed;
}

void ServerStartup(platform::Env& aEnv) {
  gServerPaths = std::make_unique<TServerPaths>(BuildServerPaths(AppInfo(), aEnv.GetFileSystem()));
  // The file name is set before Open, so the log opens at the server's log path.
  AppLog().SetFileName(gServerPaths->LogFile);
  AppLog().Open();
}

const TServerPaths& ServerPaths() {
  if (!gServerPaths) throw EAssertionFailed("Error : start-up has not run");
  return *gServerPaths;
}

void StartProcess(int argc, const char* const* argv, bool aConsoleProgram, platform::Env& aEnv) {
  AppLog();  // the log exists, inactive, before anything else
  SetProcessArguments(aEnv.GetSystemInfo(), argc, argv);
  // The arguments come before the common start-up, which fills the AppInfo() that ServerStartup
  // reads. The server link starts last, once the paths exist.
  CommonStartup(aEnv, aConsoleProgram);
  ServerStartup(aEnv);
  ServerLinkStartup(aEnv);
}

}  // namespace ov8
