/*
 * Tests TOVcomms, which sends XML requests to a library server, looks for that server among
 * candidate addresses, checks the link at startup, refreshes the server record and registers
 * external engines. CommsTest installs a fake clock, file system, HTTP layer and system facts in a
 * TestEnv before it builds the TSvrInfo record and the TOVcomms under test. Requests, sleeps and
 * settings writes are therefore recorded instead of performed. StandinTest instead speaks real
 * HTTP on loopback to a separate helper process. Each test scripts host answers, calls one
 * TOVcomms method, then checks the hosts asked, sleeps, settings values, log lines, dialogs and
 * quit messages.
 */
#include "serverlink/ovComms.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "Utility/ocINI.h"
#include "Utility/ocLog.h"
#include "platform/Env.h"
#include "platform/MessageQueue.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeFileSystem.h"
#include "platform/testing/FakeHttp.h"
#include "platform/testing/FakeSystemInfo.h"
#include "platform/testing/HelperProcess.h"
#include "platform/testing/TempDir.h"
#include "platform/testing/TestEnv.h"
#include "serverlink/ovCommsText.h"

namespace ov8 {
namespace {

using std::chrono::milliseconds;

// A configuration answer listing aHosts as the server's own addresses.
std::string InfoBody(const std::string& aHosts, int aXMLport = 16001, int aVirtualID = 3) {
  return "<root><Communications><OVhosts>" + aHosts + "</OVhosts><OVxml>" +
         std::to_string(aXMLport) + "</OVxml></Communications><Libraries><LibIDVirtual>" +
         std::to_string(aVirtualID) + "</LibIDVirtual></Libraries></root>";
}

// Owns the fakes, the log capture and the settings file of one test.
class CommsTest : public ::testing::Test {
 protected:
  CommsTest() {
    zFacts.Facts().Addresses = {"127.0.0.4", "127.0.0.5"};
    zFiles.AddDirectory(kDir);
    zTestEnv.Use(&zFacts).Use(&zHttp).Use(&zClock).Use(&zFiles);
    zQueue = std::make_shared<platform::MessageQueue>();
    platform::SetThreadMessageQueue(zQueue);
    AppLog().SetFileName(std::string(kDir) + "/comms.log");
    AppLog().Open();
    AppLog().SetAlertEvent(
        [this](int32_t, const std::string& aLine) { zLogLines.push_back(aLine); });
    zRecord = std::make_unique<TSvrInfo>(platform::Env::Default());
    zRecord->SetSVRip("127.0.0.1");
    zComms = std::make_unique<TOVcomms>(*zRecord, Ini(), platform::Env::Default());
    SetAllowDialogs(true);
    SetDialogHook([this](const std::string& aText) { zDialogs.push_back(aText); });
  }
  // Hooks and the alert event capture this, so they are cleared before the fixture's members go
  // away. The comms object is destroyed before the record it was built on.
  ~CommsTest() override {
    SetDialogHook(nullptr);
    SetAllowDialogs(true);
    AppLog().SetAlertEvent(nullptr);
    AppLog().Close();
    zComms.reset();
    zRecord.reset();
    platform::SetThreadMessageQueue(nullptr);
  }

  static constexpr const char* kDir = "/var/opt/ov8";
  static std::string Ini() { return std::string(kDir) + "/OV8comms.ini"; }
  // Returns nullopt for an absent key, so a test can tell "never written" apart from an empty
  // value.
  std::optional<std::string> IniValue(const std::string& aKey) {
    TINI ini(Ini(), zFiles);
    if (!ini.ValueExists("OVsvr", aKey)) return std::nullopt;
    return ini.ReadString("OVsvr", aKey, "");
  }
  void SetIni(const std::string& aKey, const std::string& aValue) {
    SetINIString(zFiles, Ini(), "OVsvr", aKey, aValue);
  }
  bool Logged(const std::string& aLine) const {
    return std::find(zLogLines.begin(), zLogLines.end(), aLine) != zLogLines.end();
  }
  // The waits of the discovery, in milliseconds.
  std::vector<std::int64_t> Sleeps() const {
    std::vector<std::int64_t> result;
    for (const milliseconds sleep : zClock.Sleeps()) result.push_back(sleep.count());
    return result;
  }
  // The quit requests posted to the thread's queue so far.
  int Terminations() {
    // Reads every queued message and adds each quit request to zTerminations. The count therefore
    // carries across calls: the failed-check test sees 1, then 2 after a second failure.
    platform::Message message;
    while (zQueue->Peek(message))
      if (message.Id == platform::kQuitMessage) ++zTerminations;
    return zTerminations;
  }

