/*
 * Exercises TManagerPresenter against FakeView and a ManagerTestBed of fakes. The view records
 * captions, fields, marks and messages, and holds posted tasks until the test runs them on its own
 * thread. This lets the tests inspect the state while a restart is still pending. Each test drives
 * the presenter through its form and button events, then checks the view, the add-in file text and
 * the call logs of the fake service manager and HTTP client.
 */
#include "manager/ManagerPresenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Utility/ocINI.h"
#include "Utility/ocSystemInfo.h"
#include "Utility/ocWebLinksAPI.h"
#include "platform/ServiceManager.h"
#include "platform/testing/TestEnv.h"
#include "serverlink/ovVariables.h"
#include "tests/manager/ManagerTestBed.h"
#ifndef _WIN32
#include "tests/support/TlsTestServer.h"
#endif

namespace ov8 {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
// The test bed and the window's texts.
using namespace ov8::testing;

// Short name for the add-in settings path that the tests read and write.
constexpr const char* kAddin = ManagerTestBed::kAddinFile;

// A window without a toolkit: remembers what it shows, records the messages, and keeps the
// tasks posted to it until the test runs them.
class FakeView final : public ManagerView {
 public:
  void SetCaption(const std::string& aText) override { Caption = aText; }
  void SetStatus(const std::string& aText) override { Status = aText; }
  std::string FieldText(ManagerField aField) override { return Fields[aField]; }
  void SetFieldText(ManagerField aField, const std::string& aText) override {
    Fields[aField] = aText;
  }
  void MarkField(ManagerField aField, bool aEmpty) override { Yellow[aField] = aEmpty; }
  void SetTimerRunning(bool aRunning) override { TimerRunning = aRunning; }
  void SetButtonsEnabled(bool aEnabled) override { ButtonsEnabled = aEnabled; }
  void ShowMessage(MessageKind, const std::string& aText) override { Messages.push_back(aText); }
  void SetKeyNote(const std::string& aText) override { KeyNote = aText; }
  bool ControlHeld() override { return Control; }
  // The task is queued under the lock and the waiter is notified afterwards. Post may be called
  // from the presenter's restart thread.
  void Post(std::function<void()> aTask) override {
    {
      const std::lock_guard<std::mutex> lock(zLock);
      zPosted.push_back(std::move(aTask));
    }
    zPostedOne.notify_all();
  }

  // Waits (generously) for a posted task and runs it on the test's thread, as the window's
  // thread would.
  bool RunPosted() {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(zLock);
      // Waits up to 60 seconds and returns false when nothing arrives, so ASSERT_TRUE fails
      // instead of the test hanging.
      if (!zPostedOne.wait_for(lock, std::chrono::seconds(60), [this] { return !zPosted.empty(); }))
        return false;
      task = std::move(zPosted.front());
      zPosted.pop_front();
    }
    // Runs outside the lock, so a task that posts again does not deadlock.
    task();
    return true;
  }

  std::string Caption;
  // Starts as "Label1", so a test can tell that nothing set the status before the first timer
  // tick.
  std::string Status = "Label1";
  std::map<ManagerField, std::string> Fields;
  // Both fields start yellow, and the timer, buttons and key note start with values the presenter
  // is expected to change. The tests can therefore see that each one was actually set.
  std::map<ManagerField, bool> Yellow{{ManagerField::eName, true}, {ManagerField::eAPIkey, true}};
  bool TimerRunning = true;
  bool ButtonsEnabled = true;
  bool Control = false;
  std::string KeyNote = "never set";
  std::vector<std::string> Messages;

 private:
  std::mutex zLock;
  std::condition_variable zPostedOne;
  std::deque<std::function<void()>> zPosted;
};

class ManagerPresenterTest : public ::testing::Test {
 protected:
  // Creates and shows the window, as the views do.
  TManagerPresenter& Show() {
    zPresenter.FormCreate();
    zPresenter.FormShow();
    return zPresenter;
  }
  // Types aText into the field, one character at a time, as a keyboard would.
  void Type(ManagerField aField, const std::string& aText) {
    // Each character is a separate change: typing "abc" fires the handler with "a", then "ab",
    // then "abc".
    for (char c : aText) Edit(aField, zView.Fields[aField] + c);
  }
  // Sets the text first, then calls the change handler, as a real edit would. Any field other than
  // eName is sent to the API key handler.
  void Edit(ManagerField aField, const std::string& aText) {
    zView.Fields[aField] = aText;
    if (aField == ManagerField::eName) {
      zPresenter.eNameChange();
    } else {
      zPresenter.eAPIkeyChange();
    }
  }
  std::string Addin(const std::string& aKey) {
    // Reads the key through the fake file system, passing "<missing>" as the default for an absent
    // key.
    return GetINIString(zBed.Files, kAddin, "OV8_ZTWLAPIservice", aKey, "<missing>");
  }

