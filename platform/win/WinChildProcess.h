#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov8::platform {

// A program started with pipes for its standard input and output; its standard error goes
// to the output pipe or to this process's standard error. The child inherits these handles
// and no others: a socket or file of this process never outlives it in a child.
// For tests and tools; not thread-safe.
class WinChildProcess final {
 public:
  // aArguments[0] is the program. Raises EOV8Error when it cannot be started.
  WinChildProcess(const std::vector<std::string>& aArguments, bool aMergeError);
  WinChildProcess(const WinChildProcess&) = delete;
  WinChildProcess& operator=(const WinChildProcess&) = delete;
  // Closes its input, waits up to 10 seconds for its end, then terminates it.
  ~WinChildProcess();

  std::uint32_t Pid() const { return zPid; }
  void CloseInput();
  // Appends what the child has written, waiting until something comes or aDeadline. False at
  // the end of its output or at the deadline.
  bool ReadSome(std::string& aOut, std::chrono::steady_clock::time_point aDeadline);
  // Its exit code, or nullopt when it has not ended within aTimeout.
  std::optional<std::uint32_t> Wait(std::chrono::milliseconds aTimeout);
  void Kill();

 private:
  void* zProcess = nullptr;
  void* zInput = nullptr;
  void* zOutput = nullptr;
  std::uint32_t zPid = 0;
};

// One argument quoted for a Windows command line, as the C runtime splits it again.
std::string QuoteWindowsArgument(const std::string& aArgument);

}  // namespace ov8::platform
