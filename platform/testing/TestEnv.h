#pragma once

#include <atomic>
#include <memory>

#include "platform/Env.h"

namespace ov8::platform {

// The Env of a test: every part is the one of the Env that was the default at construction,
// unless the test gives its own with Use. It is the process's default for its whole
// lifetime (a ScopedDefaultEnv inside), so components that ask Env::Default() see the fakes.
// The parts given must outlive it. Use may be called again (another fake, or nullptr to go
// back to the wrapped part); asking for parts is safe from several threads.
class TestEnv final : public EnvWrapper {
 public:
  TestEnv();
  ~TestEnv() override;

  TestEnv& Use(FileSystem* aPart);
  TestEnv& Use(Clock* aPart);
  TestEnv& Use(SystemInfo* aPart);
  TestEnv& Use(Console* aPart);
  TestEnv& Use(SharedBlocks* aPart);
  TestEnv& Use(ServiceManager* aPart);
  TestEnv& Use(ServiceHost* aPart);
  TestEnv& Use(Http* aPart);
  TestEnv& Use(ProcessResources* aPart);
  TestEnv& Use(SystemJournal* aPart);

  FileSystem& GetFileSystem() override;
  Clock& GetClock() override;
  SystemInfo& GetSystemInfo() override;
  Console& GetConsole() override;
  SharedBlocks& GetSharedBlocks() override;
  ServiceManager& GetServiceManager() override;
  ServiceHost& GetServiceHost() override;
  Http& GetHttp() override;
  ProcessResources& GetProcessResources() override;
  SystemJournal& GetJournal() override;

 private:
  std::atomic<FileSystem*> zFileSystem{nullptr};
  std::atomic<Clock*> zClock{nullptr};
  std::atomic<SystemInfo*> zSystemInfo{nullptr};
  std::atomic<Console*> zConsole{nullptr};
  std::atomic<SharedBlocks*> zSharedBlocks{nullptr};
  std::atomic<ServiceManager*> zServiceManager{nullptr};
  std::atomic<ServiceHost*> zServiceHost{nullptr};
  std::atomic<Http*> zHttp{nullptr};
  std::atomic<ProcessResources*> zResources{nullptr};
  std::atomic<SystemJournal*> zJournal{nullptr};
  std::unique_ptr<ScopedDefaultEnv> zScope;
};

}  // namespace ov8::platform
