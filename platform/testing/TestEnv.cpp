/*
 * Wraps the Env that was the default when the object was built and swaps single parts for fakes.
 * Use stores a pointer in an atomic field; each Get reads that field once and returns the fake
 * when it is set, else the wrapped Env's own part, so a test may change a part while other threads
 * ask for parts.
 */
#include "platform/testing/TestEnv.h"

namespace ov8::platform {
namespace {

// aGiven is loaded once, so the null check and the dereference see the same pointer even if Use
// runs at the same time; aWrapped is evaluated by the caller in every case.
template <class TPart>
TPart& GivenOr(const std::atomic<TPart*>& aGiven, TPart& aWrapped) {
  TPart* given = aGiven.load();
  return given != nullptr ? *given : aWrapped;
}

}  // namespace

// The base takes Env::Default() before zScope makes this object the default; zScope is the last
// member, so the atomic fields are already null when the scope starts.
TestEnv::TestEnv()
    : EnvWrapper(Env::Default()), zScope(std::make_unique<ScopedDefaultEnv>(*this)) {}

TestEnv::~TestEnv() = default;

// Returns *this so calls chain, as in env.Use(&clock).Use(&console); nullptr puts the wrapped part
// back.
TestEnv& TestEnv::Use(FileSystem* aPart) {
  zFileSystem.store(aPart);
  return *this;
}
TestEnv& TestEnv::Use(Clock* aPart) {
  zClock.store(aPart);
  return *this;
}
TestEnv& TestEnv::Use(SystemInfo* aPart) {
  zSystemInfo.store(aPart);
  return *this;
}
TestEnv& TestEnv::Use(Console* aPart) {
  zConsole.store(aPart);
  return *this;
}
TestEnv& TestEnv::Use(SharedBlocks* aPart) {
  zSharedBlocks.store(aPart);
  return *this;
}
TestEnv& TestEnv::Use(ServiceManager* aPart) {
  zServiceManager.store(aPart);
  return *this;
}
TestEnv& TestEnv::Use(ServiceHost* aPart) {
  zServiceHost.store(aPart);
  return *this;
}
TestEnv& TestEnv::Use(Http* aPart) {
  zHttp.store(aPart);
  return *this;
}
TestEnv& TestEnv::Use(ProcessResources* aPart) {
  zResources.store(aPart);
  return *this;
}
TestEnv& TestEnv::Use(SystemJournal* aPart) {
  zJournal.store(aPart);
  return *this;
}

FileSystem& TestEnv::GetFileSystem() { return GivenOr(zFileSystem, Target().GetFileSystem()); }
Clock& TestEnv::GetClock() { return GivenOr(zClock, Target().GetClock()); }
SystemInfo& TestEnv::GetSystemInfo() { return GivenOr(zSystemInfo, Target().GetSystemInfo()); }
Console& TestEnv::GetConsole() { return GivenOr(zConsole, Target().GetConsole()); }
SharedBlocks& TestEnv::GetSharedBlocks() {
  return GivenOr(zSharedBlocks, Target().GetSharedBlocks());
}
ServiceManager& TestEnv::GetServiceManager() {
  return GivenOr(zServiceManager, Target().GetServiceManager());
}
ServiceHost& TestEnv::GetServiceHost() { return GivenOr(zServiceHost, Target().GetServiceHost()); }
Http& TestEnv::GetHttp() { return GivenOr(zHttp, Target().GetHttp()); }
ProcessResources& TestEnv::GetProcessResources() {
  return GivenOr(zResources, Target().GetProcessResources());
}
SystemJournal& TestEnv::GetJournal() { return GivenOr(zJournal, Target().GetJournal()); }

}  // namespace ov8::platform
