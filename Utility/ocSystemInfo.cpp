/*
 * Holds the process-wide application record and activity state that CommonStartup builds and
 * publishes once, and that AppInfo and AppState hand out afterwards. BuildAppInfo derives every
 * path from the platform's special folders plus a product and major-version folder, then lays out
 * the data folders under the base data folder through MakeFolderLayout. TAppState fixes user and
 * run mode at construction and keeps a locked stack of activity codes whose top is the current
 * state. CommonStartup must run before AppInfo or AppState, which raise until then; HasAppState
 * asks without raising.
 */
#include "Utility/ocSystemInfo.h"

#include <fmt/format.h>

#include <memory>

#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/PathText.h"
#include "platform/Text.h"

namespace ov8 {
namespace {

// Empty until CommonStartup sets them; the accessors and HasAppState test exactly that.
std::unique_ptr<TAppInfo> gAppInfo;
std::unique_ptr<TAppState> gAppState;

}  // namespace

TAppState::TAppState(const std::string& aUserName, bool aElevated, bool aConsoleProgram) {
  zUM = aElevated ? umAdministrator : umUser;
  // The system's own account runs services. On Linux that account is root, but a root shell
  // is never service mode; the engine's entry decides service mode from how it was started.
  std::string user = platform::UpperCaseASCII(aUserName);
  // Compared after upper-casing, so "LocalSystem" or "system" also selects service mode; every
  // other account gets console or GUI mode from aConsoleProgram.
  if (user == "SYSTEM" || user == "LOCALSYSTEM") {
    zAM = amWinService;
  } else {
    zAM = aConsoleProgram ? amWinConsole : amWinGUI;
  }
}

// Enter and Leave form a stack: State is the most recent code not yet left, so nested work gets
// the outer state back when it leaves.
void TAppState::Enter(std::uint16_t aAS) {
  std::lock_guard guard(zLock);
  zS.push_back(aAS);
}

std::uint16_t TAppState::Leave() {
  std::lock_guard guard(zLock);
  // Leave on an empty stack pops nothing and gives asUnknown instead of failing.
  if (zS.empty()) return asUnknown;
  std::uint16_t top = zS.back();
  zS.pop_back();
  return top;
}

std::uint16_t TAppState::State() const {
  std::lock_guard guard(zLock);
  return zS.empty() ? std::uint16_t{asUnknown} : zS.back();
}

std::string TAppState::Text() const { return TextOf(State()); }

void TAppState::Clear() {
  std::lock_guard guard(zLock);
  zS.clear();
}

std::string TAppState::TextOf(std::uint16_t aCode) {
  static const char* const kTexts[] = {"Starting",   "Initialising", "Connecting", "Loading",
                                       "Backing Up", "Restoring",    "Ready",      "Working",
                                       "Searching",  "Aborting",     "Closing",    "Shutdown"};
  // The table is indexed by the code's distance from asStarting, e.g. asStarting + 6 gives
  // "Ready"; it must keep one text per code from asStarting to asShutdown, in their order. Codes
  // outside that range give "Unknown".
  if (aCode >= asStarting && aCode <= asShutdown) return kTexts[aCode - asStarting];
  return "Unknown";
}

// In each list a folder comes before any folder beneath it, e.g. Client before Client/Help and
// Server/WWW before its img.
std::vector<std::string> TFolderLayout::StartupFolders() const {
  return {BaseData,     Temp,   Log,      Config, Client, ClientHelp, ClientTools,
          ClientBackup, GMDico, GENREico, Sound,  Server, WWW,        WWWimg};
}

std::vector<std::string> TFolderLayout::RunFolders() const {
  return {Server,       ServerEmail,   ServerFax,  Master,      MasterBackup,
          MasterClient, MasterReports, MasterHelp, MasterTools, WWW};
}

TFolderLayout MakeFolderLayout(const std::string& aBaseData) {
  TFolderLayout f;
  f.BaseData = aBaseData;
  // Each folder is a fixed relative path joined under aBaseData, e.g. "Server/Master/Backup".
  auto under = [&](const std::string& aPath) { return JoinPath(aBaseData, aPath); };
  f.Temp = under("Temp");
  f.Log = under("Log");
  f.Config = under("Config");
  f.Client = under("Client");
  f.ClientHelp = under("Client/Help");
  f.ClientTools = under("Client/Tools");
  f.ClientBackup = under("Client/Backup");
  f.GMDico = under("GMDico");
  f.GENREico = under("GENREico");
  f.Sound = under("Sound");
  f.Server = under("Server");
  f.ServerData = under("Server/Data");
  f.ServerEmail = under("Server/Email");
  f.ServerFax = under("Server/Fax");
  f.Master = under("Server/Master");
  f.MasterBackup = under("Server/Master/Backup");
  f.MasterClient = under("Server/Master/Client");
  f.MasterReports = under("Server/Master/Reports");
  f.MasterHelp = under("Server/Master/Help");
  f.MasterTools = under("Server/Master/Tools");
  f.WWW = under("Server/WWW");
  f.WWWimg = under("Server/WWW/img");
  return f;
}

std::string ProcessorText(const std::string& aMachine, int aCount) {
  std::string name;
  if (aMachine == "x86_64" || aMachine == "amd64") {
    name = "x64 (AMD or Intel)";
  } else if (aMachine == "aarch64" || aMachine == "arm64" || aMachine.rfind("arm", 0) == 0) {
    name = "ARM";
  } else if (aMachine.size() == 4 && aMachine[0] == 'i' && aMachine.substr(2) == "86" &&
             aMachine[1] >= '3' && aMachine[1] <= '6') {
    name = "x86";
  } else if (aMachine == "ia64") {
    name = "Intel Itanium-based";
  } else if (aMachine.empty()) {
    name = "unkonwn";
  } else {
    name = "Could NOT identify CPU";
  }
  // The count is printed as given, e.g. "x86 - 4 CPUs".
  return fmt::format("{} - {} CPUs", name, aCount);
}

// Keeps at most three leading numeric fields and pads to three with 0: "6.8.0-45-generic" gives
// "6.8.0", "5.15" gives "5.15.0". Parsing stops at the first other character or empty field; a
// text not starting with a digit gives "".
std::string KernelVersionText(const std::string& aRelease) {
  std::vector<std::string> numbers;
  std::string current;
  for (char c : aRelease) {
    if (c >= '0' && c <= '9') {
      current += c;
    } else if (c == '.' && !current.empty() && numbers.size() < 2) {
      numbers.push_back(current);
      current.clear();
    } else {
      break;
    }
  }
  if (!current.empty()) numbers.push_back(current);
  while (!numbers.empty() && numbers.size() < 3) numbers.push_back("0");
  return fmt::format("{}", fmt::join(numbers, "."));
}

TAppInfo BuildAppInfo(platform::SystemInfo& aInfo, platform::FileSystem& aFs,
                      const TVersionInfo& aVersion) {
  using platform::SpecialFolder;
  TAppInfo a;
  a.ProgramPath = aInfo.ProgramPath();
  a.ProgramDir = platform::ParentFolder(a.ProgramPath);
  a.ProgramFileName = platform::LastComponent(a.ProgramPath);
  a.ProgramName = NameWithoutExtension(a.ProgramFileName);

  a.UserRoamingFolder = platform::FindSpecialFolder(aInfo, SpecialFolder::UserRoamingData);
  // Only a missing roaming folder raises; the other special folders are taken as found.
  if (a.UserRoamingFolder.empty()) throw EOV8Error("Unable to create directory");
  // A folder that cannot be made is not reported: writes into it fail where they happen.
  aFs.CreateDirectories(a.UserRoamingFolder);
  a.ProgramFilesFolder = platform::FindSpecialFolder(aInfo, SpecialFolder::ProgramFiles);
  a.CommonDataFolder = platform::FindSpecialFolder(aInfo, SpecialFolder::CommonData);
  a.DocumentsFolder = platform::FindSpecialFolder(aInfo, SpecialFolder::Documents);
  a.PicturesFolder = platform::FindSpecialFolder(aInfo, SpecialFolder::Pictures);
  a.VideosFolder = platform::FindSpecialFolder(aInfo, SpecialFolder::Videos);
  a.MusicFolder = platform::FindSpecialFolder(aInfo, SpecialFolder::Music);

  a.Product = aVersion.Product();
  a.Major = aVersion.Major();
  // One folder per product and major version, e.g. Product/v8, under program files, common data
  // and roaming data alike.
  const std::string own = JoinPath(a.Product, fmt::format("v{}", a.Major));
  a.ProgramFolder = JoinPath(a.ProgramFilesFolder, own);
  a.BaseDataFolder = JoinPath(a.CommonDataFolder, own);
  a.UserDataFolder = JoinPath(a.UserRoamingFolder, own);

  a.ComputerName = aInfo.HostName();
  // Empty host and user names get fixed texts so later messages never show a blank name.
  if (a.ComputerName.empty()) a.ComputerName = "Windows PC";
  a.UserName = aInfo.UserName();
  if (a.UserName.empty()) a.UserName = "Unknown";
  a.Elevated = aInfo.IsElevated();

  a.Folders = MakeFolderLayout(a.BaseDataFolder);
  // The settings file is the program's file name without its extension plus ".ini", in the Config
  // folder.
  a.ProgramSettingsFile = JoinPath(a.Folders.Config, a.ProgramName + ".ini");

  a.WindowsVersion = KernelVersionText(aInfo.KernelRelease());
  a.Processor = ProcessorText(aInfo.MachineArchitecture(), aInfo.OnlineProcessorCount());
  a.LocalIPv4 = aInfo.LocalIPv4Addresses();
  // Addresses are joined with "," and no blanks; no address gives "".
  a.LocalIPv4List = fmt::format("{}", fmt::join(a.LocalIPv4, ","));
  return a;
}

void CommonStartup(platform::Env& aEnv, bool aConsoleProgram) {
  LoadAppVersionInfo(aEnv);
  // Both records are built before either is published, so an exception from version loading or
  // BuildAppInfo leaves the previous globals, or none, in place.
  auto info = std::make_unique<TAppInfo>(
      BuildAppInfo(aEnv.GetSystemInfo(), aEnv.GetFileSystem(), AppVersionInfo()));
  auto state = std::make_unique<TAppState>(info->UserName, info->Elevated, aConsoleProgram);
  state->Enter(asReady);
  gAppInfo = std::move(info);
  gAppState = std::move(state);
}

const TAppInfo& AppInfo() {
  // Raises until CommonStartup has run; callers that may come earlier check HasAppState first.
  if (!gAppInfo) throw EAssertionFailed("Error : start-up has not run");
  return *gAppInfo;
}

TAppState& AppState() {
  if (!gAppState) throw EAssertionFailed("Error : start-up has not run");
  return *gAppState;
}

bool HasAppState() { return gAppState != nullptr; }

}  // namespace ov8
