#pragma once

#include <functional>
#include <memory>

#include "platform/Env.h"

namespace ov8::platform {

// One of each part of an OS backend, owned.
struct BackendParts {
  std::unique_ptr<FileSystem> Files;
  std::unique_ptr<Clock> Time;
  std::unique_ptr<SystemInfo> Facts;
  std::unique_ptr<Console> Terminal;
  std::unique_ptr<SharedBlocks> Blocks;
  std::unique_ptr<ServiceManager> Services;
  std::unique_ptr<ServiceHost> Host;
  std::unique_ptr<ProcessResources> Resources;
  std::unique_ptr<SystemJournal> Journal;
  std::function<std::unique_ptr<MessageWaiter>()> NewWaiter;
};

// The Env an OS backend assembles from its parts (SystemEnv() of platform/linux/ and
// platform/win/); HTTP is the portable Asio backend on every system.
class BackendEnv final : public Env {
 public:
  explicit BackendEnv(BackendParts aParts) : zParts(std::move(aParts)) {}

  FileSystem& GetFileSystem() override { return *zParts.Files; }
  Clock& GetClock() override { return *zParts.Time; }
  SystemInfo& GetSystemInfo() override { return *zParts.Facts; }
  Console& GetConsole() override { return *zParts.Terminal; }
  SharedBlocks& GetSharedBlocks() override { return *zParts.Blocks; }
  ServiceManager& GetServiceManager() override { return *zParts.Services; }
  ServiceHost& GetServiceHost() override { return *zParts.Host; }
  Http& GetHttp() override { return AsioHttpBackend(); }
  ProcessResources& GetProcessResources() override { return *zParts.Resources; }
  SystemJournal& GetJournal() override { return *zParts.Journal; }
  std::unique_ptr<MessageWaiter> NewMessageWaiter() override { return zParts.NewWaiter(); }

 private:
  BackendParts zParts;
};

}  // namespace ov8::platform