  ManagerTestBed zBed;
  FakeView zView;
  // Declared after zBed and zView, so it is built on both and destroyed before them.
  TManagerPresenter zPresenter{zView, zBed.Services()};
};

// A first run writes [OV] Tracing=0, then Cycle, Name and an empty APIkey, in that order. Only the
// empty key is yellow, so Save reports only the key message.
TEST_F(ManagerPresenterTest, FirstRunWritesTheDefaultsInOrder) {
  Show();
  EXPECT_EQ(zBed.AddinText(), "[OV]\nTracing=0\n[OV8_ZTWLAPIservice]\nCycle=15\nName=" +
                                  std::string(kDefaultName) + "\nAPIkey=\n");
  EXPECT_EQ(zView.Fields[ManagerField::eName], kDefaultName);
  EXPECT_FALSE(zView.Yellow[ManagerField::eName]);
  EXPECT_TRUE(zView.Fields[ManagerField::eAPIkey].empty());
  EXPECT_TRUE(zView.Yellow[ManagerField::eAPIkey]);
  EXPECT_TRUE(zView.Messages.empty());
  zPresenter.B_StartClick();
  EXPECT_THAT(zView.Messages, ElementsAre(kKeyMessage));
}

// FormShow also points the program settings file at the add-in file, and the program's own file is
// never created.
TEST_F(ManagerPresenterTest, ShowingEntersInitialisingStartsTheLogAndReadsTheAddinFile) {
  Show();
  EXPECT_EQ(zBed.State.State(), asInitialising);
  EXPECT_EQ(zBed.Log.FileName(), ManagerTestBed::kLogFile);
  EXPECT_TRUE(zBed.Log.Active());
  EXPECT_FALSE(zBed.Log.Tracing());
  // The program settings file is the add-in file from now on; its own file is not touched.
  EXPECT_EQ(zPresenter.ProgramSettingsFile(), kAddin);
  EXPECT_FALSE(zBed.Files.Content(ManagerTestBed::kProgramFile).has_value());
}

TEST_F(ManagerPresenterTest, CaptionIsTheVersionCaption) {
  Show();
  EXPECT_EQ(zView.Caption, "Orvanta v8.8j [856]");
}

// Each case uses a fresh bed, view and presenter, with a CRLF file. The table expects "true" and
// "T" to turn tracing on, "yes" to leave it off, and a held Control key to force it on over "0".
TEST_F(ManagerPresenterTest, TracingFollowsTheSettingOrTheControlKey) {
  struct Case {
    const char* Tracing;
    bool ControlHeld;
    bool Expected;
  };
  const Case cases[] = {{"0", false, false},   {"0", true, true},  {"1", false, true},
                        {"true", false, true}, {"T", false, true}, {"yes", false, false}};
  for (const Case& c : cases) {
    ManagerTestBed bed;
    bed.WriteAddin(std::string("[OV]\r\nTracing=") + c.Tracing + "\r\n");
    FakeView view;
    view.Control = c.ControlHeld;
    TManagerPresenter presenter(view, bed.Services());
    presenter.FormShow();
    EXPECT_EQ(bed.Log.Tracing(), c.Expected)
        << "Tracing=" << c.Tracing << " Ctrl=" << c.ControlHeld;
  }
}

TEST_F(ManagerPresenterTest, StoredValuesAreShownAndMarked) {
  // An empty stored name is shown empty and marked. Because the key is present, Save names only
  // the missing name.
  zBed.WriteAddin("[OV8_ZTWLAPIservice]\r\nName=\r\nAPIkey=k3y\r\n");
  Show();
  EXPECT_TRUE(zView.Fields[ManagerField::eName].empty());
  EXPECT_TRUE(zPresenter.MarkedEmpty(ManagerField::eName));
  EXPECT_TRUE(zView.Yellow[ManagerField::eName]);
  EXPECT_EQ(zView.Fields[ManagerField::eAPIkey], "k3y");
  EXPECT_FALSE(zPresenter.MarkedEmpty(ManagerField::eAPIkey));
  EXPECT_FALSE(zView.Yellow[ManagerField::eAPIkey]);
  zPresenter.B_StartClick();
  EXPECT_THAT(zView.Messages, ElementsAre(kNameMessage));
}

