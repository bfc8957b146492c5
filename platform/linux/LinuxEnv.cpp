#include "platform/BackendEnv.h"
#include "platform/linux/LinuxBackends.h"
#include "platform/linux/LinuxFileSystem.h"
#include "platform/linux/LinuxServiceManager.h"
#include "platform/linux/LinuxSharedBlocks.h"

namespace ov8::platform {

Env& SystemEnv() {
  // Never destroyed: I/O threads and exit handlers may still use it while the process ends.
  static Env* const env = new BackendEnv({
      .Files = NewLinuxFileSystem(),
      .Time = NewLinuxClock(),
      .Facts = NewLinuxSystemInfo(),
      .Terminal = NewLinuxConsole(),
      .Blocks = std::make_unique<LinuxSharedBlocks>(),
      .Services = std::make_unique<LinuxServiceManager>(),
      .Host = NewLinuxServiceHost(),
      .Resources = NewLinuxProcessResources(),
      .Journal = NewLinuxJournal(),
      .NewWaiter = NewLinuxMessageWaiter,
  });
  return *env;
}

}  // namespace ov8::platform
