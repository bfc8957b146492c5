#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/RunCommand.h"

namespace ov8::platform {

// A program that a test runs beside itself (a stand-in server, the engine, a shell snippet).
// Its standard input is a pipe that stays open until CloseInput or the end; its standard
// output is read through the methods below. Destroying the helper closes its input, waits up
// to 10 seconds for it to end and then kills it. For tests only; not thread-safe.
class HelperProcess final {
 public:
  // aProgram is looked up on the PATH when it names no folder. Raises EOV8Error when the
  // program cannot be started.
  HelperProcess(const std::string& aProgram, const std::vector<std::string>& aArgs);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  int Pid() const;

  // The next line of output without its line end. Raises EOV8Error when none comes in time.
  std::string ReadLine(std::chrono::milliseconds aTimeout = std::chrono::seconds(10));
  // The next line, or nullopt at the end of the output or when none comes in time.
  std::optional<std::string> TryReadLine(
      std::chrono::milliseconds aTimeout = std::chrono::seconds(10));
  // Everything until the program closes its output, or what came within the time.
  std::string ReadAll(std::chrono::milliseconds aTimeout = std::chrono::seconds(10));
  // The port of a first line such as "listening on 127.0.0.1:41234".
  int ReadListeningPort(std::chrono::milliseconds aTimeout = std::chrono::seconds(10));

  // Closes its standard input, which asks the helper programs and stand-ins to end.
  void CloseInput();
  // Waits (bounded) for its end: the raw wait status (on Windows the exit code), or -1 when
  // it has not ended in time.
  int Wait(std::chrono::milliseconds aTimeout = std::chrono::seconds(10));
  // Ends it at once (SIGKILL; on Windows TerminateProcess). Wait collects it.
  void Kill();
  // The exit code in a status from Wait; -1 when the program did not exit normally.
  static int ExitCodeOf(int aStatus);

 private:
  // False at end of output or time-out.
  bool xxFill(std::chrono::steady_clock::time_point aDeadline);

#ifdef _WIN32
  std::unique_ptr<class WinChildProcess> zChild;
#else
  int zPid = -1;
  int zInput = -1;
  int zOutput = -1;
#endif
  std::string zBuffered;
  bool zEnded = false;
  int zStatus = -1;
};

// Runs a program with an empty standard input and takes its standard output, killing it
// after aTimeout. ExitCode is -1 when it did not exit normally in time.
CommandResult RunProgram(const std::string& aProgram, const std::vector<std::string>& aArgs,
                         std::chrono::milliseconds aTimeout = std::chrono::seconds(30));

}  // namespace ov8::platform
