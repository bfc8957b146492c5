#include <memory>

#include "platform/Env.h"
#include "platform/linux/LinuxBackends.h"
#include "platform/linux/LinuxFileSystem.h"
#include "platform/linux/LinuxServiceManager.h"
#include "platform/linux/LinuxSharedBlocks.h"

namespace ov8::platform {
namespace {

class LinuxEnv final : public Env {
 public:
  FileSystem& GetFileSystem() override { return *zFileSystem; }
  Clock& GetClock() override { return *zClock; }
  SystemInfo& GetSystemInfo() override { return *zSystemInfo; }
  Console& GetConsole() override { return *zConsole; }
  SharedBlocks& GetSharedBlocks() override { return zSharedBlocks; }
  ServiceManager& GetServiceManager() override { return zServiceManager; }
  ServiceHost& GetServiceHost() override { return *zServiceHost; }
  Http& GetHttp() override { return AsioHttpBackend(); }
  std::unique_ptr<MessageWaiter> NewMessageWaiter() override { return NewLinuxMessageWaiter(); }

 private:
  std::unique_ptr<FileSystem> zFileSystem = NewLinuxFileSystem();
  std::unique_ptr<Clock> zClock = NewLinuxClock();
  std::unique_ptr<SystemInfo> zSystemInfo = NewLinuxSystemInfo();
  std::unique_ptr<Console> zConsole = NewLinuxConsole();
  LinuxSharedBlocks zSharedBlocks;
  LinuxServiceManager zServiceManager;
  std::unique_ptr<ServiceHost> zServiceHost = NewLinuxServiceHost();
};

}  // namespace

Env& SystemEnv() {
  // Never destroyed: I/O threads and exit handlers may still use it while the process ends.
  static Env* const env = new LinuxEnv;
  return *env;
}

}  // namespace ov8::platform
