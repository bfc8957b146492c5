/*
 * Keeps a map of services by name under the manager's lock. Connect hands out connections that
 * reach back into the manager, so every connection sees and changes the same services and appends
 * to the same call log. Start and Stop either settle the state at once or, when statuses are
 * scripted, arm the script so that later QueryStatus calls step through it. The manager's switches
 * shape what Connect and the connections answer until a test changes them. A connection holds a
 * reference, so the manager must outlive every connection it returns.
 */
#include "platform/testing/FakeServiceManager.h"

namespace ov8::platform {

// Every method logs its call before any check, so refused or failing calls still show in Calls.
class FakeServiceConnection final : public ServiceConnection {
 public:
  explicit FakeServiceConnection(FakeServiceManager& aOwner) : zOwner(aOwner) {}

  void Install(const ServiceDefinition& aService) override {
    std::lock_guard guard(zOwner.zLock);
    zOwner.zCalls.push_back("Install(" + aService.Name + ")");
    // A non-empty password is refused unless SetTakesAccountPasswords(true) was called; this check
    // comes first, so it wins over a duplicate name.
    if (!aService.Password.empty() && !zOwner.zTakesAccountPasswords)
      throw ESystemError("CreateService", "a password is not supported");
    if (zOwner.zServices.count(aService.Name) != 0)
      throw ESystemError("CreateService", "The specified service already exists.");
    zOwner.zServices[aService.Name].Definition = aService;
  }

  void Uninstall(const std::string& aName) override {
    std::lock_guard guard(zOwner.zLock);
    zOwner.zCalls.push_back("Uninstall(" + aName + ")");
    if (zOwner.zServices.erase(aName) == 0)
      throw ESystemError("OpenService",
                         "The specified service does not exist as an installed service.");
  }

  bool IsInstalled(const std::string& aName) override {
    std::lock_guard guard(zOwner.zLock);
    zOwner.zCalls.push_back("IsInstalled(" + aName + ")");
    return zOwner.zServices.count(aName) != 0;
  }

  std::optional<std::string> Account(const std::string& aName) override {
    std::lock_guard guard(zOwner.zLock);
    zOwner.zCalls.push_back("Account(" + aName + ")");
    auto found = zOwner.zServices.find(aName);
    if (found == zOwner.zServices.end()) return std::nullopt;
    return found->second.Definition.Account;
  }

  std::optional<ServiceStatusRecord> QueryStatus(const std::string& aName) override {
    std::lock_guard guard(zOwner.zLock);
    zOwner.zCalls.push_back("QueryStatus(" + aName + ")");
    auto found = zOwner.zServices.find(aName);
    // The count is used up even for unknown names: after FailQueriesAfter(2), the third query
    // answers nullopt whatever name it asks for.
    if (zOwner.zQueriesLeft) {
      if (*zOwner.zQueriesLeft == 0) return std::nullopt;
      --*zOwner.zQueriesLeft;
    }
    if (found == zOwner.zServices.end()) return std::nullopt;
    Service& service = found->second;
    // Until a Start or Stop sets ScriptRunning, a scripted service still reports its plain State.
    if (service.ScriptRunning && !service.Script.empty()) {
      ServiceStatusRecord next = service.Script.front();
      // The last status is kept rather than popped, so a script of A then B makes the queries
      // answer A, B, B, B and so on.
      if (service.Script.size() > 1) service.Script.pop_front();
      service.State = next.CurrentState;
      return next;
    }
    ServiceStatusRecord status;
    status.CurrentState = service.State;
    return status;
  }

  bool Start(const std::string& aName) override {
    std::lock_guard guard(zOwner.zLock);
    zOwner.zCalls.push_back("Start(" + aName + ")");
    auto found = zOwner.zServices.find(aName);
    // Start succeeds only from kServiceStopped; a second Start of a running service returns false.
    if (zOwner.zRefuseStart || found == zOwner.zServices.end() ||
        found->second.State != kServiceStopped)
      return false;
    if (found->second.Script.empty()) found->second.State = kServiceRunning;
    // With a script, the state is left for the scripted queries to change.
    found->second.ScriptRunning = !found->second.Script.empty();
    return true;
  }

