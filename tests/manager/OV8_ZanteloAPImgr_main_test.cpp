#include "manager/OV8_ZanteloAPImgr_main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

#include "tests/manager/FakeManagerBackend.h"

namespace ov8 {
namespace {

using ::testing::ElementsAre;
using testing::FakeManagerBackend;
using ::testing::IsSupersetOf;

constexpr char kAddin[] = "/data/Server/OV8_Addin.ini";
constexpr char kDefaultName[] = "Orvanta v8 \"Zantelo Weblinks API\" Interface Server";
constexpr char kNameMessage[] = "Save cancelled : \"Library Name\" NOT entered";
constexpr char kKeyMessage[] = "Save cancelled : \"API Key\" NOT entered";
constexpr char kPrefix[] = "\"Orvanta v8 \"Zantelo Weblinks API\" Interface Server\" is ";

QWidget* NextTabStop(QWidget& aWidget) {
  QWidget* next = aWidget.nextInFocusChain();
  while (next != &aWidget && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
  return next;
}

class ManagerWindowTest : public ::testing::Test {
 protected:
  // Creates and shows the window, as the program does.
  TfrmWebLinksmgr& Show() {
    zWindow = std::make_unique<TfrmWebLinksmgr>(zBackend, zMessages.Hooks());
    zWindow->show();
    return *zWindow;
  }
  template <typename T>
  T& Child(const char* aName) {
    T* child = zWindow->findChild<T*>(QString::fromLatin1(aName));
    EXPECT_NE(child, nullptr) << aName;
    return *child;
  }
  QLineEdit& Name() { return Child<QLineEdit>("eName"); }
  QLineEdit& Key() { return Child<QLineEdit>("eAPIkey"); }
  std::string Status() { return Child<QLabel>("Label1").text().toStdString(); }
  void Save() { QTest::mouseClick(&Child<QPushButton>("B_Start"), Qt::LeftButton); }
  // Waits for the restart's worker to hand its result back to the window.
  void WaitForRestart() {
    QSignalSpy finished(zWindow.get(), &TfrmWebLinksmgr::RestartFinished);
    if (zWindow->Restarting()) {
      ASSERT_TRUE(finished.wait(60000));
    }
  }

  FakeManagerBackend zBackend;
  testing::RecordedMessages zMessages;
  std::unique_ptr<TfrmWebLinksmgr> zWindow;
};

TEST_F(ManagerWindowTest, FirstRunWritesTheDefaultsInOrder) {
  Show();
  EXPECT_EQ(zBackend.Text(kAddin), "[OV]\nTracing=0\n[OV8_ZTWLAPIservice]\nCycle=15\nName=" +
                                       std::string(kDefaultName) + "\nAPIkey=\n");
  EXPECT_EQ(Name().text().toStdString(), kDefaultName);
  EXPECT_FALSE(MarkedEmpty(Name()));
  EXPECT_TRUE(Key().text().isEmpty());
  EXPECT_TRUE(MarkedEmpty(Key()));
  EXPECT_TRUE(zMessages.Texts.empty());
}

TEST_F(ManagerWindowTest, ShowingTakesItsStepsInOrder) {
  Show();
  const std::string addin = kAddin;
  EXPECT_THAT(zBackend.Calls(),
              ElementsAre("EnterState 3", "StartLog", "SetProgramSettingsFile " + addin,
                          "GetINIBoolean " + addin + " OV Tracing",
                          "SetINIString " + addin + " OV Tracing=0", "TraceOff",
                          "GetINIInteger " + addin + " OV8_ZTWLAPIservice Cycle",
                          "SetINIString " + addin + " OV8_ZTWLAPIservice Cycle=15",
                          "GetINIString " + addin + " OV8_ZTWLAPIservice Name",
                          "SetINIString " + addin + " OV8_ZTWLAPIservice Name=" + kDefaultName,
                          // the name goes through its change rule and is written back unchanged
                          "SetINIString " + addin + " OV8_ZTWLAPIservice Name=" + kDefaultName,
                          "GetINIString " + addin + " OV8_ZTWLAPIservice APIkey",
                          "SetINIString " + addin + " OV8_ZTWLAPIservice APIkey="));
}

TEST_F(ManagerWindowTest, CaptionIsTheVersionCaption) {
  Show();
  EXPECT_EQ(zWindow->windowTitle().toStdString(), "Orvanta v8.8j [856]");
}

TEST_F(ManagerWindowTest, TracingFollowsTheSettingOrTheControlKey) {
  struct Case {
    const char* Tracing;
    bool ControlHeld;
    const char* Expected;
  };
  const Case cases[] = {{"0", false, "TraceOff"},
                        {"0", true, "TraceOn"},
                        {"1", false, "TraceOn"},
                        {"true", false, "TraceOn"},
                        {"yes", false, "TraceOff"}};
  for (const Case& c : cases) {
    FakeManagerBackend backend;
    backend.SetINIString(kAddin, "OV", "Tracing", c.Tracing);
    testing::RecordedMessages messages;
    messages.ControlHeld = c.ControlHeld;
    TfrmWebLinksmgr window(backend, messages.Hooks());
    window.show();
    EXPECT_THAT(backend.Calls(), ::testing::Contains(c.Expected))
        << "Tracing=" << c.Tracing << " Ctrl=" << c.ControlHeld;
  }
}

TEST_F(ManagerWindowTest, StoredValuesAreShownAndMarked) {
  zBackend.SetINIString(kAddin, "OV8_ZTWLAPIservice", "Name", "");
  zBackend.SetINIString(kAddin, "OV8_ZTWLAPIservice", "APIkey", "k3y");
  Show();
  EXPECT_TRUE(Name().text().isEmpty());
  EXPECT_TRUE(MarkedEmpty(Name()));
  EXPECT_EQ(Key().text().toStdString(), "k3y");
  EXPECT_FALSE(MarkedEmpty(Key()));
  Save();
  EXPECT_THAT(zMessages.Texts, ElementsAre(kNameMessage));
}

TEST_F(ManagerWindowTest, EveryKeystrokeWritesTheWholeTextUntrimmed) {
  Show();
  zBackend.ClearCalls();
  QTest::keyClicks(&Key(), " ab ");
  EXPECT_THAT(
      zBackend.Calls(),
      ElementsAre("SetINIString " + std::string(kAddin) + " OV8_ZTWLAPIservice APIkey= ",
                  "SetINIString " + std::string(kAddin) + " OV8_ZTWLAPIservice APIkey= a",
                  "SetINIString " + std::string(kAddin) + " OV8_ZTWLAPIservice APIkey= ab",
                  "SetINIString " + std::string(kAddin) + " OV8_ZTWLAPIservice APIkey= ab "));
  EXPECT_FALSE(MarkedEmpty(Key()));
}

TEST_F(ManagerWindowTest, DeletingLetterByLetterLeavesTheFirstLetterWritten) {
  Show();
  Name().clear();
  QTest::keyClicks(&Name(), "abc");
  for (int i = 0; i < 3; ++i) QTest::keyClick(&Name(), Qt::Key_Backspace);
  EXPECT_TRUE(MarkedEmpty(Name()));
  EXPECT_THAT(zBackend.Text(kAddin), ::testing::HasSubstr("\nName=a\n"));
}

TEST_F(ManagerWindowTest, SaveWithBothFieldsEmptyShowsBothMessagesAndLeavesTheService) {
  Show();
  zWindow->Timer1Timer();
  const std::string status = Status();
  Name().clear();
  zBackend.ClearCalls();
  Save();
  EXPECT_THAT(zMessages.Texts, ElementsAre(kNameMessage, kKeyMessage));
  EXPECT_EQ(Status(), status);
  EXPECT_TRUE(zBackend.Calls().empty());
  EXPECT_TRUE(Child<QTimer>("Timer1").isActive());
}

TEST_F(ManagerWindowTest, SaveRestartsTheServiceWithTheWindowResponsive) {
  zBackend.SetService("Running", true);
  Show();
  QTest::keyClicks(&Key(), "key");
  zBackend.HoldServiceStart();
  zBackend.ClearCalls();
  Save();
  // While the service restarts: the status says so, the timer and the buttons are off.
  EXPECT_EQ(Status(),
            "Attempting to start \"Orvanta v8 \"Zantelo Weblinks API\" Interface Server\"");
  EXPECT_FALSE(Child<QTimer>("Timer1").isActive());
  EXPECT_FALSE(Child<QPushButton>("B_Start").isEnabled());
  EXPECT_FALSE(Child<QPushButton>("bTest").isEnabled());
  zBackend.ReleaseServiceStart();
  WaitForRestart();
  EXPECT_EQ(Status(), "\"Orvanta v8 \"Zantelo Weblinks API\" Interface Server\" started");
  EXPECT_TRUE(Child<QTimer>("Timer1").isActive());
  EXPECT_TRUE(Child<QPushButton>("B_Start").isEnabled());
  EXPECT_THAT(zBackend.Calls(), ElementsAre("ServiceStart [] OV8_ZTWLAPIservice"));
  EXPECT_TRUE(zMessages.Texts.empty());
  zWindow->Timer1Timer();
  EXPECT_EQ(Status(), std::string(kPrefix) + "Running");
}

TEST_F(ManagerWindowTest, FailedRestartAsksAboutAdministratorRights) {
  zBackend.SetService("Not Installed", false);
  Show();
  QTest::keyClicks(&Key(), "key");
  Save();
  WaitForRestart();
  EXPECT_THAT(zMessages.Texts,
              ElementsAre("Could NOT start the service\rDo you have Administrator Rights ?"));
  EXPECT_EQ(Status(),
            "Attempting to start \"Orvanta v8 \"Zantelo Weblinks API\" Interface Server\"");
  EXPECT_TRUE(Child<QTimer>("Timer1").isActive());
}

TEST_F(ManagerWindowTest, StatusRefreshShowsThePrefixAndTheState) {
  Show();
  EXPECT_EQ(Status(), "Label1");
  for (const char* state : {"Not Installed", "Running", "Stopped", "Starting"}) {
    zBackend.SetService(state, false);
    zWindow->Timer1Timer();
    EXPECT_EQ(Status(), std::string(kPrefix) + state) << state;
  }
  const QTimer& timer = Child<QTimer>("Timer1");
  EXPECT_TRUE(timer.isActive());
  EXPECT_EQ(timer.interval(), 2000);
  EXPECT_THAT(zBackend.Calls(), ::testing::Contains("ServiceStatus [] OV8_ZTWLAPIservice"));
}

TEST_F(ManagerWindowTest, RefusedNameWriteShowsTheErrorAndLeavesTheNameWhite) {
  Show();
  Name().clear();
  ASSERT_TRUE(MarkedEmpty(Name()));
  zBackend.SetReadOnly(kAddin);
  QTest::keyClicks(&Name(), "x");
  EXPECT_THAT(zMessages.Texts, ElementsAre("Unable to write to " + std::string(kAddin)));
  EXPECT_FALSE(MarkedEmpty(Name()));
  EXPECT_TRUE(zWindow->isVisible());
}

TEST_F(ManagerWindowTest, RefusedKeyWriteShowsTheErrorAndKeepsTheKeyYellow) {
  Show();
  ASSERT_TRUE(MarkedEmpty(Key()));
  zBackend.SetReadOnly(kAddin);
  QTest::keyClicks(&Key(), "x");
  EXPECT_THAT(zMessages.Texts, ElementsAre("Unable to write to " + std::string(kAddin)));
  EXPECT_TRUE(MarkedEmpty(Key()));
}

TEST_F(ManagerWindowTest, UnwritableSettingsFileEndsShowingWithTheError) {
  zBackend.SetReadOnly(kAddin);
  Show();
  EXPECT_THAT(zMessages.Texts, ElementsAre("Unable to write to " + std::string(kAddin)));
  EXPECT_TRUE(zWindow->isVisible());
  EXPECT_THAT(zBackend.Calls(), ::testing::Not(::testing::Contains("TraceOff")));
  // Nothing was read, so Save refuses to restart the engine.
  zMessages.Texts.clear();
  EXPECT_TRUE(MarkedEmpty(Name()));
  EXPECT_TRUE(MarkedEmpty(Key()));
  EXPECT_TRUE(Child<QPushButton>("B_Start").isEnabled());
  Save();
  EXPECT_THAT(zMessages.Texts, ElementsAre(kNameMessage, kKeyMessage));
}

TEST_F(ManagerWindowTest, TestSearchSendsTheKeyUntrimmedAndReportsTheCount) {
  zBackend.SetSearchCount(3);
  Show();
  QTest::keyClicks(&Key(), " k ");
  zBackend.ClearCalls();
  QTest::mouseClick(&Child<QPushButton>("bTest"), Qt::LeftButton);
  EXPECT_THAT(zBackend.Calls(), ElementsAre("SetAPIkey [ k ]", "Search picasso"));
  EXPECT_THAT(zMessages.Texts, ElementsAre("There were 3 results"));
}

// A refused key shown as "0 results" alone would be a failure reported as success.
TEST_F(ManagerWindowTest, FailedTestSearchSaysWhyOnASecondLine) {
  zBackend.SetSearchFailure("the API refused the API key (HTTP 401 Unauthorized)");
  Show();
  QTest::mouseClick(&Child<QPushButton>("bTest"), Qt::LeftButton);
  EXPECT_THAT(zMessages.Texts,
              ElementsAre("There were 0 results\nthe API refused the API key (HTTP 401 "
                          "Unauthorized)"));
}

TEST_F(ManagerWindowTest, ClosingAndDestructionEnterTheirStates) {
  Show();
  zBackend.ClearCalls();
  zWindow->close();
  zWindow.reset();
  EXPECT_THAT(zBackend.Calls(), ElementsAre("EnterState 12", "EnterState 1"));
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
