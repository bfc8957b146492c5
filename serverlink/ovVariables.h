#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Utility/ocSystemInfo.h"
#include "platform/Env.h"
#include "platform/FileSystem.h"

namespace ov8 {

// The engine service's key name. It also names the shared status block, and the section of
// the add-in settings file that the manager writes and the engine reads.
inline constexpr const char* kServiceName = "OV8_ZTWLAPIservice";
inline constexpr const char* kAddinSection = kServiceName;
// The add-in settings file's name, in the server folder.
inline constexpr const char* kAddinFileName = "OV8_Addin.ini";

// For an API address ("APIurl") that sends the key unencrypted (plain "http://", in any case
// of letters): a warning that says so and how to switch to https, which the engine logs and
// the manager shows under the key. Empty for any other address.
std::string ClearKeyWarning(std::string_view aAPIurl);

// Minutes between the engine's housekeeping ticks when the setting "Cycle" is missing.
inline constexpr int kDefaultCycleMinutes = 15;

// The library server's ports when nothing says otherwise.
inline constexpr std::uint16_t kDefaultDBport = 16000;
inline constexpr std::uint16_t kDefaultXMLport = 16001;
inline constexpr std::uint16_t kDefaultSVRport = 16002;

// The server side's folders and files, settled after the folder redirection. Read-only once
// built.
struct TServerPaths {
  std::string ProgramFolder;        // program files / PRODUCT / vMAJOR
  std::string RedirectionFile;      // ProgramFolder / OV8info.ini
  TFolderLayout Folders;            // under the base data folder after redirection
  std::string AddinIniFile;         // Folders.Server / OV8_Addin.ini
  std::string CommsIniFile;         // Folders.Config / OV8comms.ini
  std::string LogFile;              // Folders.Log / <program name>.log
  std::string ProgramSettingsFile;  // under the default base data folder, never redirected
};

// The base data folder named by a redirection file: key "BaseData" of section "Folders",
// without trailing "/". aDefault when the file is missing, unreadable, or has no such key.
// Reads only; writes nothing back.
std::string ReadRedirectedBaseData(platform::FileSystem& aFs, const std::string& aIniPath,
                                   const std::string& aDefault);

// Applies the redirection to aInfo's layout, creates the start-up folders (base data folder
// first; failures are not reported) and builds the file paths.
TServerPaths BuildServerPaths(const TAppInfo& aInfo, platform::FileSystem& aFs);

// Creates the folders that the engine's run routine needs (server, mail, fax, master copy
// with its five subfolders, web). Failures are not reported.
void CreateRunFolders(platform::FileSystem& aFs, const TFolderLayout& aFolders);

// Removes the "<file>.lock" files that older builds kept beside the settings files and the
// logs in aLogFiles (the locks live in a private folder of their own). Plain files only,
// never through a link. The number removed.
int RemoveOldLockFiles(platform::FileSystem& aFs, const TServerPaths& aPaths,
                       const std::vector<std::string>& aLogFiles);

// The server-side start-up of the process: builds ServerPaths() from AppInfo() (the folders
// made through aEnv's files), then sets the application log's file to ServerPaths().LogFile
// and opens it.
void ServerStartup(platform::Env& aEnv);

// The process-wide paths; before ServerStartup raises EAssertionFailed.
const TServerPaths& ServerPaths();

// The shared start-up of both programs, in order: the process's arguments (for AppCMDline()),
// the common start-up (AppInfo(), AppState()), ServerStartup(), then the shared server record
// and client (ServerLinkStartup), all on aEnv, the process's Env. aConsoleProgram: the engine
// is a console program, the manager is not. Call once at the top of main.
void StartProcess(int argc, const char* const* argv, bool aConsoleProgram, platform::Env& aEnv);

}  // namespace ov8