TEST_F(ManagerPresenterTest, EveryKeystrokeWritesTheWholeTextUntrimmed) {
  Show();
  // " " is written and left unmarked, so the text is written untrimmed and a field of spaces does
  // not count as empty.
  for (const std::string text : {" ", " a", " ab", " ab "}) {
    Edit(ManagerField::eAPIkey, text);
    EXPECT_THAT(zBed.AddinText(), HasSubstr("\nAPIkey=" + text + "\n")) << "[" << text << "]";
  }
  EXPECT_FALSE(zView.Yellow[ManagerField::eAPIkey]);
}

// Traced: clearing marks the field, and typing writes "a", "ab", "abc". Deleting writes "ab" and
// "a", but the final "" only marks the field, so "a" stays in the file.
TEST_F(ManagerPresenterTest, DeletingLetterByLetterLeavesTheFirstLetterWritten) {
  Show();
  Edit(ManagerField::eName, "");
  Type(ManagerField::eName, "abc");
  for (const std::string text : {"ab", "a", ""}) Edit(ManagerField::eName, text);
  EXPECT_TRUE(zPresenter.MarkedEmpty(ManagerField::eName));
  EXPECT_TRUE(zView.Yellow[ManagerField::eName]);
  EXPECT_EQ(Addin("Name"), "a");
}

TEST_F(ManagerPresenterTest, SaveWithBothFieldsEmptyShowsBothMessagesAndLeavesTheService) {
  zBed.InstallService(platform::kServiceRunning);
  Show();
  // The first tick sets the status. Together with the call count taken below, this shows that the
  // refused Save changed neither the status nor the service.
  zPresenter.Timer1Timer();
  const std::string status = zView.Status;
  Edit(ManagerField::eName, "");
  const std::size_t calls = zBed.ServiceManager.Calls().size();
  zPresenter.B_StartClick();
  EXPECT_THAT(zView.Messages, ElementsAre(kNameMessage, kKeyMessage));
  EXPECT_EQ(zView.Status, status);
  EXPECT_EQ(zBed.ServiceManager.Calls().size(), calls);
  EXPECT_FALSE(zPresenter.Restarting());
  EXPECT_TRUE(zView.TimerRunning);
}

TEST_F(ManagerPresenterTest, SaveRestartsARunningServiceWithTheWindowResponsive) {
  zBed.InstallService(platform::kServiceRunning);
  Show();
  Type(ManagerField::eAPIkey, "key");
  // The restart runs off the window's thread, and its result comes back as one posted task.
  zPresenter.B_StartClick();
  // Until the restart's result is back on the window's thread: the status says so, the
  // timer and the buttons are off, and a second Save starts nothing.
  EXPECT_EQ(zView.Status, kAttempting);
  EXPECT_FALSE(zView.TimerRunning);
  EXPECT_FALSE(zView.ButtonsEnabled);
  EXPECT_TRUE(zPresenter.Restarting());
  // Ignored while restarting; the check of exactly one Start below confirms it.
  zPresenter.B_StartClick();
  bool finished = false;
  // Set after the click but before the posted result runs, which is when the callback fires.
  zPresenter.SetRestartFinished([&finished] { finished = true; });
  ASSERT_TRUE(zView.RunPosted());
  EXPECT_TRUE(finished);
  EXPECT_FALSE(zPresenter.Restarting());
  EXPECT_EQ(zView.Status, kStarted);
  EXPECT_TRUE(zView.TimerRunning);
  EXPECT_TRUE(zView.ButtonsEnabled);
  EXPECT_TRUE(zView.Messages.empty());
  // Stopped first, then started, each once.
  const std::vector<std::string> calls = zBed.ServiceManager.Calls();
  const auto stop = std::find(calls.begin(), calls.end(), "Stop(OV8_ZTWLAPIservice)");
  const auto start = std::find(calls.begin(), calls.end(), "Start(OV8_ZTWLAPIservice)");
  ASSERT_NE(stop, calls.end());
  ASSERT_NE(start, calls.end());
  EXPECT_LT(stop, start);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Start(OV8_ZTWLAPIservice)"), 1);
  zPresenter.Timer1Timer();
  EXPECT_EQ(zView.Status, std::string(kPrefix) + "Running");
}

