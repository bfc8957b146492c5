#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ServiceManager.h"
#include "platform/SystemError.h"

namespace ov8::platform {

// Services in memory. Start and Stop settle at once (a stopped service runs, a running one
// stops) unless a test scripts the statuses that the following queries see. Every call is
// recorded ("Connect()", "Start(X)", "Stop(X)", "QueryStatus(X)", ...). Safe from several
// threads.
class FakeServiceManager final : public ServiceManager {
 public:
  FakeServiceManager() = default;
  FakeServiceManager(const FakeServiceManager&) = delete;
  FakeServiceManager& operator=(const FakeServiceManager&) = delete;

  std::unique_ptr<ServiceConnection> Connect(const std::string& aMachine) override;
  bool IsStartedByServiceManager(const std::string& aName) override;
  // As SetTakesAccountPasswords says; false at first, as on Linux.
  bool TakesAccountPasswords() const override;

  // An installed service in aState (kServiceStopped when not given).
  void AddService(const ServiceDefinition& aService, std::uint32_t aState = kServiceStopped);
  void SetState(const std::string& aName, std::uint32_t aState);
  // The status queries after the next Start or Stop of aName answer these, in order, each
  // becoming the service's state; the last one repeats. Start and Stop leave the state to it.
  void ScriptStatuses(const std::string& aName, std::vector<ServiceStatusRecord> aStatuses);
  std::optional<ServiceDefinition> Definition(const std::string& aName) const;
  std::optional<std::uint32_t> State(const std::string& aName) const;

  // Failure switches, in force until switched off.
  void FailConnect(std::optional<ESystemError> aError);
  // Status queries answer aCount more times, then fail; nullopt: they never fail.
  void FailQueriesAfter(std::optional<std::size_t> aCount);
  void RefuseStart(bool aRefuse);
  void RefuseStop(bool aRefuse);
  void SetStartedByServiceManager(bool aStarted);
  void SetTakesAccountPasswords(bool aTakes);

  std::vector<std::string> Calls() const;

 private:
  friend class FakeServiceConnection;
  struct Service {
    ServiceDefinition Definition;
    std::uint32_t State = kServiceStopped;
    std::deque<ServiceStatusRecord> Script;
    bool ScriptRunning = false;  // a Start or Stop has set the script going
  };

  mutable std::mutex zLock;
  std::map<std::string, Service> zServices;
  std::vector<std::string> zCalls;
  std::optional<ESystemError> zConnectFailure;
  std::optional<std::size_t> zQueriesLeft;
  bool zRefuseStart = false;
  bool zRefuseStop = false;
  bool zStartedByServiceManager = false;
  bool zTakesAccountPasswords = false;
};

}  // namespace ov8::platform
