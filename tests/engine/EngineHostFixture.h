#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Utility/ocLog.h"
#include "Utility/ocSystemInfo.h"
#include "Utility/ocWebLinksAPI.h"
#include "engine/ovEngineContext.h"
#include "engine/ovService.h"
#include "platform/MessageQueue.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeConsole.h"
#include "platform/testing/FakeFileSystem.h"
#include "platform/testing/FakeServiceHost.h"
#include "platform/testing/FakeServiceManager.h"
#include "platform/testing/FakeSharedBlocks.h"
#include "platform/testing/TestEnv.h"
#include "serverlink/ovComms.h"
#include "tests/engine/EngineTestSupport.h"

namespace ov8::testing {

// A module that records what the run routine asks of it.
struct FakeModuleState {
  std::vector<std::string> Calls;  // "ResetStatus", "ShutDown", "LogServiceStatus", "freed"
  std::string Status = "Unknown";
  bool Pause = false;
  bool Terminate = false;
  bool FailShutDown = false;
};

class FakeModule final : public TEngineModule {
 public:
  explicit FakeModule(FakeModuleState& aState) : zState(aState) {}
  ~FakeModule() override { zState.Calls.push_back("freed"); }
  std::string Status() const override { return zState.Status; }
  void ResetStatus() override { zState.Calls.push_back("ResetStatus"); }
  void ShutDown() override {
    zState.Calls.push_back("ShutDown");
    if (zState.FailShutDown) throw EOV8Error("shut down failed");
  }
  void LogServiceStatus() override { zState.Calls.push_back("LogServiceStatus"); }
  void Reload() override { zState.Calls.push_back("Reload"); }
  bool Pause() const override { return zState.Pause; }
  void SetPause(bool aPause) override { zState.Pause = aPause; }
  bool Terminate() const override { return zState.Terminate; }

 private:
  FakeModuleState& zState;
};

// Owns the fakes of the engine host and its context: shared blocks, service manager and host,
// console, files and clock in the context's Env, a log echoing to the fake console, a fake
// server link, a fresh message queue for the thread, and a clock whose cycle wait (a sleep)
// runs the test's per-cycle actions. After the scripted cycles (and at most 1000 in all) the
// wait asks the engine to stop. The host's own tests run it over FakeModule (MakeFakeModule).
class EngineHostTest : public ::testing::Test {
 protected:
  static constexpr const char* kName = "OV8_ZTWLAPIservice";

  EngineHostTest()
      : zFs(&zClock),
        zLog(zFs, zClock, zConsole, [] { return true; }),
        zState("tester", false, true),
        zContext{.Env = zTestEnv,
                 .Log = zLog,
                 .State = zState,
                 .WebLinks = zWebLinks,
                 .Link = zLink,
                 .Stop = zStop,
                 .Paths = Paths(),
                 .Program = {.Name = "OV8_Zantelo",
                             .Path = "/opt/ov8/bin/OV8_Zantelo",
                             .ComputerName = "libhost",
                             .ProcessId = 0x1A2C},
                 .Module = {}} {
    zTestEnv.Use(&zBlocks).Use(&zServices).Use(&zHost).Use(&zConsole).Use(&zClock).Use(&zFs);
    platform::SetThreadMessageQueue(std::make_shared<platform::MessageQueue>(&zClock));
    zClock.SetUtc(2026, 3, 14, 10, 0, 0, 0);
    zFs.CreateDirectories("/log");
    zLog.SetFileName("/log/OV8_Zantelo.log");
    zLog.Open();
    zClock.SetSleepHook([this](std::chrono::milliseconds) { xxCycle(); });
  }

  ~EngineHostTest() override {
    platform::SetThreadMessageQueue(nullptr);
    // A run turns the process's dialogs off.
    SetAllowDialogs(true);
  }

  static TServerPaths Paths() {
    TServerPaths paths;
    paths.Folders = MakeFolderLayout("/var/opt/ov8");
    paths.AddinIniFile = "/var/opt/ov8/Server/OV8_Addin.ini";
    paths.CommsIniFile = "/var/opt/ov8/Config/OV8comms.ini";
    paths.ProgramSettingsFile = "/var/opt/Orvanta/v8/Config/OV8_Zantelo.ini";
    return paths;
  }

  // The module of the host's own tests.
  TEngineModuleMaker MakeFakeModule() {
    return [this](TEngineContext&) { return std::make_unique<FakeModule>(zModule); };
  }

  // Runs at the wait of the next cycles, in order.
  void OnCycles(std::vector<std::function<void()>> aActions) {
    for (auto& action : aActions) zCycleActions.push_back(std::move(action));
  }

  // A second process's request, placed in the running block.
  void SetByte(std::size_t aOffset, std::uint8_t aValue) {
    const std::uint8_t bytes[] = {aValue};
    zBlocks.SetBytes(kName, aOffset, bytes);
  }
  TSharedStatus Shared() const { return DecodeSharedStatus(zBlocks.Bytes(kName)); }

  std::vector<std::string> Lines() const { return zConsole.Lines(); }
  bool HasLine(const std::string& aLine) const {
    auto lines = Lines();
    return std::find(lines.begin(), lines.end(), aLine) != lines.end();
  }
  std::size_t CountCalls(const std::string& aCall) const {
    return static_cast<std::size_t>(std::count(zModule.Calls.begin(), zModule.Calls.end(), aCall));
  }

  int zCycles = 0;
  platform::TestEnv zTestEnv;
  platform::FakeClock zClock;
  platform::FakeFileSystem zFs;
  platform::FakeConsole zConsole;
  platform::FakeSharedBlocks zBlocks;
  platform::FakeServiceManager zServices;
  platform::FakeServiceHost zHost;
  TAppLog zLog;
  TAppState zState;
  TWebLinksAPI zWebLinks{zTestEnv.GetHttp()};
  FakeServerLink zLink;
  platform::StopSignal zStop;
  FakeModuleState zModule;
  TEngineContext zContext;

 private:
  void xxCycle() {
    ++zCycles;
    if (!zCycleActions.empty()) {
      auto action = std::move(zCycleActions.front());
      zCycleActions.pop_front();
      action();
    } else if (zBlocks.Exists(kName)) {
      SetByte(0, 1);
    }
    if (zCycles >= 1000) SetByte(0, 1);
  }

  std::deque<std::function<void()>> zCycleActions;
};

}  // namespace ov8::testing