  platform::TestEnv zTestEnv;
  platform::FakeClock zClock;
  // Takes the fake clock, so zClock must be declared above it to be constructed first.
  platform::FakeFileSystem zFiles{&zClock};
  platform::FakeSystemInfo zFacts;
  platform::FakeHttp zHttp;
  std::shared_ptr<platform::MessageQueue> zQueue;
  std::unique_ptr<TSvrInfo> zRecord;
  std::unique_ptr<TOVcomms> zComms;
  std::vector<std::string> zLogLines;
  std::vector<std::string> zDialogs;
  int zTerminations = 0;
};

// Each '|' in the query becomes '&'. Exactly one HTTP client is created for the request, with
// connection reuse off and nonzero connect and read timeouts.
TEST_F(CommsTest, RequestTurnsBarsIntoAmpersandsAndUsesAFreshClientWithTimeouts) {
  zHttp.SetHostBody("127.0.0.1:16001", "<root ok=\"1\"/>");
  auto doc = XMLNewDocument("root");
  EXPECT_TRUE(zComms->xxXMLreq("http://127.0.0.1:16001/cmd?a=1|b=2|c=x|y", *doc));
  EXPECT_EQ(std::vector<std::string>{"http://127.0.0.1:16001/cmd?a=1&b=2&c=x&y"}, zHttp.Requests());
  EXPECT_EQ("1", XMLGetAttr(doc->Root(), "ok", ""));
  const auto options = zHttp.ClientOptions();
  ASSERT_EQ(1u, options.size());
  EXPECT_FALSE(options[0].ReuseConnections);
  EXPECT_GT(options[0].ConnectTimeout.count(), 0);
  EXPECT_GT(options[0].ReadTimeout.count(), 0);
}

TEST_F(CommsTest, RequestOutcomes) {
  struct Case {
    const char* Name;
    std::optional<platform::HttpResponse> Answer;  // none: nobody answers
    bool Expected;
    int Children;  // of the reply's root afterwards
  };
  auto answer = [](int aStatus, const std::string& aBody) {
    platform::HttpResponse r;
    r.Ok = true;
    r.Status = aStatus;
    r.Body = aBody;
    return r;
  };
  // A body that fails to parse still returns true but leaves the reply childless. An empty body, a
  // 500 status or no answer at all returns false. The reply's root keeps its name in every case.
  const std::vector<Case> table{
      {"xml", answer(200, "<root><A>1</A></root>"), true, 1},
      {"utf-8 with byte-order mark", answer(200, "\xEF\xBB\xBF<root><A>\xC3\xA9</A></root>"), true,
       1},
      {"not xml", answer(200, "garbage <<"), true, 0},
      {"empty body", answer(200, ""), false, 0},
      {"error status", answer(500, "<root><A>1</A></root>"), false, 0},
      {"no answer", std::nullopt, false, 0},
  };
  // Each case gets its own FakeHttp, so a scripted answer cannot leak into the next case. zHttp is
  // reinstalled at the end of each iteration.
  for (const Case& c : table) {
    platform::FakeHttp http;
    zTestEnv.Use(&http);
    if (c.Answer) http.SetHostResponse("127.0.0.1:16001", *c.Answer);
    auto doc = XMLNewDocument("root");
    EXPECT_EQ(c.Expected, zComms->xxXMLreq("http://127.0.0.1:16001/info", *doc)) << c.Name;
    int children = 0;
    for (TXMLNode child : doc->Root().children()) children += child ? 1 : 0;
    EXPECT_EQ(c.Children, children) << c.Name;
    EXPECT_EQ("root", std::string(doc->Root().name())) << c.Name;
    zTestEnv.Use(&zHttp);
  }
}

TEST_F(CommsTest, InfoRequestCopiesTheReplyAndSetsTheAddressEitherWay) {
  zHttp.SetHostBody("127.0.0.2:16001", InfoBody("127.0.0.2", 17001, 8));
  TSvrInfo si{platform::Env::Default()};
  // The request goes to /info on the given host and port. A successful reply replaces the record's
  // content: LibVirtualID becomes 8.
  EXPECT_TRUE(zComms->xxUpdateSvrInfo("127.0.0.2", 16001, si));
  EXPECT_EQ("http://127.0.0.2:16001/info", zHttp.Requests().back());
  EXPECT_EQ(8u, si.LibVirtualID());
  EXPECT_EQ("127.0.0.2", si.SVRip());
  // A failed request still sets SVRip to the address tried, but leaves the earlier content in
  // place.
  EXPECT_FALSE(zComms->xxUpdateSvrInfo("127.0.0.3", 16001, si));
  EXPECT_EQ("127.0.0.3", si.SVRip());
  EXPECT_EQ(8u, si.LibVirtualID());  // only an answer replaces the content
}

TEST_F(CommsTest, UnansweredCandidateFallsBackToTheOwnAddressesThenSleeps) {
  // Candidates A, B; this machine's own addresses L1, L2; nobody answers.
  EXPECT_EQ("", zComms->xxFindOVserver(1, 7, "127.0.0.2,127.0.0.3,"));
  EXPECT_EQ((std::vector<std::string>{"127.0.0.2", "127.0.0.4"}), zHttp.Hosts());
  EXPECT_EQ(std::vector<std::int64_t>{7000}, Sleeps());
}

TEST_F(CommsTest, EveryPassSleepsAfterItIncludingTheLast) {
  EXPECT_EQ("", zComms->xxFindOVserver(3, 2, "127.0.0.2,"));
  EXPECT_EQ((std::vector<std::string>{"127.0.0.2", "127.0.0.4", "127.0.0.2", "127.0.0.4",
                                      "127.0.0.2", "127.0.0.4"}),
            zHttp.Hosts());
  // Three passes with a gap of 2 give three 2000 ms sleeps, one after each pass including the
  // last.
  EXPECT_EQ((std::vector<std::int64_t>{2000, 2000, 2000}), Sleeps());
}

TEST_F(CommsTest, ServerThatDoesNotListItselfIsRejectedAndItsListWalkedNext) {
  zHttp.SetHostBody("127.0.0.2:16001", InfoBody("127.0.0.9,127.0.0.8"));
  zHttp.SetHostBody("127.0.0.9:16001", InfoBody("127.0.0.9"));
  EXPECT_EQ("127.0.0.9", zComms->xxFindOVserver(5, 1, "127.0.0.2,127.0.0.3"));
  EXPECT_EQ((std::vector<std::string>{"127.0.0.2", "127.0.0.9"}), zHttp.Hosts());
  // The server was found in the first pass, so no sleep happens.
  EXPECT_TRUE(Sleeps().empty());
}

TEST_F(CommsTest, EntriesThatAreNoHostsAreNeverRequested) {
  // A listed "host" holding a path, credentials or a port would send the request elsewhere.
  zHttp.SetHostBody("127.0.0.2:16001",
                    InfoBody("127.0.0.9/evil?x=,user@127.0.0.8,127.0.0.7:99,127.0.0.256,"
                             "-bad-,1.2.3,127.0.0.6"));
  zHttp.SetHostBody("127.0.0.6:16001", InfoBody("127.0.0.6"));
  EXPECT_EQ("127.0.0.6", zComms->xxFindOVserver(1, 1, "127.0.0.2,"));
  EXPECT_EQ((std::vector<std::string>{"127.0.0.2", "127.0.0.6"}), zHttp.Hosts());
  // The address of the settings is checked too.
  TSvrInfo record{platform::Env::Default()};
  // The address is rejected before any request is made, so the request count stays at 2.
  EXPECT_FALSE(zComms->xxUpdateSvrInfo("127.0.0.6/info?", 16001, record));
  EXPECT_EQ(2u, zHttp.Hosts().size());
}

TEST(CommsTextTest, ServerHosts) {
  const struct {
    const char* Host;
    bool Valid;
  } cases[] = {
      {"127.0.0.1", true},
      {"192.168.10.254", true},
      {"libserver", true},
      {"lib-1.example.org", true},
      {"a", true},
      {"", false},
      {"127.0.0.256", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"host/path", false},
      {"host?q", false},
      {"u@host", false},
      {"host:80", false},
      {"ho st", false},
      {"-host", false},
      {"host-", false},
      {"a..b", false},
      {".a", false},
      {"[::1]", false},
      {"h\xC3\xA9", false},
      {"0127.0.0.1", false},
  };
  // The table accepts dotted quads whose four parts are at most 255 with no leading zero, and
  // names made of dot-separated labels of letters, digits and inner hyphens. It rejects empty
  // names, ports, paths, queries, user parts, spaces, brackets and empty labels.
  for (const auto& c : cases) EXPECT_EQ(c.Valid, IsServerHost(c.Host)) << c.Host;
  // A 254-character name is rejected.
  EXPECT_FALSE(IsServerHost(std::string(254, 'a')));
}

TEST_F(CommsTest, LoopbackCandidateIsAcceptedWhenItAnswers) {
  zHttp.SetHostBody("127.0.0.1:16001", InfoBody("192.0.2.1"));
  // Unlike the rejected server above, a loopback candidate is accepted even though its reply lists
  // another address, after a single request.
  EXPECT_EQ("127.0.0.1", zComms->xxFindOVserver(1, 1, "127.0.0.1,"));
  EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, zHttp.Hosts());
}

TEST_F(CommsTest, WithoutOwnAddressesTheWalkGoesOnToTheNextCandidate) {
  zFacts.Facts().Addresses.clear();
  zHttp.SetHostBody("127.0.0.3:16001", InfoBody("127.0.0.3"));
  EXPECT_EQ("127.0.0.3", zComms->xxFindOVserver(1, 1, "127.0.0.2,127.0.0.3,"));
  EXPECT_EQ((std::vector<std::string>{"127.0.0.2", "127.0.0.3"}), zHttp.Hosts());
}

TEST_F(CommsTest, CheckSucceedsAtOnceWhenTheCurrentAddressAnswers) {
  SetIni("SVRip", "127.0.0.77");
  zHttp.SetHostBody("127.0.0.1:16001", InfoBody("127.0.0.1", 16001, 5));
  EXPECT_TRUE(zComms->CheckComms());
  EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, zHttp.Hosts());
  EXPECT_EQ(5u, zRecord->LibVirtualID());
  EXPECT_EQ("127.0.0.77", IniValue("SVRip"));
  EXPECT_EQ("30", IniValue("TestGap"));  // absent keys are written before they are read
  EXPECT_EQ("30", IniValue("TestRetries"));
  EXPECT_TRUE(Logged("Orvanta Communications OK"));
  EXPECT_EQ(0, Terminations());
}

