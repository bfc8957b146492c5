// HelperProcess on Linux: the child is spawned with pipes and read with poll; reading lines is
// shared with Windows (platform/testing/HelperProcess.cpp).
#include "platform/testing/HelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/Error.h"
#include "platform/linux/LinuxError.h"

extern char** environ;

namespace ov8::platform {

HelperProcess::HelperProcess(const std::string& aProgram, const std::vector<std::string>& aArgs) {
  int input[2];
  int output[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; the dup2 actions still give the
  // child its own descriptors 0 and 1, because dup2 clears that flag.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    ThrowSystemError("pipe", "", errno);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's input is the read end of one pipe and its output the write end of the other; its
  // stderr is inherited.
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(aProgram.c_str()));
  for (const auto& arg : aArgs) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // posix_spawnp searches PATH and returns an error number instead of setting errno, so rc is what
  // is reported.
  const int rc = ::posix_spawnp(&zPid, aProgram.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  // The parent keeps only its own ends; with the child's ends closed here, reads see end of file
  // once the child exits.
  zInput = input[1];
  zOutput = output[0];
  if (rc != 0) {
    ::close(zInput);
    ::close(zOutput);
    ThrowSystemError("start", aProgram, rc);
  }
}

HelperProcess::~HelperProcess() {
  // Its output goes first, so that a helper blocked on writing it ends too.
  CloseInput();
  ::close(zOutput);
  // A child that has not ended within Wait's default time is killed and then reaped with a
  // blocking waitpid.
  if (Wait() == -1) {
    Kill();
    ::waitpid(zPid, &zStatus, 0);
  }
}

int HelperProcess::Pid() const { return zPid; }

void HelperProcess::CloseInput() {
  if (zInput >= 0) ::close(zInput);
  zInput = -1;
}

// Polls every 5 ms without blocking; returns -1 on time-out, else the raw status, which later
// calls return again.
int HelperProcess::Wait(std::chrono::milliseconds aTimeout) {
  const auto start = std::chrono::steady_clock::now();
  while (!zEnded) {
    if (::waitpid(zPid, &zStatus, WNOHANG) == zPid) {
      zEnded = true;
      break;
    }
    if (std::chrono::steady_clock::now() - start >= aTimeout) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return zStatus;
}

void HelperProcess::Kill() {
  if (!zEnded) ::kill(zPid, SIGKILL);
}

int HelperProcess::ExitCodeOf(int aStatus) {
  // -1 for a time-out or a child ended by a signal.
  return aStatus != -1 && WIFEXITED(aStatus) ? WEXITSTATUS(aStatus) : -1;
}

// Appends one read of at most 4096 bytes to zBuffered; false when the deadline has passed, poll
// times out or fails, or the output is at its end.
bool HelperProcess::xxFill(std::chrono::steady_clock::time_point aDeadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      aDeadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd fd{zOutput, POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[4096];
  const ssize_t n = ::read(zOutput, chunk, sizeof chunk);
  if (n <= 0) return false;
  zBuffered.append(chunk, static_cast<std::size_t>(n));
  return true;
}

}  // namespace ov8::platform
