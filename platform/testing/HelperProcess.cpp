// What HelperProcess reads, the same on every system; starting, reading and ending the child
// is the system's (platform/linux/LinuxHelperProcess.cpp, platform/win/WinHelperProcess.cpp).
#include "platform/testing/HelperProcess.h"

#include <utility>

#include "platform/Error.h"

namespace ov8::platform {

std::optional<std::string> HelperProcess::TryReadLine(std::chrono::milliseconds aTimeout) {
  // One deadline covers the whole call, so several partial reads together never take longer than
  // aTimeout.
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  for (;;) {
    const std::size_t end = zBuffered.find('\n');
    if (end != std::string::npos) {
      std::string line = zBuffered.substr(0, end);
      zBuffered.erase(0, end + 1);
      // Strips a trailing carriage return, so CRLF output reads the same as LF output.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // A partial line left in zBuffered at the end of the output is not returned here; ReadAll
    // still gets it.
    if (!xxFill(deadline)) return std::nullopt;
  }
}

std::string HelperProcess::ReadLine(std::chrono::milliseconds aTimeout) {
  std::optional<std::string> line = TryReadLine(aTimeout);
  if (!line) throw EOV8Error("helper process wrote no line in time");
  return std::move(*line);
}

std::string HelperProcess::ReadAll(std::chrono::milliseconds aTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  while (xxFill(deadline)) {
  }
  // Takes the buffer and leaves it empty, including any partial line that TryReadLine held back.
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

CommandResult RunProgram(const std::string& aProgram, const std::vector<std::string>& aArgs,
                         std::chrono::milliseconds aTimeout) {
  HelperProcess child(aProgram, aArgs);
  child.CloseInput();
  CommandResult result;
  result.Output = child.ReadAll(aTimeout);
  // Once ReadAll has returned, the output is closed or the time is spent; one more second is
  // allowed for the exit.
  const int status = child.Wait(std::chrono::seconds(1));
  if (status == -1) {
    // On time-out the child is killed, and ExitCode keeps CommandResult's default while the output
    // read so far is still returned.
    child.Kill();
    return result;
  }
  result.ExitCode = HelperProcess::ExitCodeOf(status);
  return result;
}

}  // namespace ov8::platform
