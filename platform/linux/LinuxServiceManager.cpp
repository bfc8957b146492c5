// The service manager is systemd, reached over D-Bus with sd-bus. Nothing here parses the
// output of systemctl.
#include "platform/linux/LinuxServiceManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/SystemError.h"
#include "platform/linux/LinuxError.h"
#include "platform/linux/LinuxSupport.h"

namespace ov8::platform {

namespace {

using linux_support::UniqueFd;

// systemd's bus name, its manager object and the interfaces used here. Unit and job objects are
// reached at the paths that LoadUnit and a unit's Job property return.
constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
constexpr const char* kServiceInterface = "org.freedesktop.systemd1.Service";
constexpr const char* kJobInterface = "org.freedesktop.systemd1.Job";

// Every call to systemd is bounded; a daemon reload of a large system stays well inside.
constexpr std::uint64_t kCallTimeoutUsec = 10'000'000;
// How often the controller should look again while a job is pending.
constexpr std::uint32_t kPendingWaitHintMs = 100;

constexpr const char* kServiceExists = "The specified service already exists.";
constexpr const char* kServiceMissing =
    "The specified service does not exist as an installed service.";

std::string UnitName(const std::string& aName) { return aName + ".service"; }

// sd-bus objects released at the end of a scope.
struct BusError final {
  // SD_BUS_ERROR_NULL marks the error as unset, so the destructor's sd_bus_error_free has nothing
  // to release when no call filled it.
  sd_bus_error Value = SD_BUS_ERROR_NULL;
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&Value); }
  // The bus's message, or the description of the negative return code.
  std::string Describe(int aResult) const {
    // sd-bus calls return a negative errno code, so -aResult names the error: a result of -EACCES
    // gives the text for EACCES when the bus sent no message.
    if (sd_bus_error_is_set(&Value) && Value.message != nullptr) return Value.message;
    return SystemErrorText(-aResult);
  }
};

struct BusMessage final {
  sd_bus_message* Value = nullptr;
  BusMessage() = default;
  BusMessage(const BusMessage&) = delete;
  BusMessage& operator=(const BusMessage&) = delete;
  ~BusMessage() { sd_bus_message_unref(Value); }
};

struct BusBuffer final {
  char* Value = nullptr;
  BusBuffer() = default;
  BusBuffer(const BusBuffer&) = delete;
  BusBuffer& operator=(const BusBuffer&) = delete;
  // The string that sd_bus_get_property_string allocates is released with free, and free does
  // nothing on null.
  ~BusBuffer() { std::free(Value); }
};

// Raises what a failed systemd call means for aLabel.
[[noreturn]] void ThrowBus(const std::string& aLabel, const BusError& aError, int aResult) {
  throw ESystemError(aLabel, aError.Describe(aResult));
}

// These four states are the only ones that give QueryStatus a nonzero wait hint.
bool IsPending(std::uint32_t aState) {
  return aState == kServiceStartPending || aState == kServiceStopPending ||
         aState == kServiceContinuePending || aState == kServicePausePending;
}

class SystemdConnection final : public ServiceConnection {
 public:
  // Takes ownership of aBus, which the destructor flushes and closes. Copying is deleted so that
  // this happens only once.
  SystemdConnection(sd_bus* aBus, bool aRemote, std::string aUnitDirectory)
      : zBus(aBus), zRemote(aRemote), zUnitDirectory(std::move(aUnitDirectory)) {}
  SystemdConnection(const SystemdConnection&) = delete;
  SystemdConnection& operator=(const SystemdConnection&) = delete;
  ~SystemdConnection() override { sd_bus_flush_close_unref(zBus); }

