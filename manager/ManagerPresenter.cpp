#include "manager/ManagerPresenter.h"

#include <exception>
#include <utility>
#include <vector>

#include "Utility/ocINI.h"
#include "Utility/ocLog.h"
#include "Utility/ocServiceManager.h"
#include "Utility/ocSystemInfo.h"
#include "Utility/ocVersionInfo.h"
#include "Utility/ocWebLinksAPI.h"
#include "serverlink/ovVariables.h"

namespace ov8 {
namespace {

constexpr char kDefaultName[] = "Orvanta v8 \"Zantelo Weblinks API\" Interface Server";
constexpr char kStatusPrefix[] = "\"Orvanta v8 \"Zantelo Weblinks API\" Interface Server\" is ";
constexpr char kAttempting[] =
    "Attempting to start \"Orvanta v8 \"Zantelo Weblinks API\" Interface Server\"";
constexpr char kStarted[] = "\"Orvanta v8 \"Zantelo Weblinks API\" Interface Server\" started";
constexpr char kNotStarted[] = "Could NOT start the service\rDo you have Administrator Rights ?";

const char* KeyOf(ManagerField aField) { return aField == ManagerField::eName ? "Name" : "APIkey"; }

}  // namespace

ManagerServices ProcessManagerServices(platform::Env& aEnv) {
  const TServerPaths& paths = ServerPaths();
  return ManagerServices{aEnv,
                         AppState(),
                         AppLog(),
                         WebLinksAPI(),
                         AppVersionInfo().Caption(),
                         paths.AddinIniFile,
                         paths.LogFile,
                         paths.ProgramSettingsFile};
}

bool MayManage(const ManagerServices& aServices) {
  return aServices.State.UserMode() == umAdministrator;
}

TManagerPresenter::TManagerPresenter(ManagerView& aView, ManagerServices aServices)
    : zView(aView),
      zServices(std::move(aServices)),
      zProgramSettingsFile(zServices.ProgramSettingsFile) {}

TManagerPresenter::~TManagerPresenter() {
  if (zRestart.joinable()) zRestart.join();
}

void TManagerPresenter::xxHandle(const std::function<void()>& aHandler) {
  try {
    aHandler();
  } catch (const std::exception& e) {
    zView.ShowMessage(MessageKind::mkError, e.what());
  }
}

void TManagerPresenter::xxMark(ManagerField aField, bool aEmpty) {
  (aField == ManagerField::eName ? zNameEmpty : zAPIkeyEmpty) = aEmpty;
  zView.MarkField(aField, aEmpty);
}

bool TManagerPresenter::MarkedEmpty(ManagerField aField) const {
  return aField == ManagerField::eName ? zNameEmpty : zAPIkeyEmpty;
}

void TManagerPresenter::FormCreate() { zView.SetCaption(zServices.Caption); }

void TManagerPresenter::FormShow() {
  xxHandle([this] { xxShow(); });
}

void TManagerPresenter::xxShow() {
  zServices.State.Enter(asInitialising);
  zServices.Log.SetFileName(zServices.LogFile);
  zServices.Log.Resume();
  zProgramSettingsFile = zServices.AddinSettingsFile;
  const bool tracing =
      GetINIBoolean(zServices.Env.GetFileSystem(), zProgramSettingsFile, "OV", "Tracing", false);
  if (tracing || zView.ControlHeld()) {
    zServices.Log.TraceOn();
  } else {
    zServices.Log.TraceOff();
  }
  GetINIInteger(zServices.Env.GetFileSystem(), zProgramSettingsFile, kAddinSection, "Cycle",
                kDefaultCycleMinutes);
  const std::string& addin = zServices.AddinSettingsFile;
  xxSetField(ManagerField::eName, GetINIString(zServices.Env.GetFileSystem(), addin, kAddinSection,
                                               "Name", kDefaultName));
  xxSetField(ManagerField::eAPIkey,
             GetINIString(zServices.Env.GetFileSystem(), addin, kAddinSection, "APIkey", ""));
  for (ManagerField field : {ManagerField::eName, ManagerField::eAPIkey}) {
    xxMark(field, zView.FieldText(field).empty());
  }
  // Read without writing the default: showing the window adds no key to the file.
  xxNoteAPIurl(TINI(addin, zServices.Env.GetFileSystem())
                   .ReadString(kAddinSection, "APIurl", TWebLinksAPI::kDefaultAPIurl));
}

// The key field's note follows the API address that the engine and the test search use.
void TManagerPresenter::xxNoteAPIurl(const std::string& aUrl) {
  zView.SetKeyNote(ClearKeyWarning(aUrl));
}

// A field that receives a new value goes through its change rule, which writes the same value
// back; an error of that write ends the caller.
void TManagerPresenter::xxSetField(ManagerField aField, const std::string& aText) {
  if (zView.FieldText(aField) == aText) return;
  zView.SetFieldText(aField, aText);
  xxChange(aField);
}

void TManagerPresenter::FormClose() { zServices.State.Enter(asClosing); }

void TManagerPresenter::FormDestroy() {
  if (zRestart.joinable()) zRestart.join();
  zServices.State.Enter(asUnknown);
}

void TManagerPresenter::eNameChange() {
  xxHandle([this] { xxChange(ManagerField::eName); });
}

void TManagerPresenter::eAPIkeyChange() {
  xxHandle([this] { xxChange(ManagerField::eAPIkey); });
}

void TManagerPresenter::xxChange(ManagerField aField) {
  const std::string text = zView.FieldText(aField);
  if (text.empty()) {
    xxMark(aField, true);
    return;
  }
  // The name is marked before its write, so a refused write leaves it white; the key after
  // it, so a refused write keeps the previous marking.
  if (aField == ManagerField::eName) xxMark(aField, false);
  SetINIString(zServices.Env.GetFileSystem(), zServices.AddinSettingsFile, kAddinSection,
               KeyOf(aField), text);
  if (aField == ManagerField::eAPIkey) xxMark(aField, false);
}

void TManagerPresenter::Timer1Timer() {
  zView.SetTimerRunning(false);
  xxHandle([this] {
    std::string state;
    ServiceStatus(zServices.Env, "", kServiceName, state);
    zView.SetStatus(kStatusPrefix + state);
  });
  // The refresh never leaves the timer stopped, whatever failed.
  zView.SetTimerRunning(true);
}

void TManagerPresenter::bTestClick() {
  xxHandle([this] {
    zServices.WebLinks.SetAPIkey(zView.FieldText(ManagerField::eAPIkey));
    // The test search goes to the same API address as the engine's searches, with the same
    // certificate check.
    const std::string& addin = zServices.AddinSettingsFile;
    const std::string url = GetINIString(zServices.Env.GetFileSystem(), addin, kAddinSection,
                                         "APIurl", TWebLinksAPI::kDefaultAPIurl);
    zServices.WebLinks.SetAPIurl(url);
    zServices.WebLinks.SetVerifyPeer(GetINIBoolean(zServices.Env.GetFileSystem(), addin,
                                                   kAddinSection, "VerifyCertificate", true));
    xxNoteAPIurl(url);
    std::vector<TWeblinkResult> results;
    std::string why;
    zServices.WebLinks.Search("picasso", results, &why);
    // A refused key shown as "0 results" alone would be a failure reported as success.
    zView.ShowMessage(MessageKind::mkMessage, "There were " + std::to_string(results.size()) +
                                                  " results" + (why.empty() ? "" : "\n" + why));
  });
}

void TManagerPresenter::B_StartClick() {
  bool cancelled = false;
  if (zNameEmpty) {
    zView.ShowMessage(MessageKind::mkMessage, "Save cancelled : \"Library Name\" NOT entered");
    cancelled = true;
  }
  if (zAPIkeyEmpty) {
    zView.ShowMessage(MessageKind::mkMessage, "Save cancelled : \"API Key\" NOT entered");
    cancelled = true;
  }
  if (cancelled || Restarting()) return;

  zView.SetTimerRunning(false);
  zView.SetStatus(kAttempting);
  // The restart waits for the service to stop and to start; the window stays responsive
  // meanwhile, with the timer stopped and the buttons off.
  zView.SetButtonsEnabled(false);
  zRestart = std::thread([this] {
    bool started = false;
    std::string error;
    try {
      started = ServiceStart(zServices.Env, "", kServiceName);
    } catch (const std::exception& e) {
      error = e.what();
    }
    zView.Post([this, started, error] { xxRestartDone(started, error); });
  });
}

void TManagerPresenter::xxRestartDone(bool aStarted, const std::string& aError) {
  if (zRestart.joinable()) zRestart.join();
  if (!aError.empty()) {
    zView.ShowMessage(MessageKind::mkError, aError);
  } else if (aStarted) {
    zView.SetStatus(kStarted);
  } else {
    zView.ShowMessage(MessageKind::mkMessage, kNotStarted);
  }
  zView.SetButtonsEnabled(true);
  zView.SetTimerRunning(true);
  if (zRestartFinished) zRestartFinished();
}

}  // namespace ov8