TEST_F(ManagerPresenterTest, SaveStartsAStoppedServiceWithoutAStopRequest) {
  // A stopped service is started directly, with no Stop request.
  zBed.InstallService(platform::kServiceStopped);
  Show();
  Type(ManagerField::eAPIkey, "key");
  zPresenter.B_StartClick();
  ASSERT_TRUE(zView.RunPosted());
  EXPECT_EQ(zView.Status, kStarted);
  EXPECT_THAT(zBed.ServiceManager.Calls(), Contains("Start(OV8_ZTWLAPIservice)"));
  EXPECT_THAT(zBed.ServiceManager.Calls(), ::testing::Not(Contains("Stop(OV8_ZTWLAPIservice)")));
}

TEST_F(ManagerPresenterTest, FailedRestartAsksAboutAdministratorRights) {
  struct Case {
    const char* Name;
    bool Installed;
    bool RefuseStart;
  };
  // A missing service and a refused start both end in the same question. The status keeps the
  // attempting text, while the timer and buttons come back on.
  for (const Case& c : {Case{"not installed", false, false}, Case{"start refused", true, true}}) {
    ManagerTestBed bed;
    FakeView view;
    TManagerPresenter presenter(view, bed.Services());
    if (c.Installed) bed.InstallService(platform::kServiceStopped);
    bed.ServiceManager.RefuseStart(c.RefuseStart);
    presenter.FormShow();
    view.Fields[ManagerField::eAPIkey] = "key";
    presenter.eAPIkeyChange();
    presenter.B_StartClick();
    ASSERT_TRUE(view.RunPosted()) << c.Name;
    EXPECT_THAT(view.Messages,
                ElementsAre("Could NOT start the service\rDo you have Administrator Rights ?"))
        << c.Name;
    EXPECT_EQ(view.Status, kAttempting) << c.Name;
    EXPECT_TRUE(view.TimerRunning) << c.Name;
    EXPECT_TRUE(view.ButtonsEnabled) << c.Name;
  }
}

TEST_F(ManagerPresenterTest, StatusRefreshShowsThePrefixAndTheState) {
  Show();
  EXPECT_EQ(zView.Status, "Label1");
  zPresenter.Timer1Timer();
  EXPECT_EQ(zView.Status, std::string(kPrefix) + "Not Installed");
  zBed.InstallService(platform::kServiceStopped);
  const std::pair<std::uint32_t, const char*> states[] = {
      {platform::kServiceRunning, "Running"},
      {platform::kServiceStopped, "Stopped"},
      {platform::kServiceStartPending, "Starting"},
      {platform::kServicePaused, "Paused"}};
  for (const auto& [state, text] : states) {
    zBed.ServiceManager.SetState("OV8_ZTWLAPIservice", state);
    // Cleared before each tick, so the check below shows that the tick starts the timer again.
    zView.TimerRunning = false;
    zPresenter.Timer1Timer();
    EXPECT_EQ(zView.Status, std::string(kPrefix) + text) << text;
    EXPECT_TRUE(zView.TimerRunning);
  }
  EXPECT_THAT(zBed.ServiceManager.Calls(), Contains("QueryStatus(OV8_ZTWLAPIservice)"));
  EXPECT_THAT(zBed.ServiceManager.Calls(), Contains("Connect()"));
}

TEST_F(ManagerPresenterTest, UnreachableServiceManagerReadsNotInstalled) {
  Show();
  // A failed connection reads as "Not Installed" without a message box.
  zBed.ServiceManager.FailConnect(platform::ESystemError("OpenSCManager", "access denied"));
  zPresenter.Timer1Timer();
  EXPECT_EQ(zView.Status, std::string(kPrefix) + "Not Installed");
  EXPECT_TRUE(zView.TimerRunning);
  EXPECT_TRUE(zView.Messages.empty());
}

