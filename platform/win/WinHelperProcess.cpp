// HelperProcess on Windows, over WinChildProcess; reading lines is shared with Linux.
#include "platform/testing/HelperProcess.h"

#include "platform/win/WinChildProcess.h"

namespace ov8::platform {

HelperProcess::HelperProcess(const std::string& aProgram, const std::vector<std::string>& aArgs) {
  std::vector<std::string> arguments{aProgram};
  arguments.insert(arguments.end(), aArgs.begin(), aArgs.end());
  zChild = std::make_unique<WinChildProcess>(arguments, false);
}

// WinChildProcess's own end closes the input, waits and terminates.
HelperProcess::~HelperProcess() = default;

int HelperProcess::Pid() const { return static_cast<int>(zChild->Pid()); }

void HelperProcess::CloseInput() { zChild->CloseInput(); }

int HelperProcess::Wait(std::chrono::milliseconds aTimeout) {
  if (!zEnded) {
    const auto code = zChild->Wait(aTimeout);
    if (!code) return -1;
    zEnded = true;
    zStatus = static_cast<int>(*code);
  }
  return zStatus;
}

void HelperProcess::Kill() {
  if (!zEnded) zChild->Kill();
}

int HelperProcess::ExitCodeOf(int aStatus) { return aStatus; }

bool HelperProcess::xxFill(std::chrono::steady_clock::time_point aDeadline) {
  return zChild->ReadSome(zBuffered, aDeadline);
}

}  // namespace ov8::platform
