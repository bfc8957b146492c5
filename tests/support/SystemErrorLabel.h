#pragma once

#include <functional>
#include <string>

#include "platform/SystemError.h"

namespace ov8::testing {

// The label of the ESystemError that aCall raises, or "(nothing raised)".
inline std::string SystemErrorLabel(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const platform::ESystemError& e) {
    return e.Label();
  }
  return "(nothing raised)";
}

}  // namespace ov8::testing
