#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/FileSystem.h"
#include "platform/Http.h"
#include "platform/MessageQueue.h"
#include "platform/ProcessResources.h"
#include "platform/ServiceHost.h"
#include "platform/ServiceManager.h"
#include "platform/SharedBlock.h"
#include "platform/SystemInfo.h"
#include "platform/SystemJournal.h"

namespace ov8::platform {

// Everything the system asks of the operating system, behind one handle: files, the clock
// (sleeps included), facts about the computer and the process's environment, the console,
// the shared blocks, the service manager and the running service's host, the process's
// resources (descriptors, the allocator), the system journal, the wait of a thread's message
// queue, and HTTP.
//
// Components take the handle (or the part of it they use) explicitly; code that has none
// asks Env::Default(). The parts live as long as the Env. Every method is safe from several
// threads; the parts say what they promise themselves.
class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  virtual ~Env() = default;

  virtual FileSystem& GetFileSystem() = 0;
  virtual Clock& GetClock() = 0;
  virtual SystemInfo& GetSystemInfo() = 0;
  virtual Console& GetConsole() = 0;
  virtual SharedBlocks& GetSharedBlocks() = 0;
  virtual ServiceManager& GetServiceManager() = 0;
  virtual ServiceHost& GetServiceHost() = 0;
  virtual Http& GetHttp() = 0;
  virtual ProcessResources& GetProcessResources() = 0;
  virtual SystemJournal& GetJournal() = 0;
  // The OS part of a new message queue (see MessageQueue). Raises EOV8Error when it cannot
  // be made.
  virtual std::unique_ptr<MessageWaiter> NewMessageWaiter() = 0;

  // The environment variable, or nullopt when unset: the one way the system reads it.
  std::optional<std::string> GetEnv(const std::string& aName) {
    return GetSystemInfo().GetEnv(aName);
  }

  // The process's Env: the one a ScopedDefaultEnv has installed, else SystemEnv().
  static Env& Default();
};

// The operating system's own Env, made on first use and never destroyed (threads may use it
// while the process ends). Its backend is chosen by the build: platform/linux/ on Linux,
// platform/win/ on Windows, each a BackendEnv.
Env& SystemEnv();

// Forwards every call to another Env, so that a test overrides only what it needs.
class EnvWrapper : public Env {
 public:
  // aTarget must outlive the wrapper.
  explicit EnvWrapper(Env& aTarget) : zTarget(aTarget) {}

  Env& Target() const { return zTarget; }

  FileSystem& GetFileSystem() override { return zTarget.GetFileSystem(); }
  Clock& GetClock() override { return zTarget.GetClock(); }
  SystemInfo& GetSystemInfo() override { return zTarget.GetSystemInfo(); }
  Console& GetConsole() override { return zTarget.GetConsole(); }
  SharedBlocks& GetSharedBlocks() override { return zTarget.GetSharedBlocks(); }
  ServiceManager& GetServiceManager() override { return zTarget.GetServiceManager(); }
  ServiceHost& GetServiceHost() override { return zTarget.GetServiceHost(); }
  Http& GetHttp() override { return zTarget.GetHttp(); }
  ProcessResources& GetProcessResources() override { return zTarget.GetProcessResources(); }
  SystemJournal& GetJournal() override { return zTarget.GetJournal(); }
  std::unique_ptr<MessageWaiter> NewMessageWaiter() override { return zTarget.NewMessageWaiter(); }

 private:
  Env& zTarget;
};

// Makes aEnv the process's default for its own lifetime, then restores the one before.
// Scopes nest; create and destroy them in order, while no other thread asks for the default.
class ScopedDefaultEnv final {
 public:
  explicit ScopedDefaultEnv(Env& aEnv);
  ScopedDefaultEnv(const ScopedDefaultEnv&) = delete;
  ScopedDefaultEnv& operator=(const ScopedDefaultEnv&) = delete;
  ~ScopedDefaultEnv();

 private:
  Env* zPrevious;
};

}  // namespace ov8::platform
