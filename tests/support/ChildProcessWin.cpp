// ChildProcess on Windows, over the backend's WinChildProcess.
#include "tests/support/ChildProcess.h"

#include "platform/win/WinChildProcess.h"

namespace ov8::testing {

using namespace std::chrono;

ChildProcess::ChildProcess(const std::vector<std::string>& aArguments)
    : zChild(std::make_unique<platform::WinChildProcess>(aArguments, false)) {
  zPid = static_cast<pid_t>(zChild->Pid());
}

ChildProcess::~ChildProcess() = default;

std::string ChildProcess::ReadLine(int aTimeoutMs) {
  const auto deadline = steady_clock::now() + milliseconds(aTimeoutMs);
  for (;;) {
    auto end = zPending.find('\n');
    if (end != std::string::npos) {
      std::string line = zPending.substr(0, end);
      zPending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (!zChild->ReadSome(zPending, deadline)) return {};
  }
}

std::string ChildProcess::ReadAll(int aTimeoutMs) {
  const auto deadline = steady_clock::now() + milliseconds(aTimeoutMs);
  while (zChild->ReadSome(zPending, deadline)) {
  }
  std::string all;
  all.swap(zPending);
  return all;
}

void ChildProcess::CloseInput() { zChild->CloseInput(); }

int ChildProcess::Wait(int aTimeoutMs) {
  if (!zReaped) {
    auto code = zChild->Wait(milliseconds(aTimeoutMs));
    if (!code) return -1;
    zReaped = true;
    zStatus = static_cast<int>(*code);
  }
  return zStatus;
}

CommandResult RunCommand(const std::vector<std::string>& aArguments, int aTimeoutMs) {
  ChildProcess child(aArguments);
  child.CloseInput();
  CommandResult result;
  result.Output = child.ReadAll(aTimeoutMs);
  const int status = child.Wait(1000);
  if (status == -1) return result;  // the destructor ends it
  result.ExitCode = status;
  return result;
}

}  // namespace ov8::testing
