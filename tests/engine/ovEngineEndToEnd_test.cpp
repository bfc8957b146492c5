// The engine module in a host thread that pumps its message queue, as the run routine does,
// against the WebLinks stand-in running as a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "Utility/ocINI.h"
#include "Utility/ocLog.h"
#include "Utility/ocSystemInfo.h"
#include "Utility/ocWebLinksAPI.h"
#include "engine/ovDMztwlAPI.h"
#include "platform/Env.h"
#include "platform/MessageQueue.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeConsole.h"
#include "platform/testing/FakeFileSystem.h"
#include "platform/testing/HelperProcess.h"
#include "platform/testing/TempDir.h"
#include "tests/engine/EngineTestSupport.h"

namespace ov8 {
namespace {

// The settings files of these tests are on the disk.
platform::FileSystem& Disk() { return platform::Env::Default().GetFileSystem(); }

using namespace std::chrono_literals;

constexpr const char* kAddin = "OV8_ZTWLAPIservice";
constexpr const char* kKey = "e2e-key";

// Runs the module on a thread of its own: created, ticked and destroyed there.
class ModuleHost final {
 public:
  // aContext outlives the host.
  explicit ModuleHost(TEngineContext& aContext) {
    zThread = std::thread([this, &aContext] {
      TDMztwlAPI module(aContext);
      module.ResetStatus();
      auto queue = platform::ThreadMessageQueue();
      while (!zStop) {
        queue->Wait(20ms);
        queue->PumpOne();
        zPort = module.ListenerPort();
        zStatus.store(module.Status() == "Ready");
      }
      module.ShutDown();
    });
  }
  ~ModuleHost() {
    zStop = true;
    zThread.join();
  }
  std::uint16_t Port() const { return zPort; }
  bool Ready() const { return zStatus; }

 private:
  std::atomic<bool> zStop{false};
  std::atomic<std::uint16_t> zPort{0};
  std::atomic<bool> zStatus{false};
  std::thread zThread;
};

// Waits, in short steps and for a bounded time, until aDone holds.
template <typename Condition>
bool WaitFor(Condition aDone, std::chrono::milliseconds aLimit = 20s) {
  const auto end = std::chrono::steady_clock::now() + aLimit;
  while (std::chrono::steady_clock::now() < end) {
    if (aDone()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return aDone();
}

TEST(EngineEndToEndTest, FromFirstStartToAnsweredSearch) {
  platform::TempDir dir;
  std::filesystem::create_directories(dir / "Server");
  std::filesystem::create_directories(dir / "Config");
  const std::string addin = dir / "Server/OV8_Addin.ini";
  const std::string comms = dir / "Config/OV8comms.ini";

  platform::HelperProcess standin(OV8_WEBLINKS_STANDIN,
                                  {"--port", "0", "--data", OV8_WEBLINKS_DATA, "--key", kKey});
  const int standinPort = standin.ReadListeningPort();

  platform::FakeFileSystem logFs;
  platform::FakeClock logClock;
  platform::FakeConsole console;
  TAppLog log(logFs, logClock, console, nullptr);
  log.SetFileName("/log/engine.log");
  log.Open();
  TAppState state("tester", false, true);
  testing::FakeServerLink link;
  TWebLinksAPI weblinks{platform::Env::Default().GetHttp()};

  platform::StopSignal stop;
  TServerPaths paths;
  paths.AddinIniFile = addin;
  paths.CommsIniFile = comms;
  TEngineContext context{
      .Env = platform::Env::Default(),
      .Log = log,
      .State = state,
      .WebLinks = weblinks,
      .Link = link,
      .Stop = stop,
      .Paths = paths,
      .Program = {.Name = "", .Path = "/opt/ov8/OV8_Zantelo", .ComputerName = "", .ProcessId = 0},
      .Module = {}};
  EngineModuleOptions& options = context.Module;
  options.ListenAddress = "127.0.0.1";
  options.StartInterval = 50ms;
  options.CycleMinute = 10min;  // no later tick during the test
  options.Server.StopGrace = 500ms;
  const auto missingKey = [&log] {
    int count = 0;
    for (const std::string& line : log.Lines()) {
      if (line.ends_with("   ERROR  : Weblinks API key not specified")) ++count;
    }
    return count;
  };

  ModuleHost host(context);
  // The first tick writes the defaults; the missing key is reported again at every tick.
  ASSERT_TRUE(WaitFor([&] { return missingKey() >= 2; }));
  TINI settings(addin, Disk());
  EXPECT_EQ(settings.ReadString(kAddin, "Name", "-"), "ZanteloAPI");
  EXPECT_EQ(settings.ReadString(kAddin, "Cycle", "-"), "15");
  EXPECT_EQ(TINI(comms, Disk()).ReadString("OVsvr", "XMLport", "-"), "16001");
  EXPECT_FALSE(host.Ready());
  EXPECT_EQ(host.Port(), 0);

  // The administrator enters the key; the next tick registers and opens the listener.
  const std::uint16_t enginePort = testing::FreeLoopbackPort();
  SetINIString(Disk(), comms, "OVsvr", "XMLport", std::to_string(enginePort - 6));
  SetINIString(Disk(), addin, kAddin, "APIurl", "http://127.0.0.1:" + std::to_string(standinPort));
  SetINIString(Disk(), addin, kAddin, "APIkey", kKey);
  ASSERT_TRUE(WaitFor([&] { return host.Port() != 0 && host.Ready(); }));
  EXPECT_EQ(host.Port(), enginePort);
  ASSERT_FALSE(link.Registrations().empty());
  EXPECT_EQ(link.Registrations().back().Port, enginePort);

  platform::HttpClientOptions quick;
  quick.ReadTimeout = 10s;
  auto client = platform::Env::Default().GetHttp().NewClient(quick);
  const auto response =
      client->Get("http://127.0.0.1:" + std::to_string(enginePort) + "/search?Q=Volcanoes");
  ASSERT_TRUE(response.Ok) << response.Error;
  EXPECT_EQ(response.Status, 200);
  EXPECT_NE(response.Body.find("<title>Volcanoes for Kids</title>"), std::string::npos)
      << response.Body;
  EXPECT_NE(response.Body.find("<dewey>ZTWL-1001</dewey>"), std::string::npos);
  EXPECT_NE(response.Body.find("source=\"ZanteloAPI\""), std::string::npos);
}

}  // namespace
}  // namespace ov8