// A refused write leaves the name white (marked before its write) and the key yellow (marked
// after it).
TEST_F(ManagerPresenterTest, RefusedWriteShowsTheErrorAndMarksTheFieldByItsRule) {
  // Each field is emptied first so that it is marked. The file is then made unwritable and the
  // field set to "x", and the mark afterwards shows whether it was changed before or after the
  // failed write.
  for (const auto& [field, yellowAfter] :
       {std::pair{ManagerField::eName, false}, std::pair{ManagerField::eAPIkey, true}}) {
    ManagerTestBed bed;
    FakeView view;
    TManagerPresenter presenter(view, bed.Services());
    presenter.FormShow();
    view.Fields[field] = "";
    field == ManagerField::eName ? presenter.eNameChange() : presenter.eAPIkeyChange();
    ASSERT_TRUE(presenter.MarkedEmpty(field));
    bed.Files.SetUnwritable(kAddin);
    view.Fields[field] = "x";
    field == ManagerField::eName ? presenter.eNameChange() : presenter.eAPIkeyChange();
    EXPECT_THAT(view.Messages, ElementsAre("Unable to write to " + std::string(kAddin)));
    EXPECT_EQ(presenter.MarkedEmpty(field), yellowAfter);
    EXPECT_EQ(view.Yellow[field], yellowAfter);
  }
}

// A read whose default cannot be written gives the default; the first write that fails, the
// name's change rule, ends the showing with its error.
TEST_F(ManagerPresenterTest, UnwritableSettingsFileEndsShowingAtTheFirstWrite) {
  // Showing stops at the first failed write, so exactly one error appears and the key is never
  // read.
  zBed.Files.SetUnwritable(kAddin);
  Show();
  EXPECT_THAT(zView.Messages, ElementsAre("Unable to write to " + std::string(kAddin)));
  EXPECT_EQ(zView.Fields[ManagerField::eName], kDefaultName);
  EXPECT_FALSE(zPresenter.MarkedEmpty(ManagerField::eName));
  // The key was never read, so Save refuses to restart the engine without it.
  EXPECT_TRUE(zView.Fields[ManagerField::eAPIkey].empty());
  EXPECT_TRUE(zPresenter.MarkedEmpty(ManagerField::eAPIkey));
  zView.Messages.clear();
  zPresenter.B_StartClick();
  EXPECT_THAT(zView.Messages, ElementsAre(kKeyMessage));
  EXPECT_FALSE(zPresenter.Restarting());
  // No write succeeded, so the add-in file was never created.
  EXPECT_FALSE(zBed.Files.Content(kAddin).has_value());
}

TEST_F(ManagerPresenterTest, TestSearchSendsTheKeyUntrimmedAndReportsTheCount) {
  Show();
  // Points the add-in file's APIurl at the fake API's address and makes it answer 200 with three
  // records.
  zBed.UseAPI(200, "OK", ManagerTestBed::APIanswer(3));
  Type(ManagerField::eAPIkey, " k ");
  zPresenter.bTestClick();
  EXPECT_THAT(zBed.Http.Requests(),
              ElementsAre(TWebLinksAPI::xxSearchURL(ManagerTestBed::kAPIurl, " k ", "picasso")));
  EXPECT_THAT(zView.Messages, ElementsAre("There were 3 results"));
}

// A refused key shown as "0 results" alone would be a failure reported as success.
TEST_F(ManagerPresenterTest, FailedTestSearchSaysWhyOnASecondLine) {
  Show();
  // A 401 with an empty body gives 0 results and the reason on a second line.
  zBed.UseAPI(401, "Unauthorized", "");
  Type(ManagerField::eAPIkey, "wrong");
  zPresenter.bTestClick();
  EXPECT_THAT(zView.Messages,
              ElementsAre("There were 0 results\nthe API refused the API key (HTTP 401 "
                          "Unauthorized)"));
}

TEST_F(ManagerPresenterTest, TestSearchWithAnEmptyKeySendsNothing) {
  Show();
  // With no key, no request is made; the test search still leaves the default address written in
  // the file.
  zPresenter.bTestClick();
  EXPECT_TRUE(zBed.Http.Requests().empty());
  EXPECT_THAT(zView.Messages, ElementsAre("There were 0 results\nno API key is given"));
  // The search goes where the engine's go: the add-in file names the address.
  EXPECT_EQ(Addin("APIurl"), TWebLinksAPI::kDefaultAPIurl);
}