TEST_F(CommsTest, CheckDiscoversTheServerAndRecordsItsAddress) {
  SetIni("TestGap", "0");
  zHttp.SetHostBody("127.0.0.5:16001", InfoBody("127.0.0.5", 16001, 6));
  zRecord->SetSVRiplist("127.0.0.2,127.0.0.5");
  zHttp.SetHostBody("127.0.0.2:16001", InfoBody("127.0.0.5"));
  EXPECT_TRUE(zComms->CheckComms());
  EXPECT_EQ("127.0.0.5", zRecord->SVRip());
  EXPECT_EQ(6u, zRecord->LibVirtualID());
  EXPECT_EQ("127.0.0.5", IniValue("SVRip"));
  EXPECT_EQ("16001", IniValue("XMLport"));
  EXPECT_EQ("0", IniValue("TestGap"));
  EXPECT_TRUE(Logged("Checking for server on port 16001 at 127.0.0.2,127.0.0.5,"));
  EXPECT_TRUE(Logged("Orvanta Communications OK"));
}

TEST_F(CommsTest, KnownServerIsTheLastFoundThenTheSettingsThenLoopback) {
  // Precedence: the server found by this object's last successful check, then a settings SVRip
  // that passes the host check, then 127.0.0.1. That is why "no/host" falls back to loopback.
  EXPECT_EQ("127.0.0.1", zComms->KnownServer());
  EXPECT_FALSE(IniValue("SVRip"));  // read, never written by the asking
  SetIni("SVRip", "no/host");
  EXPECT_EQ("127.0.0.1", zComms->KnownServer());
  SetIni("SVRip", "192.0.2.10");
  EXPECT_EQ("192.0.2.10", zComms->KnownServer());
  zRecord->SetSVRip("192.0.2.20");
  zHttp.SetHostBody("192.0.2.20:16001", InfoBody("192.0.2.20"));
  ASSERT_TRUE(zComms->CheckComms());
  EXPECT_EQ("192.0.2.20", zComms->KnownServer());
  // A check whose current address answers does not rewrite the settings, so they keep 192.0.2.10.
  EXPECT_EQ("192.0.2.10", IniValue("SVRip"));
}

