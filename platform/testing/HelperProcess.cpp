// What HelperProcess reads, the same on every system; starting and reading the child is
// the system's (HelperProcess.cpp, platform/win/WinHelperProcess.cpp).
#include <utility>

#include "platform/Error.h"
#include "platform/testing/HelperProcess.h"

namespace ov8::platform {

std::string HelperProcess::ReadLine(std::chrono::milliseconds aTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  for (;;) {
    const std::size_t end = zBuffered.find('\n');
    if (end != std::string::npos) {
      std::string line = zBuffered.substr(0, end);
      zBuffered.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (!xxFill(deadline)) throw EOV8Error("helper process wrote no line in time");
  }
}

std::string HelperProcess::ReadAll(std::chrono::milliseconds aTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  while (xxFill(deadline)) {
  }
  return std::exchange(zBuffered, std::string());
}

int HelperProcess::ReadListeningPort(std::chrono::milliseconds aTimeout) {
  const std::string line = ReadLine(aTimeout);
  const std::size_t colon = line.rfind(':');
  if (line.find("listening on") == std::string::npos || colon == std::string::npos) {
    throw EOV8Error("unexpected first line from helper: " + line);
  }
  return std::stoi(line.substr(colon + 1));
}

}  // namespace ov8::platform