// The default API address sends the key in clear: the window says so under the key and how
// to change it, as the engine's log does; an https address needs no note.
TEST_F(ManagerPresenterTest, AKeySentInClearIsWarnedOfUnderTheKey) {
  // Showing reads the address and shows the warning without writing APIurl. Each test search reads
  // it again: an https address clears the note, and the fake's address brings it back.
  Show();
  EXPECT_EQ(zView.KeyNote,
            "The API key travels unencrypted to http://api.zantelo.com. To encrypt it, set "
            "APIurl=https://api.zantelo.com in OV8_Addin.ini, section [OV8_ZTWLAPIservice].");
  // Read, not written: showing the window adds no key to the file.
  EXPECT_EQ(zBed.AddinText().find("APIurl"), std::string::npos);
  // The test search reads the address again, and the note follows it.
  SetINIString(zBed.Files, kAddin, "OV8_ZTWLAPIservice", "APIurl", "https://api.zantelo.com");
  zPresenter.bTestClick();
  EXPECT_EQ(zView.KeyNote, "");
  zBed.UseAPI(200, "OK", ManagerTestBed::APIanswer(1));
  zPresenter.bTestClick();
  EXPECT_EQ(zView.KeyNote, ClearKeyWarning(ManagerTestBed::kAPIurl));
}

TEST_F(ManagerPresenterTest, AnHttpsAddressShowsNoNote) {
  // An https address stored before showing means the note is set to empty.
  zBed.WriteAddin("[OV8_ZTWLAPIservice]\nAPIurl=https://api.zantelo.com\n");
  Show();
  EXPECT_EQ(zView.KeyNote, "");
}

#ifndef _WIN32
// A certificate for another host fails the test search with its reason, before the key is
// sent, and the window says why rather than "0 results" alone.
TEST_F(ManagerPresenterTest, TestSearchNamesARefusedCertificate) {
  // The server presents a certificate naming a different host, and the test is skipped when the
  // server's tools are missing.
  TlsTestServer server("DNS:attacker.example", TlsTestServer::Mode::kEcho);
  if (!server.Missing().empty()) GTEST_SKIP() << server.Missing();
  // The real HTTP client, trusting the test's authority, in place of the bed's fake.
  platform::TestEnv realHttp;
  // The real HTTP backend replaces the bed's fake, and TrustFile makes the server's authority
  // trusted. Only the hostname can then fail.
  realHttp.Use(&platform::AsioHttpBackend());
  platform::HttpClientOptions options;
  options.TrustFile = server.AuthorityFile();
  TWebLinksAPI api(platform::Env::Default().GetHttp(), options);
  FakeView view;
  TManagerPresenter presenter(
      view, ManagerServices{realHttp, zBed.State, zBed.Log, api, ManagerTestBed::kCaption, kAddin,
                            ManagerTestBed::kLogFile, ManagerTestBed::kProgramFile});
  presenter.FormCreate();
  presenter.FormShow();
  // Written after showing, so the test search's fresh read of the address picks up the local
  // server.
  SetINIString(zBed.Files, kAddin, "OV8_ZTWLAPIservice", "APIurl",
               "https://localhost:" + std::to_string(server.Port()));
  view.Fields[ManagerField::eAPIkey] = "secret-key";
  presenter.eAPIkeyChange();
  presenter.bTestClick();
  EXPECT_THAT(view.Messages,
              ElementsAre("There were 0 results\nthe API was not reached: TLS handshake with "
                          "localhost failed: certificate refused: hostname mismatch"));
  // The handshake fails before the request, so the key never reaches the server.
  EXPECT_EQ(server.Output().find("secret-key"), std::string::npos);
}
#endif

// Closing enters asClosing and destroying enters asUnknown.
TEST_F(ManagerPresenterTest, ClosingAndDestructionEnterTheirStates) {
  Show();
  zPresenter.FormClose();
  EXPECT_EQ(zBed.State.State(), asClosing);
  zPresenter.FormDestroy();
  EXPECT_EQ(zBed.State.State(), asUnknown);
}

TEST_F(ManagerPresenterTest, OnlyAnAdministratorMayManage) {
  // The bed's default user mode allows managing, and umUser does not.
  EXPECT_TRUE(MayManage(zBed.Services()));
  zBed.State.SetUserMode(umUser);
  EXPECT_FALSE(MayManage(zBed.Services()));
}

}  // namespace
}  // namespace ov8
