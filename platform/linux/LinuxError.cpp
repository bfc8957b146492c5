#include "platform/linux/LinuxError.h"

#include <cstring>

#include "platform/Error.h"

namespace ov8::platform {

std::string SystemErrorText(int aErrno) {
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(aErrno, buffer, sizeof buffer);
  return text;
}

void ThrowSystemError(const std::string& aOperation, const std::string& aPath, int aErrno) {
  std::string message = aOperation;
  if (!aPath.empty()) message += " " + aPath;
  message += ": " + SystemErrorText(aErrno);
  throw EOV8Error(message);
}

}  // namespace ov8::platform
