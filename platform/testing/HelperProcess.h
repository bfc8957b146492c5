#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace ov8::platform {

// A program that a test runs beside itself (a stand-in server, a shell snippet). Its
// standard input is a pipe that stays open until the helper is destroyed; its standard
// output is read through the methods below. Destroying the helper closes its input, waits
// briefly for it to end and then kills it. For tests only; not thread-safe.
class HelperProcess final {
 public:
  // Raises EOV8Error when the program cannot be started.
  HelperProcess(const std::string& aProgram, const std::vector<std::string>& aArgs);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // The next line of output without its line end. Raises EOV8Error when none comes in time.
  std::string ReadLine(std::chrono::milliseconds aTimeout = std::chrono::seconds(10));
  // Everything until the program closes its output, or what came within the time.
  std::string ReadAll(std::chrono::milliseconds aTimeout = std::chrono::seconds(10));
  // The port of a first line such as "listening on 127.0.0.1:41234".
  int ReadListeningPort(std::chrono::milliseconds aTimeout = std::chrono::seconds(10));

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
};

}  // namespace ov8::platform
