// Searches per second of the WebLinks client against a running stand-in.
//
//   weblinks_client_bench --url http://127.0.0.1:PORT --key KEY [--term T] [--threads N]
//                         [--seconds S] [--reuse 1|0] [--async 0|1]
//
// Blocking mode: N threads search one after another. Async mode: N searches are kept in
// flight from one thread. Prints one line: mode, searches, failures, searches per second.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Utility/ocWebLinksAPI.h"
#include "platform/Env.h"

int main(int argc, char** argv) {
  std::string url;
  std::string key;
  std::string term = "volcanoes";
  int threads = 8;
  double seconds = 2;
  bool reuse = true;
  bool async = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--url")
      url = value;
    else if (name == "--key")
      key = value;
    else if (name == "--term")
      term = value;
    else if (name == "--threads")
      threads = std::stoi(value);
    else if (name == "--seconds")
      seconds = std::stod(value);
    else if (name == "--reuse")
      reuse = value != "0";
    else if (name == "--async")
      async = value != "0";
    else {
      std::cerr << "unknown option " << name << "\n";
      return 2;
    }
  }
  ov8::platform::HttpClientOptions options;
  options.ReuseConnections = reuse;
  options.ConnectTimeout = std::chrono::seconds(2);
  options.ReadTimeout = std::chrono::seconds(5);
  options.Threads = 1;
  ov8::TWebLinksAPI api(ov8::platform::Env::Default().GetHttp(), options);
  api.SetAPIurl(url);
  api.SetAPIkey(key);

  std::atomic<long> done{0};
  std::atomic<long> empty{0};
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  if (async) {
    std::mutex lock;
    std::condition_variable idle;
    int inFlight = 0;
    std::function<void()> launch = [&] {
      api.SearchAsync(term, [&](std::vector<ov8::TWeblinkResult> aResults) {
        ++done;
        if (aResults.empty()) ++empty;
        if (std::chrono::steady_clock::now() < end) {
          launch();
        } else {
          std::lock_guard guard(lock);
          if (--inFlight == 0) idle.notify_all();
        }
      });
    };
    {
      std::lock_guard guard(lock);
      inFlight = threads;
    }
    for (int i = 0; i < threads; ++i) launch();
    std::unique_lock guard(lock);
    idle.wait(guard, [&] { return inFlight == 0; });
  } else {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        std::vector<ov8::TWeblinkResult> results;
        while (std::chrono::steady_clock::now() < end) {
          api.Search(term, results);
          ++done;
          if (results.empty()) ++empty;
        }
      });
    }
    for (auto& w : workers) w.join();
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << (async ? "async" : "blocking") << " reuse=" << (reuse ? "on " : "off") << " "
            << (async ? "in-flight=" : "threads=") << threads << ": " << done << " searches, "
            << empty << " empty, " << static_cast<long>(done / elapsed) << " searches/s"
            << std::endl;
  return 0;
}