TEST_F(CommsTest, ServerOnceFoundIsKeptWhateverLoopbackSays) {
  // First start: nothing known, loopback silent; the server is found in the list.
  zFacts.Facts().Addresses.clear();
  zHttp.SetHostBody("192.0.2.10:16001", InfoBody("192.0.2.10", 16001, 4));
  zRecord->SetSVRiplist("192.0.2.10");
  zRecord->SetSVRip(zComms->KnownServer());
  ASSERT_TRUE(zComms->CheckComms());
  EXPECT_EQ("192.0.2.10", zRecord->SVRip());
  // Then a local user listens on 127.0.0.1 with a forged configuration: each later check,
  // in this process or the next, asks the server found.
  zHttp.SetHostBody("127.0.0.1:16001", InfoBody("203.0.113.5"));
  TOVcomms restarted(*zRecord, Ini(), platform::Env::Default());
  for (TOVcomms* comms : {zComms.get(), &restarted}) {
    zHttp.ClearRequests();
    zRecord->SetSVRip(comms->KnownServer());
    ASSERT_TRUE(comms->CheckComms());
    EXPECT_EQ(std::vector<std::string>{"192.0.2.10"}, zHttp.Hosts());
    EXPECT_EQ(4u, zRecord->LibVirtualID());
  }
}

