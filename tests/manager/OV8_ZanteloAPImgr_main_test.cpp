/*
 * Drives the Qt manager window with real Qt events on top of ManagerTestBed, whose fake files,
 * service manager and clock feed the presenter, while RecordedMessages collects each message box
 * as text. Each case calls Show first, then finds controls by object name and checks their texts,
 * colours and enabled states against the add-in file's text. Restart cases pair HoldRestart, or a
 * service that is not installed, with a QSignalSpy on RestartFinished, because the restart ends on
 * a worker and reaches the window later.
 */
#include "manager/OV8_ZanteloAPImgr_main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <future>
#include <memory>

#include "platform/ServiceManager.h"
#include "tests/manager/ManagerTestBed.h"
#include "tests/manager/RecordedMessages.h"

namespace ov8 {
namespace {

using ::testing::ElementsAre;
// The test bed and the window's texts.
using namespace ov8::testing;

constexpr const char* kAddin = ManagerTestBed::kAddinFile;

// Follows Qt's focus chain from aWidget to the next widget that takes Tab focus; if the chain
// wraps back to aWidget without finding one, aWidget itself is returned.
QWidget* NextTabStop(QWidget& aWidget) {
  QWidget* next = aWidget.nextInFocusChain();
  while (next != &aWidget && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
  return next;
}

// The Qt view over the presenter: what is shown, what a keystroke or click does, and the
// window's controls. The presenter's own tests cover the rules behind them.
class ManagerWindowTest : public ::testing::Test {
 protected:
  // Creates and shows the window, as the program does.
  TfrmWebLinksmgr& Show() {
    // Kept in zWindow so a case can destroy it at a chosen moment with reset.
    zWindow = std::make_unique<TfrmWebLinksmgr>(zBed.Services(), zMessages.Hooks());
    zWindow->show();
    return *zWindow;
  }
  template <typename T>
  T& Child(const char* aName) {
    // findChild searches all descendants by object name, so these names must match the ones the
    // window gives its controls.
    T* child = zWindow->findChild<T*>(QString::fromLatin1(aName));
    EXPECT_NE(child, nullptr) << aName;
    return *child;
  }
  QLineEdit& Name() { return Child<QLineEdit>("eName"); }
  QLineEdit& Key() { return Child<QLineEdit>("eAPIkey"); }
  std::string Status() { return Child<QLabel>("Label1").text().toStdString(); }
  void Save() { QTest::mouseClick(&Child<QPushButton>("B_Start"), Qt::LeftButton); }
  // Waits for the restart's worker to hand its result back to the window.
  void WaitForRestart(QSignalSpy& aFinished) {
    // A spy records emissions from its creation, and wait returns true only on a new one, so
    // waiting after the signal has already come would time out; the count check skips the wait
    // then.
    if (aFinished.count() == 0) {
      ASSERT_TRUE(aFinished.wait(60000));
    }
  }

  ManagerTestBed zBed;
  RecordedMessages zMessages;
  std::unique_ptr<TfrmWebLinksmgr> zWindow;
};

TEST_F(ManagerWindowTest, FirstRunShowsTheDefaultsAndMarksTheFields) {
  Show();
  EXPECT_THAT(zBed.AddinText(), ::testing::HasSubstr("Name=" + std::string(kDefaultName)));
  EXPECT_EQ(Name().text().toStdString(), kDefaultName);
  EXPECT_FALSE(MarkedEmpty(Name()));
  // White marks a filled field and yellow (255, 255, 0) an empty one.
  EXPECT_EQ(Name().palette().color(QPalette::Base), QColor(255, 255, 255));
  EXPECT_TRUE(Key().text().isEmpty());
  EXPECT_TRUE(MarkedEmpty(Key()));
  EXPECT_EQ(Key().palette().color(QPalette::Base), QColor(255, 255, 0));
  EXPECT_TRUE(zMessages.Texts.empty());
  // A long text is shown from its start.
  EXPECT_EQ(Name().cursorPosition(), 0);
}

TEST_F(ManagerWindowTest, CaptionIsTheVersionCaption) {
  Show();
  EXPECT_EQ(zWindow->windowTitle().toStdString(), "Orvanta v8.8j [856]");
}

TEST_F(ManagerWindowTest, ControlKeyAtShowingSwitchesTracingOn) {
  // Read through the hooks while the window is shown, so it must be set before Show.
  zMessages.ControlHeld = true;
  Show();
  EXPECT_TRUE(zBed.Log.Tracing());
}

TEST_F(ManagerWindowTest, EveryKeystrokeWritesTheWholeTextUntrimmed) {
  Show();
  QTest::keyClicks(&Key(), " ab ");
  // Each keystroke writes the field's whole text, so the leading and trailing spaces reach the
  // file as typed.
  EXPECT_THAT(zBed.AddinText(), ::testing::HasSubstr("\nAPIkey= ab \n"));
  EXPECT_FALSE(MarkedEmpty(Key()));
  for (int i = 0; i < 4; ++i) QTest::keyClick(&Key(), Qt::Key_Backspace);
  EXPECT_TRUE(MarkedEmpty(Key()));
  // The field is now empty and marked, yet the file is expected to keep a single space, the text
  // left after the third backspace.
  EXPECT_THAT(zBed.AddinText(), ::testing::HasSubstr("\nAPIkey= \n"));
}

TEST_F(ManagerWindowTest, SaveWithBothFieldsEmptyShowsBothMessages) {
  Show();
  // The key is already empty on a first run, so clearing the name fails both checks and the
  // messages come in field order.
  Name().clear();
  Save();
  EXPECT_THAT(zMessages.Texts, ElementsAre(kNameMessage, kKeyMessage));
  EXPECT_TRUE(Child<QTimer>("Timer1").isActive());
}

TEST_F(ManagerWindowTest, SaveRestartsTheServiceWithTheWindowResponsive) {
  // The restart's stop now waits in the clock's sleep, so the window can be inspected mid-restart
  // until ReleaseRestart.
  zBed.HoldRestart();
  Show();
  QTest::keyClicks(&Key(), "key");
  // Made before Save so an early RestartFinished is not missed.
  QSignalSpy finished(zWindow.get(), &TfrmWebLinksmgr::RestartFinished);
  Save();
  // While the service restarts: the status says so, the timer and the buttons are off.
  EXPECT_EQ(Status(), kAttempting);
  EXPECT_FALSE(Child<QTimer>("Timer1").isActive());
  EXPECT_FALSE(Child<QPushButton>("B_Start").isEnabled());
  EXPECT_FALSE(Child<QPushButton>("bTest").isEnabled());
  EXPECT_TRUE(zWindow->Restarting());
  zBed.ReleaseRestart();
  WaitForRestart(finished);
  EXPECT_EQ(Status(), kStarted);
  EXPECT_TRUE(Child<QTimer>("Timer1").isActive());
  EXPECT_TRUE(Child<QPushButton>("B_Start").isEnabled());
  EXPECT_TRUE(Child<QPushButton>("bTest").isEnabled());
  EXPECT_TRUE(zMessages.Texts.empty());
  // Calling the timer slot directly refreshes the status without waiting for the interval.
  zWindow->Timer1Timer();
  EXPECT_EQ(Status(), std::string(kPrefix) + "Running");
}

TEST_F(ManagerWindowTest, FailedRestartAsksAboutAdministratorRights) {
  Show();
  QTest::keyClicks(&Key(), "key");
  QSignalSpy finished(zWindow.get(), &TfrmWebLinksmgr::RestartFinished);
  // No service is installed in this bed, so the restart fails and the status stays on the attempt.
  Save();
  WaitForRestart(finished);
  EXPECT_THAT(zMessages.Texts,
              ElementsAre("Could NOT start the service\rDo you have Administrator Rights ?"));
  EXPECT_EQ(Status(), kAttempting);
  EXPECT_TRUE(Child<QTimer>("Timer1").isActive());
}

TEST_F(ManagerWindowTest, StatusRefreshShowsThePrefixAndTheState) {
  Show();
  // Before the first tick the label still shows its design-time text.
  EXPECT_EQ(Status(), "Label1");
  zWindow->Timer1Timer();
  EXPECT_EQ(Status(), std::string(kPrefix) + "Not Installed");
  zBed.InstallService(platform::kServiceRunning);
  zWindow->Timer1Timer();
  EXPECT_EQ(Status(), std::string(kPrefix) + "Running");
  const QTimer& timer = Child<QTimer>("Timer1");
  EXPECT_TRUE(timer.isActive());
  EXPECT_EQ(timer.interval(), kStatusIntervalMs);
}

TEST_F(ManagerWindowTest, RefusedKeyWriteShowsTheErrorAndKeepsTheKeyYellow) {
  Show();
  ASSERT_TRUE(MarkedEmpty(Key()));
  // From here every write to the add-in file is refused, so the first keystroke fails: the message
  // names the file, the field stays marked and the window stays open.
  zBed.Files.SetUnwritable(kAddin);
  QTest::keyClicks(&Key(), "x");
  EXPECT_THAT(zMessages.Texts, ElementsAre("Unable to write to " + std::string(kAddin)));
  EXPECT_TRUE(MarkedEmpty(Key()));
  EXPECT_TRUE(zWindow->isVisible());
}

TEST_F(ManagerWindowTest, TestButtonReportsTheCount) {
  Show();
  QTest::mouseClick(&Child<QPushButton>("bTest"), Qt::LeftButton);
  EXPECT_THAT(zMessages.Texts, ElementsAre("There were 0 results\nno API key is given"));
}

// The presenter's note on a key sent in clear shows under the key, right of the test
// button and within the window; none for an https address.
TEST_F(ManagerWindowTest, AKeySentInClearIsWarnedOfUnderTheKey) {
  Show();
  QLabel& note = Child<QLabel>("lKeyNote");
  EXPECT_TRUE(note.isVisible());
  EXPECT_THAT(note.text().toStdString(), ::testing::StartsWith("The API key travels unencrypted"));
  const QRect key = Key().geometry();
  const QRect test = Child<QPushButton>("bTest").geometry();
  // Geometry is in parent coordinates: the note starts no higher than the key's bottom edge, right
  // of the test button, and ends within the window's width.
  EXPECT_GE(note.geometry().top(), key.bottom());
  EXPECT_GT(note.geometry().left(), test.right());
  EXPECT_LE(note.geometry().right(), zWindow->width());
  // The test button reads the address again, and an https one removes the note.
  zBed.WriteAddin("[OV8_ZTWLAPIservice]\nAPIurl=https://api.zantelo.com\n");
  QTest::mouseClick(&Child<QPushButton>("bTest"), Qt::LeftButton);
  EXPECT_FALSE(note.isVisible());
}

TEST_F(ManagerWindowTest, ClosingAndDestructionEnterTheirStates) {
  Show();
  zWindow->close();
  // close enters the closing state while the object still lives; only destroying it brings the
  // state back to asUnknown.
  EXPECT_EQ(zBed.State.State(), asClosing);
  zWindow.reset();
  EXPECT_EQ(zBed.State.State(), asUnknown);
}

TEST_F(ManagerWindowTest, ControlsCarryTheirTextsAndHints) {
  Show();
  struct Case {
    const char* Name;
    const char* Text;
  };
  const Case labels[] = {
      {"Label9",
       "The \"Zantelo/WebLinks API Search Engine\" must be installed on the Orvanta server "
       "computer"},
      {"Label2", "Zantelo \"WebLinks API\" Configuration"},
      {"Label5", "Engine Settings"},
      {"Label4", "This is the \"Library Name\" that is displayed in search results"},
      {"Label3", "Provided from \"Zantelo\" after you subscribe to their API service"},
      {"eNameLabel", "\"Library\"  "},
      {"eAPIkeyLabel", "\"API Key\"  "}};
  // Texts are compared whole, trailing spaces included.
  for (const Case& c : labels) EXPECT_EQ(Child<QLabel>(c.Name).text().toStdString(), c.Text);
  EXPECT_EQ(Child<QPushButton>("B_Start").toolTip().toStdString(),
            "Saves the settings and restart the Engine");
  EXPECT_EQ(Child<QPushButton>("bTest").toolTip().toStdString(), "Test the WebLink API connection");
  EXPECT_EQ(Key().echoMode(), QLineEdit::Normal);
  // Tab order within the settings band.
  EXPECT_EQ(NextTabStop(Child<QPushButton>("B_Start")), &Name());
  EXPECT_EQ(NextTabStop(Name()), &Key());
  EXPECT_EQ(NextTabStop(Key()), &Child<QPushButton>("bTest"));
}

}  // namespace
}  // namespace ov8
