/*
 * Installs, removes, queries, starts and stops services through the service control manager, and
 * tells whether this process is the running instance of a named service. Connect opens the manager
 * and hands its handle to a connection. Each of the connection's methods opens the named service
 * with only the access it needs and closes it when its scope ends. Install first protects the
 * service's writable folders, so a failed account lookup stops it before any service exists.
 */
#include "platform/win/WinServiceManager.h"

#include <vector>

#include "platform/PathText.h"
#include "platform/SystemError.h"
#include "platform/win/WinAccessLists.h"
#include "platform/win/WinKnownFolders.h"
#include "platform/win/WinSupport.h"

namespace ov8::platform {
namespace {

using win_support::FoldedPath;
using win_support::Narrow;
using win_support::ThrowSystemError;
using win_support::Widen;

// Owns one manager or service handle and closes it when the scope ends; with copying deleted it
// cannot be moved either.
class ServiceHandle final {
 public:
  explicit ServiceHandle(SC_HANDLE aHandle) : zHandle(aHandle) {}
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle() {
    if (zHandle != nullptr) ::CloseServiceHandle(zHandle);
  }
  SC_HANDLE Get() const { return zHandle; }
  explicit operator bool() const { return zHandle != nullptr; }

 private:
  SC_HANDLE zHandle;
};

std::optional<SERVICE_STATUS_PROCESS> StatusOf(SC_HANDLE aService) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  // SERVICE_STATUS_PROCESS, unlike the plain status, carries the process id that
  // IsStartedByServiceManager compares; any failure gives no status.
  if (!::QueryServiceStatusEx(aService, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof status, &needed)) {
    return std::nullopt;
  }
  return status;
}

// The folders between aPath and the common application-data folder (where every user may
// create folders), nearest first; none when aPath is not below it.
std::vector<std::string> FoldersBelowCommonData(const std::string& aPath) {
  const std::string root = FoldedPath(WinKnownFolder(SpecialFolder::CommonData));
  std::vector<std::string> folders;
  std::string path = aPath;
  // An empty or bare-separator root would make every path look below it, so then no folders are
  // given.
  while (!root.empty() && root != "\\") {
    path = ParentFolder(path);
    const std::string folded = FoldedPath(path);
    // Stops at the root itself and at names that only begin like it: with root c:\programdata, the
    // folder c:\programdatax\a fails the separator check.
    if (folded.size() <= root.size() + 1 || folded.compare(0, root.size(), root) != 0 ||
        folded[root.size()] != '\\') {
      break;
    }
    folders.push_back(path);
  }
  return folders;
}

// The folders the service writes get the data tree's list for its account, whatever a user
// made there beforehand; so do the folders above them that users could have made, so that
// nobody else can move the tree aside.
void ProtectWritableFolders(const ServiceDefinition& aService) {
  std::optional<win_access::SidBytes> account;
  // An empty account or LocalSystem leaves the sid null; any other name must resolve, else the
  // error comes before any folder or service is touched.
  if (!aService.Account.empty() && _stricmp(aService.Account.c_str(), "LocalSystem") != 0) {
    account = win_access::AccountSid(aService.Account);
    if (!account)
      throw ESystemError("CreateService", "there is no account \"" + aService.Account + "\"");
  }
  const win_access::SidBytes* sid = account ? &*account : nullptr;
  for (const std::string& folder : aService.WritableFolders) {
    // Folders that do not exist yet are skipped and get no list here.
    if (::GetFileAttributesW(Widen(folder).c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    win_access::ProtectTree(folder, sid, true, "CreateService");
    for (const std::string& above : FoldersBelowCommonData(folder))
      win_access::ProtectTree(above, sid, false, "CreateService");
  }
}

class WinServiceConnection final : public ServiceConnection {
 public:
  explicit WinServiceConnection(SC_HANDLE aManager) : zManager(aManager) {}

  void Install(const ServiceDefinition& aService) override {
    ProtectWritableFolders(aService);
    const std::wstring account = Widen(aService.Account);
    const std::wstring password = Widen(aService.Password);
    // An auto-start service in its own process; an empty account or password is passed as null,
    // which makes the service run as LocalSystem.
    ServiceHandle service(::CreateServiceW(
        zManager.Get(), Widen(aService.Name).c_str(), Widen(aService.DisplayName).c_str(),
        SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
        Widen(aService.CommandLine).c_str(), nullptr, nullptr, nullptr,
        account.empty() ? nullptr : account.c_str(),
        password.empty() ? nullptr : password.c_str()));
    if (!service) ThrowSystemError("CreateService", "", ::GetLastError());
  }

  void Uninstall(const std::string& aName) override {
    ServiceHandle service(::OpenServiceW(zManager.Get(), Widen(aName).c_str(), DELETE));
    if (!service) ThrowSystemError("OpenService", "", ::GetLastError());
    // DeleteService only marks the service for deletion; the manager removes it once it has
    // stopped and its handles are closed.
    if (!::DeleteService(service.Get())) ThrowSystemError("DeleteService", "", ::GetLastError());
  }

  bool IsInstalled(const std::string& aName) override {
    ServiceHandle service(
        ::OpenServiceW(zManager.Get(), Widen(aName).c_str(), SERVICE_QUERY_STATUS));
    // Any failure to open, a refused access included, reads as not installed.
    return static_cast<bool>(service);
  }

  std::optional<std::string> Account(const std::string& aName) override {
    ServiceHandle service(
        ::OpenServiceW(zManager.Get(), Widen(aName).c_str(), SERVICE_QUERY_CONFIG));
    if (!service) return std::nullopt;
    // The first call, with no buffer, only learns the size; needed stays 0 when it failed for
    // another reason, and then the second call is skipped.
    DWORD needed = 0;
    ::QueryServiceConfigW(service.Get(), nullptr, 0, &needed);
    std::vector<unsigned char> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (needed == 0 || !::QueryServiceConfigW(service.Get(), config, needed, &needed)) {
      return std::nullopt;
    }
    std::string account =
        config->lpServiceStartName != nullptr ? Narrow(config->lpServiceStartName) : "";
    // LocalSystem comes back as empty, the same form Install takes for the system account.
    if (_stricmp(account.c_str(), "LocalSystem") == 0) account.clear();
    return account;
  }

  std::optional<ServiceStatusRecord> QueryStatus(const std::string& aName) override {
    ServiceHandle service(
        ::OpenServiceW(zManager.Get(), Widen(aName).c_str(), SERVICE_QUERY_STATUS));
    if (!service) return std::nullopt;
    auto status = StatusOf(service.Get());
    if (!status) return std::nullopt;
    return ServiceStatusRecord{status->dwCurrentState, status->dwCheckPoint, status->dwWaitHint};
  }

  bool Start(const std::string& aName) override {
    ServiceHandle service(::OpenServiceW(zManager.Get(), Widen(aName).c_str(), SERVICE_START));
    if (!service) return false;
    // A service already running counts as started; false also when it cannot be opened.
    return ::StartServiceW(service.Get(), 0, nullptr) ||
           ::GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
  }

  bool Stop(const std::string& aName) override {
    ServiceHandle service(::OpenServiceW(zManager.Get(), Widen(aName).c_str(), SERVICE_STOP));
    if (!service) return false;
    SERVICE_STATUS status{};
    // A service that is not running counts as stopped.
    return ::ControlService(service.Get(), SERVICE_CONTROL_STOP, &status) ||
           ::GetLastError() == ERROR_SERVICE_NOT_ACTIVE;
  }

 private:
  ServiceHandle zManager;
};

}  // namespace

std::unique_ptr<ServiceConnection> WinServiceManager::Connect(const std::string& aMachine) {
  const std::wstring machine = Widen(aMachine);
  const wchar_t* target = machine.empty() ? nullptr : machine.c_str();
  SC_HANDLE manager = ::OpenSCManagerW(target, nullptr, SC_MANAGER_ALL_ACCESS);
  // Without administrator rights the status can still be asked.
  if (manager == nullptr && ::GetLastError() == ERROR_ACCESS_DENIED) {
    manager = ::OpenSCManagerW(target, nullptr, SC_MANAGER_CONNECT);
  }
  if (manager == nullptr) ThrowSystemError("OpenSCManager", "", ::GetLastError());
  return std::make_unique<WinServiceConnection>(manager);
}

bool WinServiceManager::IsStartedByServiceManager(const std::string& aName) {
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  ServiceHandle service(::OpenServiceW(manager.Get(), Widen(aName).c_str(), SERVICE_QUERY_STATUS));
  if (!service) return false;
  auto status = StatusOf(service.Get());
  // True only when the service is not stopped and its recorded process is this one, so a console
  // run under the same name gives false, as does any failure to open or query.
  return status && status->dwCurrentState != SERVICE_STOPPED &&
         status->dwProcessId == ::GetCurrentProcessId();
}

}  // namespace ov8::platform