  bool Stop(const std::string& aName) override {
    std::lock_guard guard(zOwner.zLock);
    zOwner.zCalls.push_back("Stop(" + aName + ")");
    auto found = zOwner.zServices.find(aName);
    // Unlike Start, Stop accepts a service in any state, including one already stopped.
    if (zOwner.zRefuseStop || found == zOwner.zServices.end()) return false;
    if (found->second.Script.empty()) found->second.State = kServiceStopped;
    found->second.ScriptRunning = !found->second.Script.empty();
    return true;
  }

 private:
  using Service = FakeServiceManager::Service;
  FakeServiceManager& zOwner;
};

std::unique_ptr<ServiceConnection> FakeServiceManager::Connect(const std::string& aMachine) {
  std::lock_guard guard(zLock);
  zCalls.push_back("Connect(" + aMachine + ")");
  // Throws a copy of the stored error, which stays set, so every later Connect also fails until
  // FailConnect(nullopt).
  if (zConnectFailure) throw *zConnectFailure;
  return std::make_unique<FakeServiceConnection>(*this);
}

bool FakeServiceManager::IsStartedByServiceManager(const std::string& aName) {
  std::lock_guard guard(zLock);
  zCalls.push_back("IsStartedByServiceManager(" + aName + ")");
  return zStartedByServiceManager;
}

bool FakeServiceManager::TakesAccountPasswords() const {
  std::lock_guard guard(zLock);
  return zTakesAccountPasswords;
}

void FakeServiceManager::SetTakesAccountPasswords(bool aTakes) {
  std::lock_guard guard(zLock);
  zTakesAccountPasswords = aTakes;
}

void FakeServiceManager::AddService(const ServiceDefinition& aService, std::uint32_t aState) {
  std::lock_guard guard(zLock);
  Service& service = zServices[aService.Name];
  service.Definition = aService;
  service.State = aState;
}

void FakeServiceManager::SetState(const std::string& aName, std::uint32_t aState) {
  std::lock_guard guard(zLock);
  // at throws std::out_of_range for a name never added, so a test must AddService first.
  zServices.at(aName).State = aState;
}

void FakeServiceManager::ScriptStatuses(const std::string& aName,
                                        std::vector<ServiceStatusRecord> aStatuses) {
  std::lock_guard guard(zLock);
  Service& service = zServices.at(aName);
  // Replaces any earlier script and disarms it; only the next Start or Stop sets it going.
  service.Script.assign(aStatuses.begin(), aStatuses.end());
  service.ScriptRunning = false;
}

std::optional<ServiceDefinition> FakeServiceManager::Definition(const std::string& aName) const {
  std::lock_guard guard(zLock);
  auto found = zServices.find(aName);
  if (found == zServices.end()) return std::nullopt;
  return found->second.Definition;
}

std::optional<std::uint32_t> FakeServiceManager::State(const std::string& aName) const {
  std::lock_guard guard(zLock);
  auto found = zServices.find(aName);
  if (found == zServices.end()) return std::nullopt;
  return found->second.State;
}

void FakeServiceManager::FailConnect(std::optional<ESystemError> aError) {
  std::lock_guard guard(zLock);
  zConnectFailure = std::move(aError);
}

void FakeServiceManager::FailQueriesAfter(std::optional<std::size_t> aCount) {
  std::lock_guard guard(zLock);
  zQueriesLeft = aCount;
}

void FakeServiceManager::RefuseStart(bool aRefuse) {
  std::lock_guard guard(zLock);
  zRefuseStart = aRefuse;
}

void FakeServiceManager::RefuseStop(bool aRefuse) {
  std::lock_guard guard(zLock);
  zRefuseStop = aRefuse;
}

void FakeServiceManager::SetStartedByServiceManager(bool aStarted) {
  std::lock_guard guard(zLock);
  zStartedByServiceManager = aStarted;
}

std::vector<std::string> FakeServiceManager::Calls() const {
  std::lock_guard guard(zLock);
  return zCalls;
}

}  // namespace ov8::platform
