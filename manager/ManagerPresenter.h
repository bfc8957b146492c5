#pragma once

#include <functional>
#include <string>
#include <thread>

namespace ov8 {

namespace platform {
class Env;
}
class TAppLog;
class TAppState;
class TWebLinksAPI;

// The program's title: the caption of every message box.
inline constexpr char kApplicationTitle[] = "\"Zantelo (API)\" Manager";
// Shown instead of the window when the process lacks administrator rights.
inline constexpr char kUserModeMessage[] =
    "Running in \"User\" mode\rYou must use \"Run as Administrator\"\rCannot continue";
// The status refresh's interval, and the application's hint timing.
inline constexpr int kStatusIntervalMs = 2000;
inline constexpr int kHintPauseMs = 100;
inline constexpr int kHintHidePauseMs = 10000;

enum class MessageKind { mkMessage, mkError };
enum class ManagerField { eName, eAPIkey };

// What the presenter asks of the window toolkit. Every call comes on the window's thread,
// except Post, which may come from any thread.
class ManagerView {
 public:
  virtual ~ManagerView() = default;

  virtual void SetCaption(const std::string& aText) = 0;
  // The status line.
  virtual void SetStatus(const std::string& aText) = 0;
  virtual std::string FieldText(ManagerField aField) = 0;
  // Shows aText in the field without running the field's change handler.
  virtual void SetFieldText(ManagerField aField, const std::string& aText) = 0;
  // Paints the field yellow (empty) or white.
  virtual void MarkField(ManagerField aField, bool aEmpty) = 0;
  virtual void SetTimerRunning(bool aRunning) = 0;
  // Both picture buttons.
  virtual void SetButtonsEnabled(bool aEnabled) = 0;
  // A modal message box with the application title; lines of aText are separated by "\r"
  // (or "\n"). Returns once it is closed.
  virtual void ShowMessage(MessageKind aKind, const std::string& aText) = 0;
  // The note under the key field (a warning about where the key goes); empty: none shown.
  virtual void SetKeyNote(const std::string& aText) = 0;
  // Whether the Ctrl key is held down at this moment.
  virtual bool ControlHeld() = 0;
  // Runs aTask on the window's thread soon; dropped when the window is gone first.
  virtual void Post(std::function<void()> aTask) = 0;
};

// The process's own objects the window works with; everything it asks of the system goes
// through Env (the settings files, the service manager, the clock) or the WebLinks client.
struct ManagerServices {
  platform::Env& Env;
  TAppState& State;
  TAppLog& Log;
  TWebLinksAPI& WebLinks;
  std::string Caption;              // the running program's version caption
  std::string AddinSettingsFile;    // OV8_Addin.ini in the server folder
  std::string LogFile;              // the manager's log file
  std::string ProgramSettingsFile;  // the process's program settings file
};

// The process's objects, once the shared start-up has run, over the process's aEnv.
ManagerServices ProcessManagerServices(platform::Env& aEnv);

// Whether the process may show the window: it runs with administrator rights.
bool MayManage(const ManagerServices& aServices);

// The window's behaviour, independent of the toolkit: each handler is called by the view when
// its event happens. A handler never raises: an error ends it and is shown in a message box.
// Everything runs on the window's thread; only the service restart runs on a worker thread,
// whose result comes back through ManagerView::Post. The view must outlive the presenter.
class TManagerPresenter final {
 public:
  TManagerPresenter(ManagerView& aView, ManagerServices aServices);
  // Waits for a restart still running.
  ~TManagerPresenter();
  TManagerPresenter(const TManagerPresenter&) = delete;
  TManagerPresenter& operator=(const TManagerPresenter&) = delete;

  void FormCreate();
  void FormShow();
  void FormClose();
  void FormDestroy();
  void Timer1Timer();
  void eNameChange();
  void eAPIkeyChange();
  void bTestClick();
  void B_StartClick();

  // The field's marking: true for yellow (empty). Save reads it, not the text.
  bool MarkedEmpty(ManagerField aField) const;
  // True while a service restart runs.
  bool Restarting() const { return zRestart.joinable(); }
  // Called on the window's thread each time a restart has ended and the timer runs again.
  void SetRestartFinished(std::function<void()> aDone) { zRestartFinished = std::move(aDone); }
  const std::string& ProgramSettingsFile() const { return zProgramSettingsFile; }

 private:
  void xxHandle(const std::function<void()>& aHandler);
  void xxShow();
  void xxChange(ManagerField aField);
  void xxSetField(ManagerField aField, const std::string& aText);
  void xxMark(ManagerField aField, bool aEmpty);
  void xxNoteAPIurl(const std::string& aUrl);
  void xxRestartDone(bool aStarted, const std::string& aError);

  ManagerView& zView;
  ManagerServices zServices;
  std::string zProgramSettingsFile;
  // Empty until the settings are read: a window whose reads failed must not let Save restart
  // the engine without its settings.
  bool zNameEmpty = true;
  bool zAPIkeyEmpty = true;
  std::thread zRestart;
  std::function<void()> zRestartFinished;
};

}  // namespace ov8
