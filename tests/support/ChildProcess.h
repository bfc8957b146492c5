#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
namespace ov8::platform {
class WinChildProcess;
}
#endif

namespace ov8::testing {

// A helper program run by a test: its standard input and output are pipes. The destructor
// closes the input and reaps the child (killing it when it does not end within 10 seconds).
class ChildProcess final {
 public:
  explicit ChildProcess(const std::vector<std::string>& aArguments);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t Pid() const { return zPid; }
  // The next line of its output, without the line end; empty at end of output or after
  // aTimeoutMs.
  std::string ReadLine(int aTimeoutMs = 10000);
  // All of its remaining output, until it closes it or aTimeoutMs has passed.
  std::string ReadAll(int aTimeoutMs = 30000);
  // Closes its standard input, which asks the helper programs to end.
  void CloseInput();
  // Waits (bounded) for the end; returns the raw wait status (on Windows the exit code), or
  // -1 after the bound.
  int Wait(int aTimeoutMs = 10000);

 private:
#ifdef _WIN32
  std::unique_ptr<platform::WinChildProcess> zChild;
#endif
  pid_t zPid = -1;
  int zInput = -1;
  int zOutput = -1;
  std::string zPending;
  bool zReaped = false;
  int zStatus = -1;
};

// What a finished command gave.
struct CommandResult {
  int ExitCode = -1;   // -1 when it did not end normally within the time-out
  std::string Output;  // its standard output
};

// Runs a program (aArguments[0] is its path) with empty input; kills it after aTimeoutMs.
CommandResult RunCommand(const std::vector<std::string>& aArguments, int aTimeoutMs = 30000);

}  // namespace ov8::testing
