#include "serverlink/ovVariables.h"

#include <memory>

#include "Utility/ocCMDline.h"
#include "Utility/ocLog.h"
#include "Utility/ocStrUtils.h"
#include "platform/Error.h"
#include "platform/SystemInfo.h"
#include "serverlink/ovComms.h"

namespace ov8 {
namespace {

std::unique_ptr<TServerPaths> gServerPaths;

// A plain INI lookup: the first key of that name in the first section of that name. Only
// this one value is needed before the settings units are running.
std::optional<std::string> IniValue(const std::string& aContent, const std::string& aSection,
                                    const std::string& aKey) {
  bool inSection = false;
  std::size_t at = 0;
  while (at < aContent.size()) {
    std::size_t end = aContent.find('\n', at);
    if (end == std::string::npos) end = aContent.size();
    std::string line = TrimBlanks(aContent.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      auto close = line.find(']');
      inSection = close != std::string::npos && SameTextAZ(line.substr(1, close - 1), aSection);
      continue;
    }
    auto equals = line.find('=');
    if (inSection && equals != std::string::npos &&
        SameTextAZ(TrimBlanks(line.substr(0, equals)), aKey)) {
      return TrimBlanks(line.substr(equals + 1));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string ReadRedirectedBaseData(platform::FileSystem& aFs, const std::string& aIniPath,
                                   const std::string& aDefault) {
  std::optional<std::string> content;
  try {
    content = aFs.ReadFile(aIniPath);
  } catch (const EOV8Error&) {
    return aDefault;  // an unreadable redirection file leaves the folder where it was
  }
  if (!content) return aDefault;
  auto value = IniValue(*content, "Folders", "BaseData");
  if (!value || value->empty()) return aDefault;
  std::string folder = *value;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

TServerPaths BuildServerPaths(const TAppInfo& aInfo, platform::FileSystem& aFs) {
  TServerPaths p;
  p.ProgramFolder = aInfo.ProgramFolder;
  p.RedirectionFile = JoinPath(aInfo.ProgramFolder, "OV8info.ini");
  std::string base = aInfo.BaseDataFolder;
  if (aFs.Exists(p.RedirectionFile)) base = ReadRedirectedBaseData(aFs, p.RedirectionFile, base);
  p.Folders = MakeFolderLayout(base);
  for (const std::string& folder : p.Folders.StartupFolders()) aFs.CreateDirectories(folder);
  p.AddinIniFile = JoinPath(p.Folders.Server, "OV8_Addin.ini");
  p.CommsIniFile = JoinPath(p.Folders.Config, "OV8comms.ini");
  p.LogFile = JoinPath(p.Folders.Log, aInfo.ProgramName + ".log");
  p.ProgramSettingsFile = aInfo.ProgramSettingsFile;
  return p;
}

void CreateRunFolders(platform::FileSystem& aFs, const TFolderLayout& aFolders) {
  for (const std::string& folder : aFolders.RunFolders()) aFs.CreateDirectories(folder);
}

void ServerStartup() {
  gServerPaths =
      std::make_unique<TServerPaths>(BuildServerPaths(AppInfo(), platform::DefaultFileSystem()));
  AppLog().SetFileName(gServerPaths->LogFile);
  AppLog().Open();
}

const TServerPaths& ServerPaths() {
  if (!gServerPaths) throw EAssertionFailed("Error : start-up has not run");
  return *gServerPaths;
}

void StartProcess(int argc, const char* const* argv, bool aConsoleProgram) {
  AppLog();  // the log exists, inactive, before anything else
  SetProcessArguments(argc, argv);
  CommonStartup(aConsoleProgram);
  ServerStartup();
  ServerLinkStartup();
}

}  // namespace ov8
