#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "manager/ManagerBackend.h"
#include "manager/OV8_ZanteloAPImgr_main.h"

namespace ov8::testing {

// A backend that keeps the settings files in memory, in the order their keys were added,
// answers the service and search calls as told, and records every call.
class FakeManagerBackend final : public ManagerBackend {
 public:
  static constexpr char kAddinFile[] = "/data/Server/OV8_Addin.ini";
  static constexpr char kProgramFile[] = "/data/Config/OV8_ZanteloAPImgr.ini";

  std::string Caption() override { return "Orvanta v8.8j [856]"; }
  bool IsAdministrator() override { return zAdministrator; }
  void EnterState(std::uint16_t aAS) override { Record("EnterState " + std::to_string(aAS)); }
  void StartLog() override { Record("StartLog"); }
  void SetTracing(bool aOn) override { Record(aOn ? "TraceOn" : "TraceOff"); }

  std::string AddinSettingsFile() override { return kAddinFile; }
  std::string ProgramSettingsFile() override { return zProgramFile; }
  void SetProgramSettingsFile(const std::string& aFileName) override;

  std::string GetINIString(const std::string& aFileName, const std::string& aSection,
                           const std::string& aKey, const std::string& aDefault) override;
  int GetINIInteger(const std::string& aFileName, const std::string& aSection,
                    const std::string& aKey, int aDefault) override;
  bool GetINIBoolean(const std::string& aFileName, const std::string& aSection,
                     const std::string& aKey, bool aDefault) override;
  void SetINIString(const std::string& aFileName, const std::string& aSection,
                    const std::string& aKey, const std::string& aValue) override;

  std::uint32_t ServiceStatus(const std::string& aMachine, const std::string& aService,
                              std::string& aStateText) override;
  bool ServiceStart(const std::string& aMachine, const std::string& aService) override;

  void SetAPIkey(const std::string& aAPIkey) override { Record("SetAPIkey [" + aAPIkey + "]"); }
  std::size_t Search(const std::string& aTerm, std::string* aWhy = nullptr) override;

  // The file as lines "[Section]" and "Key=Value", in the order they were added.
  std::string Text(const std::string& aFileName) const;
  // Every call so far, oldest first; and forgetting them.
  std::vector<std::string> Calls() const;
  void ClearCalls();

  void SetAdministrator(bool aOn) { zAdministrator = aOn; }
  void SetReadOnly(const std::string& aFileName) { zReadOnly.insert(aFileName); }
  // The service's state text and whether a start succeeds.
  void SetService(const std::string& aStateText, bool aStartSucceeds);
  // While held, ServiceStart waits until Release.
  void HoldServiceStart();
  void ReleaseServiceStart();
  void SetSearchCount(std::size_t aCount) { zSearchCount = aCount; }
  // What the next searches say failed ("" for nothing).
  void SetSearchFailure(std::string aWhy) { zSearchFailure = std::move(aWhy); }

 private:
  struct Section {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Keys;
  };
  void Record(const std::string& aCall);
  std::string* Find(const std::string& aFileName, const std::string& aSection,
                    const std::string& aKey);

  std::map<std::string, std::vector<Section>> zFiles;
  std::set<std::string> zReadOnly;
  std::string zProgramFile = kProgramFile;
  bool zAdministrator = true;
  std::size_t zSearchCount = 0;
  std::string zSearchFailure;

  mutable std::mutex zLock;  // the calls and the service, touched by the restart thread
  std::condition_variable zReleased;
  std::vector<std::string> zCalls;
  std::string zServiceState = "Not Installed";
  bool zStartSucceeds = false;
  bool zHeld = false;
};

// Hooks that record each message box instead of showing it.
struct RecordedMessages {
  std::vector<std::string> Texts;
  bool ControlHeld = false;
  WindowHooks Hooks();
};

}  // namespace ov8::testing
