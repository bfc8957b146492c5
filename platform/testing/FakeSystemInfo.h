#pragma once

#include <map>
#include <mutex>

#include "platform/SystemInfo.h"

namespace ov8::platform {

// The canned facts of a FakeSystemInfo, with harmless defaults.
struct FakeFacts {
  std::string User = "tester";
  bool Elevated = false;
  std::string Home = "/home/tester";
  std::string Host = "testhost";
  std::string Machine = "x86_64";
  int Processors = 2;
  std::string Kernel = "6.1.0-18-amd64";
  // The interfaces' list; OV8_LOCAL_IPV4 in the fake environment replaces it as on Linux.
  std::vector<std::string> Addresses{"127.0.0.1"};
  std::string Program = "/opt/test/bin/OV8_Zantelo";
  std::string Current = "/home/tester";
  int Pid = 4242;
};

// Canned facts for tests. The environment is a map of its own: nothing of the real
// environment shows through. Change the facts before handing the fake out; reading is
// thread-safe.
class FakeSystemInfo final : public SystemInfo {
 public:
  explicit FakeSystemInfo(FakeFacts aFacts = {}) : zFacts(std::move(aFacts)) {}

  std::optional<std::string> GetEnv(const std::string& aName) override;
  std::string UserName() override { return zFacts.User; }
  bool IsElevated() override { return zFacts.Elevated; }
  std::string HomeFolder() override { return zFacts.Home; }
  std::string HostName() override { return zFacts.Host; }
  std::string MachineArchitecture() override { return zFacts.Machine; }
  int OnlineProcessorCount() override { return zFacts.Processors; }
  std::string KernelRelease() override { return zFacts.Kernel; }
  std::vector<std::string> LocalIPv4Addresses() override;
  std::string ProgramPath() override { return zFacts.Program; }
  std::string CurrentFolder() override { return zFacts.Current; }
  int ProcessId() override { return zFacts.Pid; }

  FakeFacts& Facts() { return zFacts; }
  void SetEnv(const std::string& aName, const std::string& aValue);
  void UnsetEnv(const std::string& aName);

 private:
  FakeFacts zFacts;
  std::mutex zLock;
  std::map<std::string, std::string> zEnv;
};

}  // namespace ov8::platform
