/*
 * Implements the manager's backend by forwarding each call to the process-wide units: application
 * state, log, server paths, the INI functions, the service functions and the WebLinks client.
 * SystemManagerBackend keeps one value of its own, the program settings file, taken from the
 * server paths when it is made and replaced by SetProgramSettingsFile; everything else is read
 * afresh on each call. NewManagerBackend returns a new instance as the abstract interface.
 */
#include "manager/ManagerBackend.h"

#include <vector>

#include "Utility/ocINI.h"
#include "Utility/ocLog.h"
#include "Utility/ocServiceManager.h"
#include "Utility/ocSystemInfo.h"
#include "Utility/ocVersionInfo.h"
#include "Utility/ocWebLinksAPI.h"
#include "serverlink/ovVariables.h"

// The one place where the manager meets the system's units; each method is one call.
// The shared start-up has run before the backend is made (see the program's main).

namespace ov8 {
namespace {

class SystemManagerBackend final : public ManagerBackend {
 public:
  // The path is copied once here; ProgramSettingsFile returns this copy until
  // SetProgramSettingsFile replaces it.
  SystemManagerBackend() : zProgramSettingsFile(ServerPaths().ProgramSettingsFile) {}

  std::string Caption() override { return AppVersionInfo().Caption(); }
  bool IsAdministrator() override { return AppState().UserMode() == umAdministrator; }
  void EnterState(std::uint16_t aAS) override { AppState().Enter(aAS); }

  void StartLog() override {
    AppLog().SetFileName(ServerPaths().LogFile);
    AppLog().Resume();
  }
  void SetTracing(bool aOn) override {
    if (aOn) {
      AppLog().TraceOn();
    } else {
      AppLog().TraceOff();
    }
  }

  std::string AddinSettingsFile() override { return ServerPaths().AddinIniFile; }
  std::string ProgramSettingsFile() override { return zProgramSettingsFile; }
  void SetProgramSettingsFile(const std::string& aFileName) override {
    zProgramSettingsFile = aFileName;
  }

  std::string GetINIString(const std::string& aFileName, const std::string& aSection,
                           const std::string& aKey, const std::string& aDefault) override {
    // The ov8:: qualifier is needed: unqualified, the name would find this member itself and call
    // it again.
    return ov8::GetINIString(aFileName, aSection, aKey, aDefault);
  }
  int GetINIInteger(const std::string& aFileName, const std::string& aSection,
                    const std::string& aKey, int aDefault) override {
    return ov8::GetINIInteger(aFileName, aSection, aKey, aDefault);
  }
  bool GetINIBoolean(const std::string& aFileName, const std::string& aSection,
                     const std::string& aKey, bool aDefault) override {
    return ov8::GetINIBoolean(aFileName, aSection, aKey, aDefault);
  }
  void SetINIString(const std::string& aFileName, const std::string& aSection,
                    const std::string& aKey, const std::string& aValue) override {
    ov8::SetINIString(aFileName, aSection, aKey, aValue);
  }

  std::uint32_t ServiceStatus(const std::string& aMachine, const std::string& aService,
                              std::string& aStateText) override {
    // Qualified for the same reason: unqualified, ServiceStatus and ServiceStart here would name
    // these members.
    return ov8::ServiceStatus(aMachine, aService, aStateText);
  }
  bool ServiceStart(const std::string& aMachine, const std::string& aService) override {
    return ov8::ServiceStart(aMachine, aService);
  }

  void SetAPIkey(const std::string& aAPIkey) override { WebLinksAPI().SetAPIkey(aAPIkey); }
  std::size_t Search(const std::string& aTerm, std::string* aWhy) override {
    // The test search goes to the same API address as the engine's searches.
    WebLinksAPI().SetAPIurl(ov8::GetINIString(ServerPaths().AddinIniFile, kAddinSection,
                                              "APIurl", TWebLinksAPI::kDefaultAPIurl));
    // The results are discarded once counted; only their number is returned, 0 when the search
    // fails.
    std::vector<TWeblinkResult> results;
    WebLinksAPI().Search(aTerm, results, aWhy);
    return results.size();
  }

 private:
  std::string zProgramSettingsFile;
};

}  // namespace

std::unique_ptr<ManagerBackend> NewManagerBackend() {
  // Each call makes a separate instance with its own copy of the settings file path.
  return std::make_unique<SystemManagerBackend>();
}

}  // namespace ov8
