#include "tests/manager/FakeManagerBackend.h"

#include <algorithm>
#include <cctype>

#include "platform/Error.h"

namespace ov8::testing {
namespace {

// Compares case-insensitively and returns false when the lengths differ, because the four-iterator
// form of std::equal checks both ends. The bytes are passed to tolower as unsigned char to keep
// tolower's argument in range.
bool SameName(const std::string& aLeft, const std::string& aRight) {
  return std::equal(
      aLeft.begin(), aLeft.end(), aRight.begin(), aRight.end(),
      [](unsigned char aA, unsigned char aB) { return std::tolower(aA) == std::tolower(aB); });
}

}  // namespace

void FakeManagerBackend::SetProgramSettingsFile(const std::string& aFileName) {
  Record("SetProgramSettingsFile " + aFileName);
  zProgramFile = aFileName;
}

std::string* FakeManagerBackend::Find(const std::string& aFileName, const std::string& aSection,
                                      const std::string& aKey) {
  // The lookup uses operator[], so looking in an unknown file adds an empty entry for it. Every
  // section with a matching name is searched, in file order, so the first matching key wins. The
  // returned pointer points into the vectors and is invalidated once a key or section is appended.
  for (Section& section : zFiles[aFileName]) {
    if (!SameName(section.Name, aSection)) continue;
    for (auto& [key, value] : section.Keys) {
      if (SameName(key, aKey)) return &value;
    }
  }
  return nullptr;
}

std::string FakeManagerBackend::GetINIString(const std::string& aFileName,
                                             const std::string& aSection, const std::string& aKey,
                                             const std::string& aDefault) {
  Record("GetINIString " + aFileName + " " + aSection + " " + aKey);
  // A missing key is written with its default before it is returned. The log then shows
  // "GetINIString" followed by "SetINIString", and reading a read-only file throws.
  if (Find(aFileName, aSection, aKey) == nullptr) {
    SetINIString(aFileName, aSection, aKey, aDefault);
  }
  return *Find(aFileName, aSection, aKey);
}

int FakeManagerBackend::GetINIInteger(const std::string& aFileName, const std::string& aSection,
                                      const std::string& aKey, int aDefault) {
  Record("GetINIInteger " + aFileName + " " + aSection + " " + aKey);
  if (Find(aFileName, aSection, aKey) == nullptr) {
    SetINIString(aFileName, aSection, aKey, std::to_string(aDefault));
  }
  // std::stoi parses a leading number, so "12abc" reads as 12. Text that is not a number, or one
  // out of int range, throws and falls back to aDefault even when the stored text is kept.
  try {
    return std::stoi(*Find(aFileName, aSection, aKey));
  } catch (const std::exception&) {
    return aDefault;
  }
}

bool FakeManagerBackend::GetINIBoolean(const std::string& aFileName, const std::string& aSection,
                                       const std::string& aKey, bool aDefault) {
  Record("GetINIBoolean " + aFileName + " " + aSection + " " + aKey);
  if (Find(aFileName, aSection, aKey) == nullptr) {
    SetINIString(aFileName, aSection, aKey, aDefault ? "1" : "0");
  }
  const std::string& value = *Find(aFileName, aSection, aKey);
  // Only "1" or text starting with T or t counts as true. So "true" and "T" are on, while "yes",
  // "0" and "10" are off.
  return value == "1" || (!value.empty() && (value[0] == 'T' || value[0] == 't'));
}

void FakeManagerBackend::SetINIString(const std::string& aFileName, const std::string& aSection,
                                      const std::string& aKey, const std::string& aValue) {
  Record("SetINIString " + aFileName + " " + aSection + " " + aKey + "=" + aValue);
  // The call is recorded before this check, so a refused write still appears in the log.
  if (zReadOnly.count(aFileName) != 0) throw EOV8Error("Unable to write to " + aFileName);
  // An existing key is overwritten where it stands, which keeps the order that Text reports.
  if (std::string* value = Find(aFileName, aSection, aKey)) {
    *value = aValue;
    return;
  }
  std::vector<Section>& sections = zFiles[aFileName];
  auto section = std::find_if(sections.begin(), sections.end(),
                              [&](const Section& aS) { return SameName(aS.Name, aSection); });
  // A new key goes to the first section with that name, and a new section is appended at the end
  // of the file.
  if (section == sections.end()) section = sections.insert(sections.end(), Section{aSection, {}});
  section->Keys.emplace_back(aKey, aValue);
}

std::string FakeManagerBackend::Text(const std::string& aFileName) const {
  std::string text;
  // Uses find rather than operator[], so this const reader never adds a file; an unknown file
  // gives "".
  const auto file = zFiles.find(aFileName);
  if (file == zFiles.end()) return text;
  for (const Section& section : file->second) {
    text += "[" + section.Name + "]\n";
    for (const auto& [key, value] : section.Keys) text += key + "=" + value + "\n";
  }
  return text;
}

std::uint32_t FakeManagerBackend::ServiceStatus(const std::string& aMachine,
                                                const std::string& aService,
                                                std::string& aStateText) {
  // Record takes `zLock` itself, and the mutex is not recursive, so each call is recorded before
  // the lock here is taken.
  Record("ServiceStatus [" + aMachine + "] " + aService);
  const std::lock_guard<std::mutex> lock(zLock);
  aStateText = zServiceState;
  // Only the exact text "Running" yields 4; any other state text yields 0.
  return aStateText == "Running" ? 4 : 0;
}

bool FakeManagerBackend::ServiceStart(const std::string& aMachine, const std::string& aService) {
  Record("ServiceStart [" + aMachine + "] " + aService);
  std::unique_lock<std::mutex> lock(zLock);
  // Blocks while HoldServiceStart is in force. The predicate is checked under the lock, so a
  // release that happens before the wait is not missed.
  zReleased.wait(lock, [this] { return !zHeld; });
  if (zStartSucceeds) zServiceState = "Running";
  return zStartSucceeds;
}

std::size_t FakeManagerBackend::Search(const std::string& aTerm, std::string* aWhy) {
  Record("Search " + aTerm);
  // aWhy is optional; when it is given it receives the configured failure text, which is empty for
  // none.
  if (aWhy != nullptr) *aWhy = zSearchFailure;
  return zSearchCount;
}

void FakeManagerBackend::Record(const std::string& aCall) {
  const std::lock_guard<std::mutex> lock(zLock);
  zCalls.push_back(aCall);
}

std::vector<std::string> FakeManagerBackend::Calls() const {
  const std::lock_guard<std::mutex> lock(zLock);
  return zCalls;
}

void FakeManagerBackend::ClearCalls() {
  const std::lock_guard<std::mutex> lock(zLock);
  zCalls.clear();
}

void FakeManagerBackend::SetService(const std::string& aStateText, bool aStartSucceeds) {
  const std::lock_guard<std::mutex> lock(zLock);
  zServiceState = aStateText;
  zStartSucceeds = aStartSucceeds;
}

void FakeManagerBackend::HoldServiceStart() {
  const std::lock_guard<std::mutex> lock(zLock);
  zHeld = true;
}

void FakeManagerBackend::ReleaseServiceStart() {
  {
    const std::lock_guard<std::mutex> lock(zLock);
    zHeld = false;
  }
  // Notifies after the lock is released, so a woken ServiceStart can take the lock at once.
  zReleased.notify_all();
}

WindowHooks RecordedMessages::Hooks() {
  WindowHooks hooks;
  // Both lambdas capture this, so the RecordedMessages must outlive the hooks. ControlHeld is read
  // at each call, so later changes to it are seen.
  hooks.ShowMessage = [this](MessageKind, const std::string& aText) { Texts.push_back(aText); };
  hooks.ControlHeld = [this] { return ControlHeld; };
  return hooks;
}

}  // namespace ov8::testing
