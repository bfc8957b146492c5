// HelperProcess on Windows, over WinChildProcess; reading lines is shared with Linux.
#include "platform/testing/HelperProcess.h"

#include "platform/win/WinChildProcess.h"

namespace ov8::platform {

HelperProcess::HelperProcess(const std::string& aProgram, const std::vector<std::string>& aArgs) {
  std::vector<std::string> arguments{aProgram};
  arguments.insert(arguments.end(), aArgs.begin(), aArgs.end());
  zChild = std::make_unique<WinChildProcess>(arguments, false);
}

HelperProcess::~HelperProcess() = default;

bool HelperProcess::xxFill(std::chrono::steady_clock::time_point aDeadline) {
  return zChild->ReadSome(zBuffered, aDeadline);
}

}  // namespace ov8::platform
