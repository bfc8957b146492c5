/*
 * Backs the fake console with a line list and an input queue under one mutex: WriteLine appends
 * unless writes are set to fail, and ReadLine takes queued input oldest first.
 */
#include "platform/testing/FakeConsole.h"

namespace ov8::platform {

bool FakeConsole::WriteLine(const std::string& aText) {
  std::lock_guard guard(zLock);
  if (zFailWrites) return false;
  zLines.push_back(aText);
  return true;
}

std::optional<std::string> FakeConsole::ReadLine() {
  std::lock_guard guard(zLock);
  // Counted before the empty check, so reads that find no input still count.
  ++zReads;
  if (zInput.empty()) return std::nullopt;
  std::string line = zInput.front();
  zInput.pop_front();
  return line;
}

std::vector<std::string> FakeConsole::Lines() const {
  std::lock_guard guard(zLock);
  return zLines;
}

void FakeConsole::ClearLines() {
  std::lock_guard guard(zLock);
  zLines.clear();
}

void FakeConsole::QueueInput(const std::string& aLine) {
  std::lock_guard guard(zLock);
  zInput.push_back(aLine);
}

int FakeConsole::ReadCount() const {
  std::lock_guard guard(zLock);
  return zReads;
}

void FakeConsole::SetFailWrites(bool aFail) {
  std::lock_guard guard(zLock);
  zFailWrites = aFail;
}

}  // namespace ov8::platform
