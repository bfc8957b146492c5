#pragma once

#include <string>

namespace ov8::platform {

// The code of a path's walk (LinuxSafePath.h) that met a link or folder it may not pass: not
// an errno value.
inline constexpr int kRefusedByOwner = -1;

// Raises ESystemError for a failed system call, the backend's one way to raise one: labelled
// aOperation, described "<path>: <reason>" (the reason alone when aPath is empty), the reason
// being SystemErrorText(aCode).
[[noreturn]] void ThrowSystemError(const std::string& aOperation, const std::string& aPath,
                                   int aCode);

// The system's description of an errno value ("Permission denied"), or of kRefusedByOwner.
std::string SystemErrorText(int aCode);

}  // namespace ov8::platform
