#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace ov8::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& aArguments) {
  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  zPid = ::fork();
  if (zPid < 0) throw std::runtime_error("fork failed");
  if (zPid == 0) {
    ::dup2(input[0], 0);
    ::dup2(output[1], 1);
    std::vector<char*> argv;
    for (const auto& argument : aArguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  zInput = input[1];
  zOutput = output[0];
}

ChildProcess::~ChildProcess() {
  CloseInput();
  if (Wait() == -1) {
    ::kill(zPid, SIGKILL);
    Wait();
  }
  if (zOutput >= 0) ::close(zOutput);
}

std::string ChildProcess::ReadLine(int aTimeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (true) {
    auto end = zPending.find('\n');
    if (end != std::string::npos) {
      std::string line = zPending.substr(0, end);
      zPending.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    struct pollfd ready {
      zOutput, POLLIN, 0
    };
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return {};
    char buffer[256];
    ssize_t got = ::read(zOutput, buffer, sizeof buffer);
    if (got <= 0) return {};
    zPending.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string ChildProcess::ReadAll(int aTimeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd ready {
      zOutput, POLLIN, 0
    };
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    ssize_t got = ::read(zOutput, buffer, sizeof buffer);
    if (got <= 0) break;
    zPending.append(buffer, static_cast<std::size_t>(got));
  }
  std::string all;
  all.swap(zPending);
  return all;
}

void ChildProcess::CloseInput() {
  if (zInput >= 0) ::close(zInput);
  zInput = -1;
}

int ChildProcess::Wait(int aTimeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (!zReaped) {
    pid_t done = ::waitpid(zPid, &zStatus, WNOHANG);
    if (done == zPid) {
      zReaped = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return zStatus;
}

CommandResult RunCommand(const std::vector<std::string>& aArguments, int aTimeoutMs) {
  ChildProcess child(aArguments);
  child.CloseInput();
  CommandResult result;
  result.Output = child.ReadAll(aTimeoutMs);
  int status = child.Wait(1000);
  if (status == -1) {
    ::kill(child.Pid(), SIGKILL);
    return result;
  }
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace ov8::testing