TEST_F(CommsTest, LoopbackIsACandidateOnlyWhereTheSettingsNameIt) {
  // The known server does not answer; loopback answers with a forged configuration.
  struct Case {
    const char* Name;
    const char* Current;
    const char* List;  // the record's address list
    const char* Found;
  } cases[] = {
      {"own addresses only", "192.0.2.10", "192.0.2.10", ""},
      {"loopback listed by the server", "192.0.2.10", "192.0.2.10,127.0.0.1", "127.0.0.1"},
      {"loopback as the known server", "127.0.0.1", "192.0.2.10", "127.0.0.1"},
      {"nothing known", "", "192.0.2.10", "127.0.0.1"},
  };
  // One retry and no gap keep each case to a single quick pass.
  SetIni("TestRetries", "1");
  SetIni("TestGap", "0");
  // Loopback is made the only own address, so the table shows when discovery may reach it. With
  // only the own address available, loopback is never asked, the check fails and SVRip is left
  // empty.
  zFacts.Facts().Addresses = {"127.0.0.1"};
  for (const Case& c : cases) {
    platform::FakeHttp http;
    zTestEnv.Use(&http);
    http.SetHostBody("127.0.0.1:16001", InfoBody("203.0.113.5"));
    zRecord->SetSVRip(c.Current);
    zRecord->SetSVRiplist(c.List);
    // A nonempty Found marks both a successful check and a request to loopback.
    EXPECT_EQ(c.Found[0] != 0, zComms->CheckComms()) << c.Name;
    EXPECT_EQ(c.Found, zRecord->SVRip()) << c.Name;
    const auto hosts = http.Hosts();
    EXPECT_EQ(c.Found[0] != 0, std::count(hosts.begin(), hosts.end(), "127.0.0.1") > 0) << c.Name;
  }
}

TEST_F(CommsTest, AnotherServerIsTakenOnlyAfterTheKnownOneFailsAndIsLogged) {
  zFacts.Facts().Addresses.clear();
  SetIni("TestGap", "0");
  zHttp.SetHostBody("192.0.2.11:16001", InfoBody("192.0.2.11", 16001, 9));
  zRecord->SetSVRip("192.0.2.10");
  zRecord->SetSVRiplist("192.0.2.10,192.0.2.11");
  ASSERT_TRUE(zComms->CheckComms());
  EXPECT_EQ((std::vector<std::string>{"192.0.2.10", "192.0.2.10", "192.0.2.11", "192.0.2.11"}),
            zHttp.Hosts());
  EXPECT_TRUE(Logged("Library server at 192.0.2.10 did not answer; now using 192.0.2.11"));
  EXPECT_EQ("192.0.2.11", zComms->KnownServer());
  EXPECT_EQ("192.0.2.11", IniValue("SVRip"));
  // The old one answering again changes nothing while the new one answers.
  zHttp.SetHostBody("192.0.2.10:16001", InfoBody("192.0.2.10"));
  zRecord->SetSVRip(zComms->KnownServer());
  ASSERT_TRUE(zComms->CheckComms());
  EXPECT_EQ("192.0.2.11", zRecord->SVRip());
}