  void Install(const ServiceDefinition& aService) override {
    // The unit text is built first, so a definition that cannot become a unit raises before
    // anything changes on disk or on the bus.
    const std::string text = UnitFileText(aService);
    if (zRemote)
      throw ESystemError("CreateService",
                         "a unit file cannot be written on another computer; install there");
    // This only answers when INSTALL's own file is absent and systemd still loaded the unit from a
    // file, so a package's unit is never shadowed by a second one.
    if (auto other = UnitFileElsewhere(aService.Name))
      throw ESystemError(
          "CreateService",
          "the service is installed already, by a package (" + *other +
              "), so no second unit is written; run it with \"systemctl enable --now " +
              aService.Name + "\", or remove that package before installing this program");
    if (IsInstalled(aService.Name)) throw ESystemError("CreateService", kServiceExists);
    // The paths are handed over before the unit file exists, so a path that cannot be handed over
    // leaves no unit behind.
    if (!aService.Account.empty()) GiveToAccount(aService.Account, aService.AccountPaths);
    const std::string path = UnitPath(aService.Name);
    {
      std::error_code ignored;
      // Errors are ignored here: a folder that cannot be made shows up as the open below failing.
      std::filesystem::create_directories(zUnitDirectory, ignored);
      // O_EXCL and O_NOFOLLOW refuse a file or link already at the path. EEXIST is reported as an
      // existing service, which covers another install coming between IsInstalled and this open.
      UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
      if (!fd.Valid()) {
        if (errno == EEXIST) throw ESystemError("CreateService", kServiceExists);
        ThrowSystemError("CreateService", "", errno);
      }
      // fchmod sets 0644 whatever the umask did to open's mode. A short write counts as a failure,
      // and fsync makes the text durable before systemd reads it.
      if (::fchmod(fd.Get(), 0644) != 0 ||
          ::write(fd.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
          ::fsync(fd.Get()) != 0) {
        // errno is saved before unlink, which may overwrite it.
        int error = errno;
        ::unlink(path.c_str());
        ThrowSystemError("CreateService", "", error);
      }
    }
    try {
      // systemd must reread the unit folder before EnableUnitFiles can find the new file.
      Reload("CreateService");
      BusError error;
      BusMessage reply;
      const char* unit = nullptr;
      std::string name = UnitName(aService.Name);
      unit = name.c_str();
      int result =
          sd_bus_call_method(zBus, kDestination, kManagerPath, kManagerInterface, "EnableUnitFiles",
                             &error.Value, &reply.Value, "asbb", 1, unit, 0, 0);
      if (result < 0) ThrowBus("CreateService", error, result);
    } catch (...) {
      // Leave no half registration behind.
      ::unlink(path.c_str());
      // A failure of this cleanup reload is swallowed, so the error that caused the cleanup is the
      // one rethrown.
      try {
        Reload("CreateService");
      } catch (const ESystemError&) {
      }
      throw;
    }
  }

  void Uninstall(const std::string& aName) override {
    const std::string path = UnitPath(aName);
    // On a remote machine nothing can be removed; a missing service is still reported as missing,
    // the same as it is locally.
    if (zRemote) {
      if (!IsInstalled(aName)) throw ESystemError("OpenService", kServiceMissing);
      throw ESystemError("DeleteService",
                         "a unit file cannot be removed on another computer; uninstall there");
    }
    struct stat st {};
    // lstat checks INSTALL's own file, and a link there counts too. When it is absent, the unit is
    // either a package's or not there at all.
    if (::lstat(path.c_str(), &st) != 0) {
      if (auto other = UnitFileElsewhere(aName))
        throw ESystemError("DeleteService",
                           "the service was installed by a package (" + *other +
                               "), not by INSTALL; remove that package, or stop it from "
                               "starting with \"systemctl disable --now " +
                               aName + "\"");
      throw ESystemError("OpenService", kServiceMissing);
    }
    BusError error;
    BusMessage reply;
    std::string name = UnitName(aName);
    // The enablement links go before the file does, and systemd rereads the folder after the file
    // is gone.
    int result =
        sd_bus_call_method(zBus, kDestination, kManagerPath, kManagerInterface, "DisableUnitFiles",
                           &error.Value, &reply.Value, "asb", 1, name.c_str(), 0);
    if (result < 0) ThrowBus("DeleteService", error, result);
    if (::unlink(path.c_str()) != 0) ThrowSystemError("DeleteService", "", errno);
    Reload("DeleteService");
  }

  // Any unit file systemd knows counts, a package's included; any failed call, a bus error
  // included, reads as not installed.
  bool IsInstalled(const std::string& aName) override {
    BusError error;
    BusMessage reply;
    std::string name = UnitName(aName);
    int result =
        sd_bus_call_method(zBus, kDestination, kManagerPath, kManagerInterface, "GetUnitFileState",
                           &error.Value, &reply.Value, "s", name.c_str());
    return result >= 0;
  }

  std::optional<std::string> Account(const std::string& aName) override {
    if (!IsInstalled(aName)) return std::nullopt;
    auto path = LoadUnit(aName);
    if (!path) return std::nullopt;
    // The User setting as systemd reports it for the unit's service.
    return Property(*path, kServiceInterface, "User");
  }

  std::optional<ServiceStatusRecord> QueryStatus(const std::string& aName) override {
    auto path = LoadUnit(aName);
    if (!path) return std::nullopt;
    auto loadState = Property(*path, kUnitInterface, "LoadState");
    auto activeState = Property(*path, kUnitInterface, "ActiveState");
    if (!loadState || !activeState) return std::nullopt;
    ServiceStatusRecord status;
    // For example, LoadState "loaded", ActiveState "inactive" and a pending "start" job give
    // kServiceStartPending, so WaitHint becomes 100 ms.
    status.CurrentState = ServiceStateOfUnit(*loadState, *activeState, PendingJobType(*path));
    if (status.CurrentState == kServiceNotInstalled) return std::nullopt;
    status.WaitHint = IsPending(status.CurrentState) ? kPendingWaitHintMs : 0;
    return status;
  }

  // The result says only whether systemd queued the job ("replace" supersedes a conflicting
  // pending one), not whether the unit came up.
  bool Start(const std::string& aName) override { return Job("StartUnit", aName); }

  // A unit without a file that is not running gives false here instead of having a stop job queued
  // for it.
  bool Stop(const std::string& aName) override { return IsLoaded(aName) && Job("StopUnit", aName); }

  // The unit's main process id as systemd knows it; 0 when it has none.
  std::uint32_t MainProcess(const std::string& aName) {
    auto path = LoadUnit(aName);
    if (!path) return 0;
    BusError error;
    std::uint32_t pid = 0;
    // Any bus failure reads as no main process, so callers only compare the value.
    if (sd_bus_get_property_trivial(zBus, kDestination, path->c_str(), kServiceInterface, "MainPID",
                                    &error.Value, 'u', &pid) < 0)
      return 0;
    return pid;
  }

 private:
  std::string UnitPath(const std::string& aName) const {
    return zUnitDirectory + "/" + UnitName(aName);
  }

  // systemd's daemon reload, which rereads every unit file. It is bounded by the call timeout set
  // in OpenBus.
  void Reload(const char* aLabel) {
    BusError error;
    BusMessage reply;
    int result = sd_bus_call_method(zBus, kDestination, kManagerPath, kManagerInterface, "Reload",
                                    &error.Value, &reply.Value, "");
    if (result < 0) ThrowBus(aLabel, error, result);
  }

  bool Job(const char* aMethod, const std::string& aName) {
    BusError error;
    BusMessage reply;
    std::string name = UnitName(aName);
    return sd_bus_call_method(zBus, kDestination, kManagerPath, kManagerInterface, aMethod,
                              &error.Value, &reply.Value, "ss", name.c_str(), "replace") >= 0;
  }

  // The unit's object path; systemd loads the unit from disk when it is not loaded.
  std::optional<std::string> LoadUnit(const std::string& aName) {
    BusError error;
    BusMessage reply;
    std::string name = UnitName(aName);
    if (sd_bus_call_method(zBus, kDestination, kManagerPath, kManagerInterface, "LoadUnit",
                           &error.Value, &reply.Value, "s", name.c_str()) < 0)
      return std::nullopt;
    const char* path = nullptr;
    if (sd_bus_message_read(reply.Value, "o", &path) < 0 || path == nullptr) return std::nullopt;
    return std::string(path);
  }

  bool IsLoaded(const std::string& aName) {
    auto path = LoadUnit(aName);
    if (!path) return false;
    auto loadState = Property(*path, kUnitInterface, "LoadState");
    auto activeState = Property(*path, kUnitInterface, "ActiveState");
    // No job type is passed, so only a unit without a file that is also inactive counts as not
    // loaded.
    return loadState && activeState &&
           ServiceStateOfUnit(*loadState, *activeState, "") != kServiceNotInstalled;
  }

  std::optional<std::string> Property(const std::string& aPath, const char* aInterface,
                                      const char* aMember) {
    BusError error;
    BusBuffer value;
    if (sd_bus_get_property_string(zBus, kDestination, aPath.c_str(), aInterface, aMember,
                                   &error.Value, &value.Value) < 0)
      return std::nullopt;
    // A null value from the bus becomes an empty string rather than nullopt.
    return std::string(value.Value != nullptr ? value.Value : "");
  }

  // The file systemd loaded the service's unit from when that is not the file INSTALL writes
  // (a package's unit); nullopt when there is none or it is INSTALL's own.
  std::optional<std::string> UnitFileElsewhere(const std::string& aName) {
    struct stat st {};
    if (::lstat(UnitPath(aName).c_str(), &st) == 0) return std::nullopt;
    auto path = LoadUnit(aName);
    if (!path) return std::nullopt;
    auto fragment = Property(*path, kUnitInterface, "FragmentPath");
    if (!fragment || fragment->empty()) return std::nullopt;
    return fragment;
  }

  // The type of the unit's pending job ("start", "stop", ...), empty when there is none.
  std::string PendingJobType(const std::string& aUnitPath) {
    BusError error;
    BusMessage reply;
    if (sd_bus_get_property(zBus, kDestination, aUnitPath.c_str(), kUnitInterface, "Job",
                            &error.Value, &reply.Value, "(uo)") < 0)
      return {};
    std::uint32_t id = 0;
    const char* jobPath = nullptr;
    // The Job property is an (id, path) pair, and an id of 0 means no job is pending.
    if (sd_bus_message_read(reply.Value, "(uo)", &id, &jobPath) < 0 || id == 0 ||
        jobPath == nullptr)
      return {};
    return Property(jobPath, kJobInterface, "JobType").value_or("");
  }

  sd_bus* zBus;
  // Set when Connect was given a machine, which makes Install and Uninstall refuse.
  bool zRemote;
  // Empty for the connection that IsStartedByServiceManager makes, which only calls MainProcess.
  std::string zUnitDirectory;
};

// Opens the bus of aMachine and checks that systemd answers on it.
sd_bus* OpenBus(const std::string& aMachine, const std::string& aAddress) {
  sd_bus* bus = nullptr;
  int result = 0;
  // A named machine takes precedence over an explicit address, and an explicit address over the
  // default system bus.
  if (!aMachine.empty()) {
    result = sd_bus_open_system_remote(&bus, aMachine.c_str());
  } else if (!aAddress.empty()) {
    result = sd_bus_new(&bus);
    if (result >= 0) result = sd_bus_set_address(bus, aAddress.c_str());
    // A bus made from a bare address needs to be marked as a bus client, so that it registers with
    // the bus before any call.
    if (result >= 0) result = sd_bus_set_bus_client(bus, 1);
    if (result >= 0) result = sd_bus_start(bus);
  } else {
    result = sd_bus_open_system(&bus);
  }
  if (result < 0) {
    sd_bus_unref(bus);
    throw ESystemError("OpenSCManager", "cannot reach the system bus: " + SystemErrorText(-result));
  }
  // Every later method call on this bus, each call to systemd included, is cut off after this
  // timeout.
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
  BusError error;
  BusBuffer version;
  // Reading the manager's Version proves that systemd answers, so a bus without systemd fails here
  // and not at the first real call.
  result = sd_bus_get_property_string(bus, kDestination, kManagerPath, kManagerInterface, "Version",
                                      &error.Value, &version.Value);
  if (result < 0) {
    std::string reason = error.Describe(result);
    sd_bus_flush_close_unref(bus);
    throw ESystemError("OpenSCManager", "systemd does not answer on the system bus: " + reason);
  }
  return bus;
}

}  // namespace

