#include <memory>

#include "platform/Env.h"
#include "platform/win/WinBackends.h"
#include "platform/win/WinFileSystem.h"
#include "platform/win/WinServiceManager.h"
#include "platform/win/WinSharedBlocks.h"

namespace ov8::platform {
namespace {

class WinEnv final : public Env {
 public:
  FileSystem& GetFileSystem() override { return *zFileSystem; }
  Clock& GetClock() override { return *zClock; }
  SystemInfo& GetSystemInfo() override { return *zSystemInfo; }
  Console& GetConsole() override { return *zConsole; }
  SharedBlocks& GetSharedBlocks() override { return zSharedBlocks; }
  ServiceManager& GetServiceManager() override { return zServiceManager; }
  ServiceHost& GetServiceHost() override { return *zServiceHost; }
  Http& GetHttp() override { return AsioHttpBackend(); }
  std::unique_ptr<MessageWaiter> NewMessageWaiter() override { return NewWinMessageWaiter(); }

 private:
  std::unique_ptr<FileSystem> zFileSystem = NewWinFileSystem();
  std::unique_ptr<Clock> zClock = NewWinClock();
  std::unique_ptr<SystemInfo> zSystemInfo = NewWinSystemInfo();
  std::unique_ptr<Console> zConsole = NewWinConsole();
  WinSharedBlocks zSharedBlocks;
  WinServiceManager zServiceManager;
  std::unique_ptr<ServiceHost> zServiceHost = NewWinServiceHost();
};

}  // namespace

Env& SystemEnv() {
  // Never destroyed: I/O threads and exit handlers may still use it while the process ends.
  static Env* const env = new WinEnv;
  return *env;
}

}  // namespace ov8::platform
