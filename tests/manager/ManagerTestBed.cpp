/*
 * Builds a fake environment for the manager: files, clock, console, service manager and HTTP
 * client, registered on one TestEnv. It adds the data folders and creates the web API client on
 * those fakes. ManagerTestBed::Services hands all of this to a presenter or window. Helpers read
 * and write the add-in file, install the service, script a restart that waits, and set the API's
 * answer.
 */
#include "tests/manager/ManagerTestBed.h"

#include <chrono>

#include "Utility/ocINI.h"
#include "platform/Env.h"
#include "serverlink/ovVariables.h"

namespace ov8::testing {

ManagerTestBed::ManagerTestBed() {
  zEnv.Use(&Files).Use(&Clock).Use(&Console).Use(&ServiceManager).Use(&Http);
  // These folders exist up front, so writes to the settings and log files have a place to go.
  for (const char* folder : {"/data/Server", "/data/Log", "/data/Config"}) {
    Files.AddDirectory(folder);
  }
  // Made after the fakes are in place, so that its clients are the fake's.
  WebLinks = std::make_unique<TWebLinksAPI>(platform::Env::Default().GetHttp());
}

ManagerServices ManagerTestBed::Services() {
  return ManagerServices{zEnv, State, Log, *WebLinks, kCaption, kAddinFile, kLogFile, kProgramFile};
}

std::string ManagerTestBed::AddinText() const {
  // An absent file reads as "". Carriage returns are dropped, so tests compare against "\n" lines.
  std::string text = Files.Content(kAddinFile).value_or("");
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

void ManagerTestBed::WriteAddin(const std::string& aText) { Files.AddFile(kAddinFile, aText); }

void ManagerTestBed::InstallService(std::uint32_t aState) {
  platform::ServiceDefinition service;
  service.Name = kServiceName;
  service.DisplayName = "ZanteloAPI";
  ServiceManager.AddService(service, aState);
}

// The restart sees a stop pending with progress, then stopped, then running. Every clock sleep
// blocks on the shared future until ReleaseRestart, and sharing the future lets the copied hook
// wait on it.
void ManagerTestBed::HoldRestart() {
  InstallService(platform::kServiceRunning);
  // The stop reports progress once before it settles.
  ServiceManager.ScriptStatuses(kServiceName, {{platform::kServiceStopPending, 1, 100},
                                               {platform::kServiceStopped, 0, 0},
                                               {platform::kServiceRunning, 0, 0}});
  std::shared_future<void> released = zRelease.get_future().share();
  Clock.SetSleepHook([released](std::chrono::milliseconds) { released.wait(); });
}

// A std::promise can be satisfied only once, so a second ReleaseRestart throws.
void ManagerTestBed::ReleaseRestart() { zRelease.set_value(); }

void ManagerTestBed::UseAPI(int aStatus, const std::string& aReason, const std::string& aBody) {
  platform::HttpResponse response;
  response.Ok = true;
  response.Status = aStatus;
  response.Reason = aReason;
  response.ContentType = "application/json";
  response.Body = aBody;
  Http.SetHostResponse("127.0.0.1:16999", response);
  // Also writes kAPIurl as APIurl, so the presenter's searches go to the fake host.
  SetINIString(Files, kAddinFile, kAddinSection, "APIurl", kAPIurl);
}

std::string ManagerTestBed::APIanswer(int aCount) {
  std::string records;
  // For 2 this gives two records with ids and title suffixes 1 and 2, comma-separated; 0 gives an
  // empty results array.
  for (int i = 1; i <= aCount; ++i) {
    if (i > 1) records += ",";
    records += R"({"subject":"Art","category":"Painting","title":"T)" + std::to_string(i) +
               R"(","description":"D","link":"L","id":)" + std::to_string(i) + "}";
  }
  return R"({"results":[)" + records + "]}";
}

}  // namespace ov8::testing
