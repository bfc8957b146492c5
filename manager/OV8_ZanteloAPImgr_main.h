#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "manager/ManagerPresenter.h"

class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class QTimer;

namespace ov8 {

// What the window asks of the desktop itself. Tests replace both.
struct WindowHooks {
  // Shows a modal message box carrying the application title and waits until it is closed.
  // Lines of aText are separated by "\r".
  std::function<void(MessageKind aKind, const std::string& aText)> ShowMessage;
  // Whether the Ctrl key is held down at this moment.
  std::function<bool()> ControlHeld;
};

// Paints the picture of the window's buttons, a blue floppy disk with the word Save under
// it, into the square (0,0)-(32,32) of aPainter (scale the painter for other sizes). The
// program's icon is drawn by it too.
void PaintFloppyPicture(QPainter& aPainter);

// The real message box and keyboard query.
WindowHooks DesktopHooks();

// Sets the application's hint timing: a hint shows aPauseMs after the pointer comes to rest
// and hides aHidePauseMs after it showed. Installs an application style; call once, on the
// GUI thread, after the application object exists.
void SetHintTiming(int aPauseMs, int aHidePauseMs);

// The manager's one window in Qt: the presenter's view. The library's display name and
// WebLinks API key (written to the add-in settings file as they are typed), a test search,
// and a restart of the engine service with its state refreshed every 2 seconds.
//
// The objects of aServices must outlive the window. Every handler runs on the GUI thread; only
// the service restart runs on a worker thread, and the destructor waits for it.
class TfrmWebLinksmgr final : public QWidget, private ManagerView {
  Q_OBJECT

 public:
  explicit TfrmWebLinksmgr(ManagerServices aServices, WindowHooks aHooks = DesktopHooks(),
                           QWidget* aParent = nullptr);
  ~TfrmWebLinksmgr() override;

  TfrmWebLinksmgr(const TfrmWebLinksmgr&) = delete;
  TfrmWebLinksmgr& operator=(const TfrmWebLinksmgr&) = delete;

  // The status refresh, as the timer runs it.
  void Timer1Timer() { zPresenter.Timer1Timer(); }
  // True while a service restart runs on its worker thread.
  bool Restarting() const { return zPresenter.Restarting(); }

 signals:
  // Emitted on the GUI thread once a restart has ended and the timer runs again.
  void RestartFinished();

 protected:
  void showEvent(QShowEvent* aEvent) override;
  void closeEvent(QCloseEvent* aEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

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

  void xxBuild();
  void xxBuildTopBand();
  void xxBuildNoticeBand();
  void xxBuildSettingsBand();
  void xxConnect();
  QLineEdit* xxField(ManagerField aField) const;

  WindowHooks zHooks;

  QWidget* zTopBand = nullptr;
  QWidget* zNoticeBand = nullptr;
  QWidget* zSettingsBand = nullptr;
  QPushButton* B_Start = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label9 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* zNameCaption = nullptr;
  QLineEdit* eName = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* zAPIkeyCaption = nullptr;
  QLineEdit* eAPIkey = nullptr;
  QLabel* Label3 = nullptr;
  QPushButton* bTest = nullptr;
  QLabel* lKeyNote = nullptr;  // under the key, right of bTest; hidden when empty
  QTimer* Timer1 = nullptr;
  TManagerPresenter zPresenter;
};

// A field's painted marking: true when it is yellow (empty), false when white.
bool MarkedEmpty(const QLineEdit& aField);

}  // namespace ov8
