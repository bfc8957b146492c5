#pragma once

#include <string>

#include "platform/Error.h"

namespace ov8::platform {

// A failed operating-system call: the operation's label (for example "OpenFileMapping") and
// the system's description of the reason, kept apart so that the caller can log them as
// "ERROR : [" label "]  " description. The message is the label, ":  " and the description.
class ESystemError final : public EOV8Error {
 public:
  ESystemError(const std::string& aLabel, const std::string& aDescription)
      : EOV8Error(aLabel + ":  " + aDescription), zLabel(aLabel), zDescription(aDescription) {}

  const std::string& Label() const { return zLabel; }
  const std::string& Description() const { return zDescription; }

 private:
  std::string zLabel;
  std::string zDescription;
};

}  // namespace ov8::platform
