#pragma once

#include <string>

namespace ov8::platform {

// Raises EOV8Error for a failed system call: "<operation> <path>: <reason>". The reason is
// the system's description of aErrno. An empty aPath is left out.
[[noreturn]] void ThrowSystemError(const std::string& aOperation, const std::string& aPath,
                                   int aErrno);

// The system's description of an error number ("Permission denied").
std::string SystemErrorText(int aErrno);

}  // namespace ov8::platform
