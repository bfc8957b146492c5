#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <thread>

#include "manager/ManagerBackend.h"

class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class QTimer;

namespace ov8 {

// The program's title: the caption of every message box.
inline constexpr char kApplicationTitle[] = "\"Zantelo (API)\" Manager";

enum class MessageKind { mkMessage, mkError };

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

// The manager's one window: the library's display name and WebLinks API key (written to the
// add-in settings file as they are typed), a test search, and a restart of the engine
// service with its state refreshed every 2 seconds.
//
// The window does not own the backend, which must outlive it. Every handler runs on the GUI
// thread; only the service restart runs on a worker thread, and the destructor waits for it.
// An error raised in a handler ends that handler and is shown in a message box; the window
// stays open.
class TfrmWebLinksmgr final : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmWebLinksmgr(ManagerBackend& aBackend, WindowHooks aHooks = DesktopHooks(),
                           QWidget* aParent = nullptr);
  ~TfrmWebLinksmgr() override;

  TfrmWebLinksmgr(const TfrmWebLinksmgr&) = delete;
  TfrmWebLinksmgr& operator=(const TfrmWebLinksmgr&) = delete;

  // Event handlers. Those that raise are wrapped where Qt calls them.
  void FormCreate();
  void FormShow();
  void FormClose();
  void FormDestroy();
  void Timer1Timer();
  void eNameChange();
  void eAPIkeyChange();
  void bTestClick();
  void B_StartClick();

  // True while a service restart runs on its worker thread.
  bool Restarting() const { return zRestart.joinable(); }

 signals:
  // Emitted on the GUI thread once a restart has ended and the timer runs again.
  void RestartFinished();

 protected:
  void showEvent(QShowEvent* aEvent) override;
  void closeEvent(QCloseEvent* aEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  void xxBuild();
  void xxHandle(const std::function<void()>& aHandler);
  void xxShowMessage(MessageKind aKind, const std::string& aText);
  void xxSetField(QLineEdit* aField, const std::string& aText, void (TfrmWebLinksmgr::*aChange)());
  void xxSetStatus(const QString& aText);
  void xxRestartDone(bool aStarted, const std::string& aError);

  ManagerBackend& zBackend;
  WindowHooks zHooks;
  std::thread zRestart;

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
  QTimer* Timer1 = nullptr;
};

// A field's marking: white when it holds text, yellow when it is empty.
bool MarkedEmpty(const QLineEdit& aField);

}  // namespace ov8