TEST_F(CommsTest, ZeroRetriesFailsAtOnceWithoutDiscoveryOrSleep) {
  SetIni("TestRetries", "0");
  zRecord->SetSVRip("127.0.0.3");
  // With zero retries only the current address is asked: there is no discovery and no sleep, SVRip
  // is cleared, and no SVRip is written to the settings.
  EXPECT_FALSE(zComms->CheckComms());
  EXPECT_EQ(std::vector<std::string>{"127.0.0.3"}, zHttp.Hosts());
  EXPECT_TRUE(Sleeps().empty());
  EXPECT_EQ("", zRecord->SVRip());
  EXPECT_FALSE(IniValue("SVRip"));
}

TEST_F(CommsTest, FailedCheckLogsShowsTheDialogAndAsksToTerminate) {
  SetIni("TestRetries", "2");
  SetIni("TestGap", "3");
  zRecord->SetSVRiplist("127.0.0.2");
  EXPECT_FALSE(zComms->CheckComms());
  // Two retries with a gap of 3 give two 3000 ms sleeps.
  EXPECT_EQ((std::vector<std::int64_t>{3000, 3000}), Sleeps());
  EXPECT_TRUE(Logged("Could NOT connect to Orvanta server"));
  ASSERT_EQ(1u, zDialogs.size());
  // The dialog separates its parts with '\r' and names the port and the record's address list.
  EXPECT_EQ(
      "Could NOT contact the Orvanta Server\ron port 16001 \"locally\" or at \r127.0.0.2\r\r"
      " Please consult your local Network Administrator",
      zDialogs[0]);
  EXPECT_EQ(1, Terminations());
  EXPECT_FALSE(IniValue("SVRip"));

  SetAllowDialogs(false);
  // With dialogs disabled, a second failure still posts a quit request but adds no dialog.
  EXPECT_FALSE(zComms->CheckComms());
  EXPECT_EQ(1u, zDialogs.size());
  EXPECT_EQ(2, Terminations());
}

TEST_F(CommsTest, TerminatingPostsTheQuitMessageToTheCallingThreadsQueue) {
  SetIni("TestRetries", "0");
  EXPECT_FALSE(zComms->CheckComms());
  platform::Message message;
  // The quit lands on the queue the constructor installed for the calling thread.
  ASSERT_TRUE(zQueue->Peek(message));
  EXPECT_EQ(platform::kQuitMessage, message.Id);
}

TEST_F(CommsTest, UpdateSvrInfoTakesTheAnswerWithItsLists) {
  zHttp.SetHostBody("127.0.0.1:16001",
                    "<root><Libraries><LibIDVirtual>12</LibIDVirtual></Libraries>"
                    "<Lists><CollNames>Adult&#30;Junior&#30;</CollNames></Lists></root>");
  // The reply's virtual ID and collection names both reach the record, and CollName(2) gives the
  // second name.
  EXPECT_TRUE(zComms->UpdateSvrInfo());
  EXPECT_EQ(12u, zRecord->LibVirtualID());
  EXPECT_EQ("Junior", zRecord->CollName(2));
  EXPECT_TRUE(Logged("OVv8 Server responding OK"));

  zRecord->SetSVRip("127.0.0.3");
  EXPECT_FALSE(zComms->UpdateSvrInfo());
  EXPECT_TRUE(Logged("OVv8 Server failed to respond"));
  EXPECT_TRUE(Logged("OVv8 Server failed to return configuration details"));
  EXPECT_EQ(12u, zRecord->LibVirtualID());
}

TEST_F(CommsTest, RegistrationSucceedsOnlyWhenOkReadsOne) {
  const std::vector<std::pair<std::string, bool>> table{
      {"<root ok=\"1\"/>", true},   {"<root ok=\"01\"/>", true},
      {"<root ok=\" 1 \"/>", true}, {"<root ok=\"true\"/>", false},
      {"<root ok=\"2\"/>", false},  {"<root/>", false},
      {"not xml", false},           {"", false}};
  // The ok attribute is read as a number: "01" and " 1 " count as 1. "true", "2", a missing
  // attribute, non-XML and an empty body all fail.
  for (const auto& [body, expected] : table) {
    zHttp.SetHostBody("127.0.0.1:16001", body);
    EXPECT_EQ(expected, zComms->XMLexternal(2, "Web", 16007)) << body;
  }
  zRecord->SetSVRip("127.0.0.3");
  // An unreachable server also makes registration fail.
  EXPECT_FALSE(zComms->XMLexternal(2, "Web", 16007));
}

