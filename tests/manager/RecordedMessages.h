#pragma once

#include <string>
#include <vector>

#include "manager/OV8_ZanteloAPImgr_main.h"

namespace ov8::testing {

// Hooks that record each message box instead of showing it.
struct RecordedMessages {
  std::vector<std::string> Texts;
  bool ControlHeld = false;

  WindowHooks Hooks() {
    WindowHooks hooks;
    hooks.ShowMessage = [this](MessageKind, const std::string& aText) { Texts.push_back(aText); };
    hooks.ControlHeld = [this] { return ControlHeld; };
    return hooks;
  }
};

}  // namespace ov8::testing
