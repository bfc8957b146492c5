#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ov8::platform {

// Facts about the process and its computer, and the process's environment.
// Unknown facts are empty (or 0), never raised. All methods are safe from several threads.
class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  // The environment variable, or nullopt when it is not set.
  virtual std::optional<std::string> GetEnv(const std::string& aName) = 0;

  // The effective user's login name; empty when the system does not give it.
  virtual std::string UserName() = 0;
  // Whether the process runs with full rights (effective uid 0).
  virtual bool IsElevated() = 0;
  // The effective user's home folder; empty when unknown.
  virtual std::string HomeFolder() = 0;

  // The host name; empty when unknown.
  virtual std::string HostName() = 0;
  // The machine architecture as the kernel names it ("x86_64", "aarch64").
  virtual std::string MachineArchitecture() = 0;
  // Processors online now; at least 1.
  virtual int OnlineProcessorCount() = 0;
  // The kernel release as reported ("6.1.0-18-amd64").
  virtual std::string KernelRelease() = 0;

  // The local IPv4 addresses in dotted form, in interface order, loopback left out unless it
  // is the only one. The environment variable OV8_LOCAL_IPV4 (comma list), when set and not
  // empty, replaces the list.
  virtual std::vector<std::string> LocalIPv4Addresses() = 0;

  // Full path of the running program's file.
  virtual std::string ProgramPath() = 0;
  // The process's current folder.
  virtual std::string CurrentFolder() = 0;
  // The process id.
  virtual int ProcessId() = 0;
};

// The folders the programs build their own folders under.
enum class SpecialFolder {
  ProgramFiles,     // OV8_PROGRAM_FILES, else /etc/opt
  CommonData,       // OV8_COMMON_DATA, else /var/opt, for every account
  UserRoamingData,  // $XDG_CONFIG_HOME, else ~/.config
  Documents,        // $XDG_DOCUMENTS_DIR, else ~/Documents
  Pictures,         // $XDG_PICTURES_DIR, else ~/Pictures
  Videos,           // $XDG_VIDEOS_DIR, else ~/Videos
  Music,            // $XDG_MUSIC_DIR, else ~/Music
};

// The folder's path without trailing "/", from aInfo's environment, rights and home folder.
// Empty when it cannot be found (no override and no home folder). Creates nothing.
std::string FindSpecialFolder(SystemInfo& aInfo, SpecialFolder aFolder);

// Splits OV8_LOCAL_IPV4's comma list: blanks around items and empty items are dropped.
std::vector<std::string> SplitAddressList(const std::string& aList);

}  // namespace ov8::platform
