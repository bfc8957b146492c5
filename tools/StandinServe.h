#pragma once

#include <chrono>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/Http.h"

namespace ov8::tools {

// Reads the command line: "--keep-running" sets aKeepRunning, every other "--name" goes to
// aTake with a way to fetch its value, and aTake says false for a name it does not know.
// Says what is wrong and gives false on a bad command line.
inline bool ReadOptions(
    int argc, char** argv, bool& aKeepRunning,
    const std::function<bool(const std::string& aName, const std::function<std::string()>& aValue)>&
        aTake) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::function<std::string()> value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
      return argv[++i];
    };
    try {
      if (arg == "--keep-running") {
        aKeepRunning = true;
      } else if (!aTake(arg, value)) {
        std::cerr << "unknown option " << arg << "\n";
        return false;
      }
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return false;
    }
  }
  return true;
}

// The stand-ins' common ending: announce the address, then serve until standard input
// closes (the test that started us has gone), or for ever with aKeepRunning.
inline void ServeUntilInputCloses(platform::HttpServer& aServer, const std::string& aAddress,
                                  bool aKeepRunning) {
  std::cout << "listening on " << aAddress << ":" << aServer.Port() << std::endl;
  if (aKeepRunning) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  aServer.Stop();
}

}  // namespace ov8::tools
