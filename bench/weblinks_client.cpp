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
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Utility/ocWebLinksAPI.h"
#include "platform/Env.h"

namespace {

// Defaults for options the command line leaves out; Url and Key have none. Threads counts threads
// in blocking mode and searches kept in flight in async mode.
struct BenchOptions {
  std::string Url;
  std::string Key;
  std::string Term = "volcanoes";
  int Threads = 8;
  double Seconds = 2;
  bool Reuse = true;
  bool Async = false;
};

// False on an unknown option, after saying which.
bool ParseOptions(int argc, char** argv, BenchOptions& aOptions) {
  // Options are read as name-value pairs, so a last name with no value after it is skipped. For
  // example, "--url X --key" sets only Url.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--url")
      aOptions.Url = value;
    else if (name == "--key")
      aOptions.Key = value;
    else if (name == "--term")
      aOptions.Term = value;
    else if (name == "--threads")
      aOptions.Threads = std::stoi(value);
    else if (name == "--seconds")
      aOptions.Seconds = std::stod(value);
    else if (name == "--reuse")
      aOptions.Reuse = value != "0";
    else if (name == "--async")
      aOptions.Async = value != "0";
    else {
      std::cerr << "unknown option " << name << "\n";
      return false;
    }
  }
  return true;
}

// Atomic, as several worker threads or completions add to these at once. Every finished search
// counts in Done, and one with no results counts in Empty as well.
struct Counts {
  std::atomic<long> Done{0};
  std::atomic<long> Empty{0};
};

// Keeps aInFlight searches running from their own completions until aEnd.
void RunAsync(ov8::TWebLinksAPI& aApi, const std::string& aTerm, int aInFlight,
              std::chrono::steady_clock::time_point aEnd, Counts& aCounts) {
  // lock, idle, inFlight and launch are locals the callbacks reach by reference, so this function
  // must not return before the last completion has run.
  std::mutex lock;
  std::condition_variable idle;
  int inFlight = 0;
  // Each completion starts the next search itself, so each of the aInFlight chains keeps one
  // search running.
  std::function<void()> launch = [&] {
    aApi.SearchAsync(aTerm, [&](std::vector<ov8::TWeblinkResult> aResults) {
      ++aCounts.Done;
      if (aResults.empty()) ++aCounts.Empty;
      // After aEnd a chain stops and takes one off the in-flight count, so the count reaches zero
      // only once every chain has ended.
      if (std::chrono::steady_clock::now() < aEnd) {
        launch();
      } else {
        std::lock_guard guard(lock);
        if (--inFlight == 0) idle.notify_all();
      }
    });
  };
  {
    // Set before the first launch, so that an early completion cannot take the count to zero
    // before every chain has started.
    std::lock_guard guard(lock);
    inFlight = aInFlight;
  }
  for (int i = 0; i < aInFlight; ++i) launch();
  std::unique_lock guard(lock);
  idle.wait(guard, [&] { return inFlight == 0; });
}

// aThreads threads, each searching one after another until aEnd.
void RunBlocking(ov8::TWebLinksAPI& aApi, const std::string& aTerm, int aThreads,
                 std::chrono::steady_clock::time_point aEnd, Counts& aCounts) {
  std::vector<std::thread> workers;
  for (int t = 0; t < aThreads; ++t) {
    // Captures by reference; the join at the end keeps aTerm, aEnd and aCounts alive while the
    // workers run.
    workers.emplace_back([&] {
      // Reused by each search of this thread.
      std::vector<ov8::TWeblinkResult> results;
      while (std::chrono::steady_clock::now() < aEnd) {
        aApi.Search(aTerm, results);
        ++aCounts.Done;
        if (results.empty()) ++aCounts.Empty;
      }
    });
  }
  for (auto& w : workers) w.join();
}

}  // namespace

int main(int argc, char** argv) {
  BenchOptions bench;
  if (!ParseOptions(argc, argv, bench)) return 2;
  ov8::platform::HttpClientOptions options;
  options.ReuseConnections = bench.Reuse;
  options.ConnectTimeout = std::chrono::seconds(2);
  options.ReadTimeout = std::chrono::seconds(5);
  options.Threads = 1;
  ov8::TWebLinksAPI api(ov8::platform::Env::Default().GetHttp(), options);
  api.SetAPIurl(bench.Url);
  api.SetAPIkey(bench.Key);

  Counts counts;
  const auto start = std::chrono::steady_clock::now();
  // Converts fractional seconds into clock ticks, so that "--seconds 2.5" gives 2.5 s.
  const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(bench.Seconds));
  if (bench.Async)
    RunAsync(api, bench.Term, bench.Threads, end, counts);
  else
    RunBlocking(api, bench.Term, bench.Threads, end, counts);
  // Measured after the last search ends, so searches still running at the deadline count in the
  // time. For example, 5000 searches in 2.5 s print 2000 searches/s.
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // "on " is padded to the width of "off", so the columns of lines from different runs stay
  // aligned.
  std::cout << (bench.Async ? "async" : "blocking") << " reuse=" << (bench.Reuse ? "on " : "off")
            << " " << (bench.Async ? "in-flight=" : "threads=") << bench.Threads << ": "
            << counts.Done << " searches, " << counts.Empty << " empty, "
            << static_cast<long>(counts.Done / elapsed) << " searches/s" << std::endl;
  return 0;
}
