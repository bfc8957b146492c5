#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "manager/ManagerPresenter.h"

namespace ov8 {

// The child windows' identifiers (GetDlgItem), in tab order where they take the focus.
enum ManagerControlId : int {
  kIdB_Start = 101,
  kIdLabel1 = 102,
  kIdLabel2 = 103,
  kIdLabel5 = 104,
  kIdNameCaption = 105,
  kIdName = 106,
  kIdLabel4 = 107,
  kIdAPIkeyCaption = 108,
  kIdAPIkey = 109,
  kIdLabel3 = 110,
  kIdTest = 111,
  kIdLabel9 = 112,
  kIdKeyNote = 113,  // under the key, right of the test button; hidden when empty
};

// What the window asks of the desktop itself. Tests replace both.
struct WindowHooks {
  // Shows a modal message box carrying the application title and waits until it is closed.
  // Lines of aText are separated by "\r" (or "\n").
  std::function<void(MessageKind aKind, const std::string& aText)> ShowMessage;
  // Whether the Ctrl key is held down at this moment.
  std::function<bool()> ControlHeld;
};

// The real message box and keyboard query.
WindowHooks DesktopHooks();

// Draws the picture of the window's buttons, a blue floppy disk with the word Save under it,
// into a new 32 x 32 bitmap on aBackground. The caller deletes it (DeleteObject).
HBITMAP NewFloppyPicture(COLORREF aBackground);

// The manager's one window as a native Win32 window: the presenter's view, with the same
// layout, texts, colours, hints, tab order and timer as the Qt window. Created by the
// constructor (not yet shown); Show shows it and runs the presenter's FormShow. The objects
// of aServices must outlive it. Everything runs on the thread that made it, whose message
// loop must pass its messages through IsDialogMessageW for the tab keys (RunMessageLoop).
class TfrmWebLinksmgr final : private ManagerView {
 public:
  // aQuitOnDestroy: the window is the program's main window; its end ends the message loop.
  TfrmWebLinksmgr(ManagerServices aServices, WindowHooks aHooks, bool aQuitOnDestroy = false);
  ~TfrmWebLinksmgr() override;
  TfrmWebLinksmgr(const TfrmWebLinksmgr&) = delete;
  TfrmWebLinksmgr& operator=(const TfrmWebLinksmgr&) = delete;

  HWND Handle() const { return zHwnd.load(); }
  // The hint window of both buttons.
  HWND Hints() const { return zHints; }
  void Show(int aShowCommand = SW_SHOWNORMAL);

  void Timer1Timer() { zPresenter.Timer1Timer(); }
  bool Restarting() const { return zPresenter.Restarting(); }
  bool MarkedEmpty(ManagerField aField) const { return zPresenter.MarkedEmpty(aField); }
  // Called each time a restart has ended (on the window's thread).
  void SetRestartFinished(std::function<void()> aDone) {
    zPresenter.SetRestartFinished(std::move(aDone));
  }

  // Runs the thread's message loop until WM_QUIT, with the window's keyboard navigation.
  void RunMessageLoop();

 private:
  // ManagerView
  void SetCaption(const std::string& aText) override;
  void SetStatus(const std::string& aText) override;
  std::string FieldText(ManagerField aField) override;
  void SetFieldText(ManagerField aField, const std::string& aText) override;
  void MarkField(ManagerField aField, bool aEmpty) override;
  void SetTimerRunning(bool aRunning) override;
  void SetButtonsEnabled(bool aEnabled) override;
  void ShowMessage(MessageKind aKind, const std::string& aText) override;
  void SetKeyNote(const std::string& aText) override;
  bool ControlHeld() override;
  void Post(std::function<void()> aTask) override;

  static LRESULT CALLBACK xxWindowProc(HWND aHwnd, UINT aMsg, WPARAM aW, LPARAM aL);
  LRESULT xxHandle(UINT aMsg, WPARAM aW, LPARAM aL);
  void xxBuild();
  void xxLayout();
  HWND xxLabel(int aId, const char* aText, int aLeft, int aTop, HFONT aFont, COLORREF aColour,
               int aWrapWidth = 0);
  HWND xxField(int aId, int aTop, const char* aCaption, int aCaptionId);
  HWND xxPictureButton(int aId, int aLeft, int aTop, const char* aHint);
  void xxFit(HWND aLabel, int aWrapWidth = 0);
  HWND xxControl(ManagerField aField) const;
  void xxDropPosted();

  WindowHooks zHooks;
  bool zQuitOnDestroy;
  std::atomic<HWND> zHwnd{nullptr};
  HWND zHints = nullptr;
  HFONT zFonts[7] = {};
  HBRUSH zWhite = nullptr;
  HBRUSH zYellow = nullptr;
  HBITMAP zPicture = nullptr;
  bool zYellowName = true;
  bool zYellowAPIkey = true;
  bool zSettingText = false;  // SetFieldText runs: no change handler
  TManagerPresenter zPresenter;
};

}  // namespace ov8
