#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "Utility/ocLog.h"
#include "Utility/ocSystemInfo.h"
#include "Utility/ocWebLinksAPI.h"
#include "manager/ManagerPresenter.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeConsole.h"
#include "platform/testing/FakeFileSystem.h"
#include "platform/testing/FakeHttp.h"
#include "platform/testing/FakeServiceManager.h"
#include "platform/testing/TestEnv.h"

namespace ov8::testing {

// The window's texts, as a user reads them.
inline constexpr char kDefaultName[] = "Orvanta v8 \"Zantelo Weblinks API\" Interface Server";
inline constexpr char kNameMessage[] = "Save cancelled : \"Library Name\" NOT entered";
inline constexpr char kKeyMessage[] = "Save cancelled : \"API Key\" NOT entered";
inline constexpr char kPrefix[] = "\"Orvanta v8 \"Zantelo Weblinks API\" Interface Server\" is ";
inline constexpr char kAttempting[] =
    "Attempting to start \"Orvanta v8 \"Zantelo Weblinks API\" Interface Server\"";
inline constexpr char kStarted[] =
    "\"Orvanta v8 \"Zantelo Weblinks API\" Interface Server\" started";

// The manager's world in memory: the settings files on a fake file system, the engine service
// in a fake service manager, a clock whose waits return at once, WebLinks answers from a
// table, and the process's own objects (state, log, WebLinks client) made for the test. While
// it lives it is the process's platform default.
class ManagerTestBed {
 public:
  static constexpr char kAddinFile[] = "/data/Server/OV8_Addin.ini";
  static constexpr char kLogFile[] = "/data/Log/OV8_ZanteloAPImgr.log";
  static constexpr char kProgramFile[] = "/data/Config/OV8_ZanteloAPImgr.ini";
  static constexpr char kCaption[] = "Orvanta v8.8j [856]";
  // The API address the add-in file names once UseAPI has run.
  static constexpr char kAPIurl[] = "http://127.0.0.1:16999";

  // The folders exist, the add-in file does not; the engine service is not installed.
  ManagerTestBed();
  ManagerTestBed(const ManagerTestBed&) = delete;
  ManagerTestBed& operator=(const ManagerTestBed&) = delete;

  ManagerServices Services();

  // The add-in file's text, with its line ends as "\n" ("" when it does not exist).
  std::string AddinText() const;
  // Puts "Key=Value" lines into the add-in file as it is written by hand.
  void WriteAddin(const std::string& aText);
  // The engine service, installed in aState.
  void InstallService(std::uint32_t aState);
  // The engine service, installed and running; a restart's stop waits (in the clock's sleep)
  // until ReleaseRestart, then the service stops and starts as asked.
  void HoldRestart();
  void ReleaseRestart();
  // Points the add-in file's "APIurl" at kAPIurl, which answers with aStatus, aReason and a
  // JSON aBody.
  void UseAPI(int aStatus, const std::string& aReason, const std::string& aBody);
  // A WebLinks answer of aCount records.
  static std::string APIanswer(int aCount);

  platform::FakeFileSystem Files;
  platform::FakeClock Clock;
  platform::FakeConsole Console;
  platform::FakeServiceManager ServiceManager;
  platform::FakeHttp Http;
  TAppState State{"admin", true, false};
  TAppLog Log{Files, Clock, Console, nullptr};
  std::unique_ptr<TWebLinksAPI> WebLinks;

 private:
  platform::TestEnv zEnv;
  std::promise<void> zRelease;
};

}  // namespace ov8::testing
