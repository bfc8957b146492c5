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

struct HostArgs {
  std::string Dir;
  std::string WebLinks;
  std::string Key = "standin-key";
  int Port = 0;
  int ClientThreads = 0;  // 0: the process-wide WebLinks client, as the engine has it
  int ServerThreads = 0;  // 0: the module's default
  int ThreadFill = -1;    // -1: the module's default
};

// False when a required argument is missing.
bool ParseArgs(int argc, char** argv, HostArgs& aArgs) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--dir") {
      aArgs.Dir = argv[i + 1];
    } else if (arg == "--port") {
      aArgs.Port = std::stoi(argv[i + 1]);
    } else if (arg == "--weblinks") {
      aArgs.WebLinks = argv[i + 1];
    } else if (arg == "--key") {
      aArgs.Key = argv[i + 1];
    } else if (arg == "--client-threads") {
      aArgs.ClientThreads = std::stoi(argv[i + 1]);
    } else if (arg == "--server-threads") {
      aArgs.ServerThreads = std::stoi(argv[i + 1]);
    } else if (arg == "--thread-fill") {
      aArgs.ThreadFill = std::stoi(argv[i + 1]);
    }
  }
  return !aArgs.Dir.empty() && !aArgs.WebLinks.empty() && aArgs.Port > 6;
}

// Pumps this thread's queue for aOptions' module until standard input closes; announces the
// listener's port once its first tick has opened it.
void RunUntilInputCloses(ov8::TEngineContext& aContext) {
  auto queue = ov8::platform::ThreadMessageQueue();
  ov8::TDMztwlAPI module(aContext);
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
}

}  // namespace

int main(int argc, char** argv) {
  // As the engine's start-up does.
  ov8::platform::ProcessResources& resources = ov8::platform::Env::Default().GetProcessResources();
  resources.KeepFreedMemory();
  resources.RaiseDescriptorLimit();
  HostArgs args;
  if (!ParseArgs(argc, argv, args)) {
    std::cerr << "usage: engine_bench_host --dir DIR --port PORT --weblinks URL [--key KEY]\n";
    return 2;
  }
  try {
    ov8::TServerPaths paths;
    paths.AddinIniFile = args.Dir + "/OV8_Addin.ini";
    paths.CommsIniFile = args.Dir + "/OV8comms.ini";
    ov8::platform::FileSystem& fs = ov8::platform::Env::Default().GetFileSystem();
    ov8::SetINIString(fs, paths.AddinIniFile, "OV8_ZTWLAPIservice", "APIkey", args.Key);
    ov8::SetINIString(fs, paths.AddinIniFile, "OV8_ZTWLAPIservice", "APIurl", args.WebLinks);
    ov8::SetINIString(fs, paths.CommsIniFile, "OVsvr", "XMLport", std::to_string(args.Port - 6));
    ov8::TAppState state("bench", false, true);
    AnsweringServer link;
    std::unique_ptr<ov8::TWebLinksAPI> ownClient;
    if (args.ClientThreads > 0) {
      ov8::platform::HttpClientOptions client;
      client.Threads = args.ClientThreads;
      ownClient =
          std::make_unique<ov8::TWebLinksAPI>(ov8::platform::Env::Default().GetHttp(), client);
    }
    ov8::platform::StopSignal stop;
    ov8::TEngineContext context{
        .Env = ov8::platform::Env::Default(),
        .Log = ov8::AppLog(),
        .State = state,
        .WebLinks = ownClient ? *ownClient : ov8::WebLinksAPI(),
        .Link = link,
        .Stop = stop,
        .Paths = paths,
        .Program = {.Name = "", .Path = argv[0], .ComputerName = "", .ProcessId = 0},
        .Module = {}};
    ov8::EngineModuleOptions& options = context.Module;
    options.Server = ov8::EngineServerOptions(resources.DescriptorLimit());
    options.ListenAddress = "127.0.0.1";
    options.StartInterval = std::chrono::milliseconds(10);
    if (args.ServerThreads > 0) options.Server.Threads = args.ServerThreads;
    if (args.ThreadFill >= 0) options.Server.ThreadFill = static_cast<std::size_t>(args.ThreadFill);

    RunUntilInputCloses(context);
  } catch (const std::exception& e) {
    std::cerr << "engine_bench_host: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
