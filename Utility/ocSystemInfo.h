#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Utility/ocVersionInfo.h"
#include "platform/FileSystem.h"
#include "platform/PathText.h"
#include "platform/SystemInfo.h"

namespace ov8 {

enum TAppMode { amUnKnown = 0, amWinGUI = 1, amWinService = 2, amWinConsole = 3 };
enum TUserMode { umUser = 0, umAdministrator = 1 };

// The application state codes; TAppState::TextOf gives their texts.
enum TAppStateCode : std::uint16_t {
  asUnknown = 1,
  asStarting = 2,
  asInitialising = 3,
  asConnecting = 4,
  asLoading = 5,
  asBackingUp = 6,
  asRestoring = 7,
  asReady = 8,
  asWorking = 9,
  asSearching = 10,
  asAborting = 11,
  asClosing = 12,
  asShutdown = 13,
};

// The process's state: a stack of state codes, the run mode and the user's rights.
// All members are safe from several threads.
class TAppState final {
 public:
  // The run mode is amWinService when aUserName is "SYSTEM" or "LocalSystem" (ignoring case),
  // else amWinConsole for a console program and amWinGUI for a desktop one. The user mode is
  // umAdministrator when aElevated. The stack starts empty.
  TAppState(const std::string& aUserName, bool aElevated, bool aConsoleProgram);
  TAppState(const TAppState&) = delete;
  TAppState& operator=(const TAppState&) = delete;

  void Enter(std::uint16_t aAS);
  // Pops and returns the top code; asUnknown (and no change) on an empty stack.
  std::uint16_t Leave();
  // The top code; asUnknown on an empty stack.
  std::uint16_t State() const;
  bool Ready() const { return State() == asReady; }
  bool Aborting() const { return State() == asAborting; }
  // The text of State(): "Ready", "Working" ... "Unknown".
  std::string Text() const;
  void Clear();

  TAppMode AppMode() const { return zAM.load(); }
  void SetAppMode(TAppMode aMode) { zAM.store(aMode); }
  TUserMode UserMode() const { return zUM.load(); }
  void SetUserMode(TUserMode aMode) { zUM.store(aMode); }

  // The text of any state code.
  static std::string TextOf(std::uint16_t aCode);

 private:
  mutable std::mutex zLock;
  std::vector<std::uint16_t> zS;
  std::atomic<TAppMode> zAM{amUnKnown};
  std::atomic<TUserMode> zUM{umUser};
};

// The folders under a base data folder (all full paths, "/"-joined).
struct TFolderLayout {
  std::string BaseData;
  std::string Temp, Log, Config;
  std::string Client, ClientHelp, ClientTools, ClientBackup;
  std::string GMDico, GENREico, Sound;
  std::string Server, ServerData, ServerEmail, ServerFax;
  std::string Master, MasterBackup, MasterClient, MasterReports, MasterHelp, MasterTools;
  std::string WWW, WWWimg;

  // The folders created at start-up, parents first.
  std::vector<std::string> StartupFolders() const;
  // The folders the engine's run routine creates, parents first.
  std::vector<std::string> RunFolders() const;
};

TFolderLayout MakeFolderLayout(const std::string& aBaseData);

// What the common start-up finds out about the program, its folders and its computer.
// Read-only once built.
struct TAppInfo {
  // The running program.
  std::string ProgramPath;      // "/opt/x/bin/OV8_Zantelo"
  std::string ProgramDir;       // "/opt/x/bin"
  std::string ProgramFileName;  // "OV8_Zantelo"
  std::string ProgramName;      // file name without extension
  std::string Product;          // from the version information
  std::uint16_t Major = 1;

  // System folders (trailing "/" removed; empty when not found).
  std::string ProgramFilesFolder, CommonDataFolder, UserRoamingFolder;
  std::string DocumentsFolder, PicturesFolder, VideosFolder, MusicFolder;

  std::string ProgramFolder;        // program files / PRODUCT / vMAJOR; holds OV8info.ini
  std::string BaseDataFolder;       // common data / PRODUCT / vMAJOR (before any redirection)
  std::string UserDataFolder;       // user roaming data / PRODUCT / vMAJOR
  TFolderLayout Folders;            // the first layout, under BaseDataFolder
  std::string ProgramSettingsFile;  // Folders.Config / ProgramName.ini

  // Computer facts.
  std::string ComputerName;  // "Windows PC" when unknown
  std::string UserName;      // "Unknown" when unknown
  bool Elevated = false;
  std::string Processor;       // "x64 (AMD or Intel) - 2 CPUs"
  std::string WindowsVersion;  // kernel release numbers, "6.1.0"
  std::vector<std::string> LocalIPv4;
  std::string LocalIPv4List;  // joined with ","
};

// "x64 (AMD or Intel) - 8 CPUs" from a machine architecture and a processor count.
std::string ProcessorText(const std::string& aMachine, int aCount);
// The leading numbers of a kernel release: "6.1.0-18-amd64" gives "6.1.0".
std::string KernelVersionText(const std::string& aRelease);
// Path helpers, from platform/PathText.h.
using platform::JoinPath;
using platform::NameWithoutExtension;

// Builds the common start-up's values from the given facts. Creates the user's roaming data
// folder; raises EOV8Error "Unable to create directory" when that folder is not known.
TAppInfo BuildAppInfo(platform::SystemInfo& aInfo, platform::FileSystem& aFs,
                      const TVersionInfo& aVersion);

// The common start-up of the process: reads the program's version information
// (LoadAppVersionInfo), builds the process's TAppInfo from aEnv and TAppState in state 8.
// aConsoleProgram: the program is a console program. Call once, on the main thread, before
// AppInfo() or AppState().
void CommonStartup(platform::Env& aEnv, bool aConsoleProgram);

// The process-wide values. Calling them before CommonStartup raises EAssertionFailed.
const TAppInfo& AppInfo();
TAppState& AppState();
// Whether CommonStartup has run.
bool HasAppState();

}  // namespace ov8
