#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/Console.h"

namespace ov8::platform {

// A console for tests: keeps every written line, answers ReadLine from queued input (nullopt,
// like a closed input, when none is queued) and can be told to fail writing. Thread-safe.
class FakeConsole final : public Console {
 public:
  bool WriteLine(const std::string& aText) override;
  std::optional<std::string> ReadLine() override;
  bool IsOutputTerminal() override { return true; }
  bool IsInputTerminal() override { return true; }

  std::vector<std::string> Lines() const;
  void ClearLines();
  void QueueInput(const std::string& aLine);
  // How many times ReadLine was called.
  int ReadCount() const;
  // While set, WriteLine keeps nothing and answers false.
  void SetFailWrites(bool aFail);

 private:
  mutable std::mutex zLock;
  std::vector<std::string> zLines;
  std::deque<std::string> zInput;
  int zReads = 0;
  bool zFailWrites = false;
};

}  // namespace ov8::platform
