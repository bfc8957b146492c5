#include "platform/BackendEnv.h"
#include "platform/win/WinBackends.h"
#include "platform/win/WinFileSystem.h"
#include "platform/win/WinServiceManager.h"
#include "platform/win/WinSharedBlocks.h"

namespace ov8::platform {

Env& SystemEnv() {
  // Never destroyed: I/O threads and exit handlers may still use it while the process ends.
  static Env* const env = new BackendEnv({
      .Files = NewWinFileSystem(),
      .Time = NewWinClock(),
      .Facts = NewWinSystemInfo(),
      .Terminal = NewWinConsole(),
      .Blocks = std::make_unique<WinSharedBlocks>(),
      .Services = std::make_unique<WinServiceManager>(),
      .Host = NewWinServiceHost(),
      .Resources = NewWinProcessResources(),
      .Journal = NewWinJournal(),
      .NewWaiter = NewWinMessageWaiter,
  });
  return *env;
}

}  // namespace ov8::platform
