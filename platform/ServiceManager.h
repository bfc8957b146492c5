#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ov8::platform {

// Current-state codes of a service, as the service controller shows them.
inline constexpr std::uint32_t kServiceNotInstalled = 0;  // or cannot be queried
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServiceContinuePending = 5;
inline constexpr std::uint32_t kServicePausePending = 6;
inline constexpr std::uint32_t kServicePaused = 7;

// One status query's answer.
struct ServiceStatusRecord {
  std::uint32_t CurrentState = kServiceNotInstalled;
  std::uint32_t CheckPoint = 0;  // raised by a service while a pending operation progresses
  std::uint32_t WaitHint = 0;    // milliseconds the pending operation is expected to take
};

// How installing hands one path to a service's account.
enum class HandOver {
  Folder,       // the folder itself, created when missing
  NewFolder,    // a folder created for the service when missing; one that exists stays as it is
  OwnFolder,    // a folder of the service's own: created for it, or the account's already
  File,         // the file, created empty when missing
  FileIfThere,  // the file, when there is one
};

struct AccountPath {
  std::string Path;  // absolute
  HandOver How = HandOver::Folder;
  bool operator==(const AccountPath&) const = default;
};

// What an installation registers.
struct ServiceDefinition {
  std::string Name;         // key name, e.g. "OV8_ZTWLAPIservice"
  std::string DisplayName;  // e.g. "ZanteloAPI"
  std::string CommandLine;  // the program and its arguments, started at boot, as one text
  std::string Account;      // account the service runs under; empty: the system account
  std::string Password;     // the account's password; empty for none
  // The program and its arguments one by one (the program first). When given, the service
  // manager starts exactly these, whatever characters they hold; CommandLine is then only
  // what a person reads.
  std::vector<std::string> Arguments{};
  // Folders and files the service writes (the first is its working folder); everything else
  // of the system it sees read-only. Being listed here changes no owner.
  std::vector<std::string> WritableFolders{};
  // With an Account, what installing makes the account's, parents first: each entry itself,
  // never what lies below a folder, and never through a link.
  std::vector<AccountPath> AccountPaths{};
  // Where the service's manual is, e.g. "man:OV8_Zantelo(8)".
  std::string Documentation{};
  // The service manager starts the service again after it crashed or ended with a failure
  // (not after a stop asked for), RestartDelaySeconds later.
  bool RestartOnFailure = false;
  int RestartDelaySeconds = 10;
};

// A connection to the service manager of one computer. Services are named by key name.
// Not safe for concurrent use from several threads.
class ServiceConnection {
 public:
  virtual ~ServiceConnection() = default;

  // Registers the service for automatic start. Raises ESystemError labelled "CreateService",
  // among others when the service exists already, or a password is given that this service
  // manager does not take.
  virtual void Install(const ServiceDefinition& aService) = 0;

  // Removes the registration; a running service keeps running. Raises ESystemError labelled
  // "OpenService" when it is not installed, "DeleteService" when it cannot be removed.
  virtual void Uninstall(const std::string& aName) = 0;

  // Whether the service is installed. False also when that cannot be found out.
  virtual bool IsInstalled(const std::string& aName) = 0;

  // The account of an installed service: empty for the system account. nullopt when the
  // service is not installed or cannot be read.
  virtual std::optional<std::string> Account(const std::string& aName) = 0;

  // The service's status; nullopt when it is not installed or cannot be queried.
  virtual std::optional<ServiceStatusRecord> QueryStatus(const std::string& aName) = 0;

  // Asks for a start; returns once the request is queued. False when it is refused.
  virtual bool Start(const std::string& aName) = 0;

  // Asks for a stop; returns once the request is queued. True also when the service is not
  // running; false when it is refused or the service is not installed.
  virtual bool Stop(const std::string& aName) = 0;
};

// The service manager. All methods are safe from several threads.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  // Connects to the service manager of aMachine (empty: this computer). Raises ESystemError
  // labelled "OpenSCManager" with the reason when it cannot be reached.
  virtual std::unique_ptr<ServiceConnection> Connect(const std::string& aMachine) = 0;

  // True when this process is the main process of the installed service aName, started by
  // this computer's service manager; false for every other process and on any failure.
  virtual bool IsStartedByServiceManager(const std::string& aName) = 0;

  // Whether a service's account may come with a password (the Windows service control
  // manager). False where a service runs under its account without one (systemd); Install
  // then refuses a password.
  virtual bool TakesAccountPasswords() const = 0;
};

}  // namespace ov8::platform