TEST_F(CommsTest, RegistrationEncodesEachValue) {
  zHttp.SetHostBody("127.0.0.1:16001", "<root ok=\"1\"/>");
  zRecord->SetXMLport(16001);
  EXPECT_TRUE(zComms->XMLexternal(2, "Web Links|a&b=\xC3\xA9", 16007));
  // Each query value is percent-encoded: space becomes %20, '|' %7C, '&' %26 and '=' %3D. The
  // request goes to the record's XML port, 16001.
  EXPECT_EQ(std::vector<std::string>{"http://127.0.0.1:16001/externalengine?type=2&name="
                                     "Web%20Links%7Ca%26b%3D%C3%A9&port=16007"},
            zHttp.Requests());
}

// ---- against the stand-in, a separate process on loopback ----

class StandinTest : public ::testing::Test {
 protected:
  // Only system facts and the clock are faked here, so HTTP and the temporary directory are real.
  // The short timeouts make a silent server fail within about half a second of reading. One retry
  // is written to the settings before any check.
  StandinTest() {
    // Discovery may only ever reach loopback addresses.
    zFacts.Facts().Addresses = {"127.0.0.1"};
    zTestEnv.Use(&zFacts).Use(&zClock);
    // A failed check posts its quit here, not to the test thread's own queue.
    platform::SetThreadMessageQueue(std::make_shared<platform::MessageQueue>());
    AppLog().SetAlertEvent(nullptr);
    zRecord = std::make_unique<TSvrInfo>(platform::Env::Default());
    zComms = std::make_unique<TOVcomms>(*zRecord, zDir / "OV8comms.ini", platform::Env::Default());
    platform::HttpClientOptions options;
    options.ConnectTimeout = milliseconds(2000);
    options.ReadTimeout = milliseconds(500);
    zComms->SetHttpOptions(options);
    SetINIString(zTestEnv.GetFileSystem(), zDir / "OV8comms.ini", "OVsvr", "TestRetries", "1");
  }
  ~StandinTest() override { platform::SetThreadMessageQueue(nullptr); }

  // Starts a stand-in; returns its port.
  int Start(std::vector<std::string> aArgs) {
    aArgs.insert(aArgs.end(), {"--log", zDir / "requests.log"});
    zStandins.push_back(std::make_unique<platform::HelperProcess>(OV8_LIBRARY_STANDIN, aArgs));
    return zStandins.back()->ReadListeningPort();
  }
  // Uses a fresh client with default options to call the helper's /control/ paths and returns only
  // the body.
  static std::string Control(int aPort, const std::string& aPath,
                             const std::string& aHost = "127.0.0.1") {
    auto client = platform::Env::Default().GetHttp().NewClient({});
    return client->Get("http://" + aHost + ":" + std::to_string(aPort) + "/control/" + aPath).Body;
  }

  // Aims the record at loopback on the helper's port.
  void Point(int aPort) {
    zRecord->SetSVRip("127.0.0.1");
    zRecord->SetXMLport(static_cast<std::uint16_t>(aPort));
  }

  platform::TestEnv zTestEnv;
  platform::FakeClock zClock;
  platform::TempDir zDir;
  platform::FakeSystemInfo zFacts;
  std::unique_ptr<TSvrInfo> zRecord;
  std::unique_ptr<TOVcomms> zComms;
  std::vector<std::unique_ptr<platform::HelperProcess>> zStandins;
};