// The checks run in order. "activating" and "deactivating" win, then a stop job. Any other job on
// an inactive unit counts as starting. For example, ("loaded", "active", "stop") gives
// StopPending, ("not-found", "inactive", "") gives NotInstalled and ("loaded", "failed", "") gives
// Stopped.
std::uint32_t ServiceStateOfUnit(const std::string& aLoadState, const std::string& aActiveState,
                                 const std::string& aJobType) {
  if (aActiveState == "activating") return kServiceStartPending;
  if (aActiveState == "deactivating") return kServiceStopPending;
  if (aJobType == "stop") return kServiceStopPending;
  bool active =
      aActiveState == "active" || aActiveState == "reloading" || aActiveState == "refreshing";
  if (!aJobType.empty() && !active) return kServiceStartPending;
  if (active) return kServiceRunning;
  // A unit without a file that is not running either is no service at all.
  if (aLoadState.empty() || aLoadState == "not-found") return kServiceNotInstalled;
  return kServiceStopped;
}

LinuxServiceManager::LinuxServiceManager(LinuxServiceManagerOptions aOptions)
    : zOptions(std::move(aOptions)) {}

std::unique_ptr<ServiceConnection> LinuxServiceManager::Connect(const std::string& aMachine) {
  // An explicit option wins, then OV8_SYSTEMD_UNIT_DIR, then /etc/systemd/system. Both are read on
  // each Connect.
  std::string unitDirectory =
      zOptions.UnitDirectory.empty()
          ? linux_support::EnvironmentOr("OV8_SYSTEMD_UNIT_DIR", "/etc/systemd/system")
          : zOptions.UnitDirectory;
  sd_bus* bus = OpenBus(aMachine, zOptions.BusAddress);
  return std::make_unique<SystemdConnection>(bus, !aMachine.empty(), std::move(unitDirectory));
}

bool LinuxServiceManager::IsStartedByServiceManager(const std::string& aName) {
  // systemd gives every process it starts for a unit an invocation id, so a shell saves the
  // question to the bus; only the unit's main process is the service (a shell or a helper
  // inside the unit is not). The unit's cgroup is not asked for: reading it needs /proc/1,
  // which the hardened unit hides from a service account.
  if (linux_support::EnvironmentOr("INVOCATION_ID", "").empty()) return false;
  try {
    // Any failure to reach systemd means no, so a process that cannot ask is treated as not
    // started by it.
    SystemdConnection connection(OpenBus("", zOptions.BusAddress), false, std::string());
    return connection.MainProcess(aName) == static_cast<std::uint32_t>(::getpid());
  } catch (const ESystemError&) {
    return false;
  }
}

}  // namespace ov8::platform
