#include "platform/linux/LinuxError.h"

#include <cstring>

#include "platform/SystemError.h"

namespace ov8::platform {

std::string SystemErrorText(int aCode) {
  if (aCode == kRefusedByOwner)
    return "the path passes through a link or folder that another account controls";
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(aCode, buffer, sizeof buffer);
  return text;
}

void ThrowSystemError(const std::string& aOperation, const std::string& aPath, int aCode) {
  const std::string reason = SystemErrorText(aCode);
  throw ESystemError(aOperation, aPath.empty() ? reason : aPath + ": " + reason);
}

}  // namespace ov8::platform
