// The process's defaults on Windows: the Win32 backend unless a test has set another.
#include <atomic>

#include "platform/win/WinBackends.h"
#include "platform/win/WinFileSystem.h"
#include "platform/win/WinServiceManager.h"
#include "platform/win/WinSharedBlocks.h"

namespace ov8::platform {
namespace {

// Holds a test's replacement for one backend part as an atomic pointer. Get returns the
// replacement when one is set and the given system part otherwise, so Set(nullptr) restores the
// system part. The slot does not own the part, which must outlive its use.
template <typename Part>
class DefaultSlot {
 public:
  Part& Get(Part& aSystem) {
    Part* set = zOverride.load();
    return set != nullptr ? *set : aSystem;
  }
  void Set(Part* aPart) { zOverride.store(aPart); }

 private:
  std::atomic<Part*> zOverride{nullptr};
};

// Never destroyed: I/O threads and exit handlers may still use them while the process ends.
template <typename Part, typename Make>
Part& Once(Make aMake) {
  // Built on the first call for each Part and Make type; the initialisation of the static is
  // thread-safe.
  static Part* const part = aMake().release();
  return *part;
}

DefaultSlot<FileSystem> gFileSystem;
DefaultSlot<Clock> gClock;
DefaultSlot<Console> gConsole;
DefaultSlot<SystemInfo> gSystemInfo;
DefaultSlot<SharedBlocks> gSharedBlocks;
DefaultSlot<ServiceManager> gServiceManager;
DefaultSlot<ServiceHost> gServiceHost;

}  // namespace

// The system part is the argument of Get, so it is built on the first call even when an override
// is set.
FileSystem& DefaultFileSystem() { return gFileSystem.Get(Once<FileSystem>(NewWinFileSystem)); }
void SetDefaultFileSystem(FileSystem* aPart) { gFileSystem.Set(aPart); }
Clock& DefaultClock() { return gClock.Get(Once<Clock>(NewWinClock)); }
void SetDefaultClock(Clock* aPart) { gClock.Set(aPart); }
Console& DefaultConsole() { return gConsole.Get(Once<Console>(NewWinConsole)); }
void SetDefaultConsole(Console* aPart) { gConsole.Set(aPart); }
SystemInfo& DefaultSystemInfo() { return gSystemInfo.Get(Once<SystemInfo>(NewWinSystemInfo)); }
void SetDefaultSystemInfo(SystemInfo* aPart) { gSystemInfo.Set(aPart); }
SharedBlocks& DefaultSharedBlocks() {
  // A function-local static, built on first use and, unlike the parts from Once, destroyed at
  // exit.
  static WinSharedBlocks system;
  return gSharedBlocks.Get(system);
}
void SetDefaultSharedBlocks(SharedBlocks* aPart) { gSharedBlocks.Set(aPart); }
ServiceManager& DefaultServiceManager() {
  static WinServiceManager system;
  return gServiceManager.Get(system);
}
void SetDefaultServiceManager(ServiceManager* aPart) { gServiceManager.Set(aPart); }
ServiceHost& DefaultServiceHost() { return gServiceHost.Get(Once<ServiceHost>(NewWinServiceHost)); }
void SetDefaultServiceHost(ServiceHost* aPart) { gServiceHost.Set(aPart); }
// This one cannot be overridden: each call returns a new waiter.
std::unique_ptr<MessageWaiter> NewMessageWaiter() { return NewWinMessageWaiter(); }

}  // namespace ov8::platform