TEST_F(StandinTest, CheckAndRegistrationReachTheStandin) {
  const int port = Start({"--address", "127.0.0.1", "--port", "0", "--virtual-id", "42"});
  Point(port);
  ASSERT_TRUE(zComms->CheckComms());
  EXPECT_EQ(42u, zRecord->LibVirtualID());
  EXPECT_EQ(port, zRecord->XMLport());
  EXPECT_TRUE(zComms->XMLexternal(2, "Zantelo Web|Links & more", 16007));
  // The helper saw /info, then the registration with the name encoded.
  EXPECT_EQ("/info\n/externalengine?type=2&name=Zantelo%20Web%7CLinks%20%26%20more&port=16007\n",
            Control(port, "requests"));
  // The engine list shows the decoded name and the caller's address.
  EXPECT_EQ("type=2 ip=127.0.0.1 port=16007 name=Zantelo Web|Links & more\n",
            Control(port, "engines"));
  ASSERT_TRUE(zComms->UpdateSvrInfo());
  std::uint16_t type = 0, enginePort = 0;
  std::string ip;
  // The engine is found under a lower-case form of the registered name.
  ASSERT_TRUE(zRecord->GetExternalEngine("zantelo web|links & more", type, ip, enginePort));
  EXPECT_EQ(16007, enginePort);
}

TEST_F(StandinTest, RefusedGarbledAndSilentRegistrationsFail) {
  const int port = Start({"--port", "0"});
  Point(port);
  // Each mode is switched on through the control path before the attempt. None of them registers
  // an engine, as the empty list confirms.
  for (const char* mode : {"refuse", "garbage", "empty", "error", "silent"}) {
    Control(port, std::string("mode?register=") + mode);
    EXPECT_FALSE(zComms->XMLexternal(2, "Web", 16007)) << mode;
  }
  EXPECT_EQ("", Control(port, "engines"));
}

TEST_F(StandinTest, GarbledInfoCountsAsAnAnswerThatReadsEmpty) {
  const int port = Start({"--port", "0", "--info", "garbage"});
  Point(port);
  // A garbled info body still counts as an answer: the check succeeds, and the address list reads
  // empty.
  EXPECT_TRUE(zComms->CheckComms());
  EXPECT_EQ("", zRecord->SVRiplist());
  EXPECT_EQ(3u, zRecord->LibVirtualID());
}

TEST_F(StandinTest, DiscoveryFindsTheServerListedAtAnotherLoopbackAddress) {
  const int port = Start({"--address", "127.0.0.2", "--port", "0"});
  zFacts.Facts().Addresses = {"127.0.0.2"};
  zRecord->Clear();
  zRecord->SetSVRip("127.0.0.3");  // nothing listens there
  zRecord->SetXMLport(static_cast<std::uint16_t>(port));
  ASSERT_TRUE(zComms->CheckComms());
  EXPECT_EQ("127.0.0.2", zRecord->SVRip());
  // The found address is written to the settings file on disk.
  EXPECT_EQ("127.0.0.2",
            TINI(zDir / "OV8comms.ini", zTestEnv.GetFileSystem()).ReadString("OVsvr", "SVRip", ""));
  EXPECT_EQ("/info\n/info\n", Control(port, "requests", "127.0.0.2"));
}

TEST_F(StandinTest, SearchIsSentToTheRegisteredEngine) {
  std::vector<std::string> seen;
  std::mutex seenLock;
  platform::HttpServerOptions options;
  options.Address = "127.0.0.1";
  // The handler may run on a server thread, so each target is recorded under seenLock.
  auto engine = platform::Env::Default().GetHttp().Listen(
      options, [&](const platform::HttpRequest& aRequest,
                   std::shared_ptr<platform::HttpResponder> aResponder) {
        {
          std::lock_guard lock(seenLock);
          seen.push_back(aRequest.Target);
        }
        platform::HttpAnswer answer;
        answer.ContentType = "text/xml";
        answer.Body = "<root source=\"Zantelo\" count=\"0\"/>";
        aResponder->Send(std::move(answer));
      });
  const int port = Start({"--port", "0"});
  Point(port);
  ASSERT_TRUE(zComms->XMLexternal(2, "Web", engine->Port()));
  // The helper forwards the search to the registered engine. The body reports the engine's name
  // and status together with its reply.
  const std::string body = Control(port, "search?Q=cats%20%26%20dogs");
  EXPECT_NE(std::string::npos, body.find("== Web (200)")) << body;
  EXPECT_NE(std::string::npos, body.find("<root source=\"Zantelo\" count=\"0\"/>")) << body;
  // The engine is stopped before seen is read, so no further request can arrive. The query reached
  // the engine unchanged.
  engine->Stop();
  std::lock_guard lock(seenLock);
  EXPECT_EQ(std::vector<std::string>{"/search?Q=cats%20%26%20dogs"}, seen);
}

}  // namespace
}  // namespace ov8
