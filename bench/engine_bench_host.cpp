// Runs the engine module for benchmarks: the module on this thread's message queue, its
// settings in a folder of the caller's, and a library-server link that always answers.
//
//   engine_bench_host --dir DIR --port ENGINEPORT --weblinks URL [--key KEY]
//                     [--client-threads N] [--server-threads N] [--thread-fill N]
//
// Prints "listening on 127.0.0.1:PORT" once the first tick has opened the listener and runs
// until its standard input closes.
#include <atomic>
#include <iostream>
#include <string>
#include <thread>

#include "Utility/ocINI.h"
#include "Utility/ocLog.h"
#include "Utility/ocSystemInfo.h"
#include "Utility/ocWebLinksAPI.h"
#include "engine/ovDMztwlAPI.h"
#include "platform/Env.h"
#include "platform/MessageQueue.h"

namespace {

class AnsweringServer final : public ov8::EngineServerLink {
 public:
  void SetServerAddress(const std::string& aAddress) override {}
  std::string ServerAddress() override { return "127.0.0.1"; }
  std::string KnownServer() override { return "127.0.0.1"; }
  void SetXMLport(int aPort) override { zXMLport = aPort; }
  int XMLport() override { return zXMLport; }
  void SetSVRport(int aPort) override {}
  bool CheckComms() override { return true; }
  bool XMLexternal(int aType, const std::string& aName, int aPort) override { return true; }
  std::int32_t LibVirtualID() override { return 3; }

 private:
  int zXMLport = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // As the engine's start-up does.
  ov8::platform::ProcessResources& resources =
      ov8::platform::Env::Default().GetProcessResources();
  resources.KeepFreedMemory();
  resources.RaiseDescriptorLimit();
  std::string dir;
  std::string weblinks;
  std::string key = "standin-key";
  int port = 0;
  int clientThreads = 0;  // 0: the process-wide WebLinks client, as the engine has it
  int serverThreads = 0;  // 0: the module's default
  int threadFill = -1;    // -1: the module's default
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--dir") {
      dir = argv[i + 1];
    } else if (arg == "--port") {
      port = std::stoi(argv[i + 1]);
    } else if (arg == "--weblinks") {
      weblinks = argv[i + 1];
    } else if (arg == "--key") {
      key = argv[i + 1];
    } else if (arg == "--client-threads") {
      clientThreads = std::stoi(argv[i + 1]);
    } else if (arg == "--server-threads") {
      serverThreads = std::stoi(argv[i + 1]);
    } else if (arg == "--thread-fill") {
      threadFill = std::stoi(argv[i + 1]);
    }
  }
  if (dir.empty() || weblinks.empty() || port <= 6) {
    std::cerr << "usage: engine_bench_host --dir DIR --port PORT --weblinks URL [--key KEY]\n";
    return 2;
  }
  try {
    ov8::EngineModuleOptions options;
    options.AddinIniFile = dir + "/OV8_Addin.ini";
    options.CommsIniFile = dir + "/OV8comms.ini";
    options.ProgramPath = argv[0];
    options.LogFile = dir + "/engine.log";
    ov8::SetINIString(options.AddinIniFile, "OV8_ZTWLAPIservice", "APIkey", key);
    ov8::SetINIString(options.AddinIniFile, "OV8_ZTWLAPIservice", "APIurl", weblinks);
    ov8::SetINIString(options.CommsIniFile, "OVsvr", "XMLport", std::to_string(port - 6));
    ov8::TAppState state("bench", false, true);
    AnsweringServer link;
    options.State = &state;
    options.Link = &link;
    options.ListenAddress = "127.0.0.1";
    options.StartInterval = std::chrono::milliseconds(10);
    if (serverThreads > 0) options.Server.Threads = serverThreads;
    if (threadFill >= 0) options.Server.ThreadFill = static_cast<std::size_t>(threadFill);
    std::unique_ptr<ov8::TWebLinksAPI> ownClient;
    if (clientThreads > 0) {
      ov8::platform::HttpClientOptions client;
      client.Threads = clientThreads;
      ownClient =
          std::make_unique<ov8::TWebLinksAPI>(ov8::platform::Env::Default().GetHttp(), client);
      options.WebLinks = ownClient.get();
    }

    auto queue = ov8::platform::ThreadMessageQueue();
    ov8::TDMztwlAPI module(options);
    std::atomic<bool> done{false};
    std::thread input([&] {
      std::string line;
      while (std::getline(std::cin, line)) {
      }
      done = true;
      queue->Post([] {});
    });
    bool announced = false;
    while (!done) {
      queue->Wait(std::chrono::milliseconds(100));
      while (queue->PumpOne()) {
      }
      if (!announced && module.ListenerPort() != 0) {
        std::cout << "listening on 127.0.0.1:" << module.ListenerPort() << std::endl;
        announced = true;
      }
    }
    input.join();
  } catch (const std::exception& e) {
    std::cerr << "engine_bench_host: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
