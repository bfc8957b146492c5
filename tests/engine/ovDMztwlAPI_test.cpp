/*
 * Tests the TDMztwlAPI engine module in two parts: its timer tick and the search requests its HTTP
 * listener serves. The tick reads the add-in and comms INI files, writing defaults where keys are
 * absent, and checks the library server through FakeServerLink. When the server answers, it
 * registers with it and opens the listener on XMLport + 6. A search takes the decoded, lower-cased
 * Q term to the FakeWebLinks upstream and answers with an XML document, an empty one on failure.
 * EngineModuleTest builds the module's context from fakes, and Tick moves a FakeClock so that the
 * module's queued timer message falls due. EngineRequestTest starts each test from one ready tick.
 */
#include "engine/ovDMztwlAPI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>

#include "Utility/ocINI.h"
#include "Utility/ocLog.h"
#include "Utility/ocSystemInfo.h"
#include "Utility/ocWebLinksAPI.h"
#include "platform/Env.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeConsole.h"
#include "platform/testing/FakeFileSystem.h"
#include "platform/testing/FakeHttp.h"
#include "platform/testing/FakeProcessResources.h"
#include "platform/testing/TestEnv.h"
#include "serverlink/ovVariables.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/LoopbackConnection.h"

namespace ov8 {
namespace {

// The settings files of these tests are on the disk.
platform::FileSystem& Disk() { return platform::Env::Default().GetFileSystem(); }

using namespace std::chrono_literals;
using testing::FakeServerLink;
using testing::FakeWebLinks;

// Section of the add-in INI file that holds every setting these tests read or write.
constexpr const char* kAddin = "OV8_ZTWLAPIservice";
// Compared against LogTexts, which strips only the stamp, so the leading blanks are part of the
// text.
constexpr const char* kMissingKey = "   ERROR  : Weblinks API key not specified";

// The module on a queue whose timers follow a fake clock, so a test moves time instead of
// sleeping. Settings files and the log live on fake file systems.
class EngineModuleTest : public ::testing::Test {
 protected:
  // Each member used here is declared above the one that uses it, so it is built first.
  // zEnv.Use(&zFiles) is what makes Disk() reach zFiles: text written through Disk() is read back
  // from zFiles in the last test.
  EngineModuleTest()
      : zLog(zLogFs, zLogClock, zConsole, nullptr),
        zState("tester", false, true),
        zWebLinks(platform::Env::Default().GetHttp(), QuickClient()),
        zQueue(std::make_shared<platform::MessageQueue>(&zClock)) {
    zLog.SetFileName("/log/engine.log");
    zLog.Open();
    // The start-up and the run routine create these folders before the module exists.
    zFiles.AddDirectory(std::string(kData) + "/Server");
    zFiles.AddDirectory(std::string(kData) + "/Config");
    zEnv.Use(&zFiles);
  }

  // Short time-outs keep failing-upstream cases quick; WebLinksDownOrSlowGivesAnEmptyDocument
  // relies on the 2 s read time-out.
  static platform::HttpClientOptions QuickClient() {
    platform::HttpClientOptions options;
    options.ConnectTimeout = 2s;
    options.ReadTimeout = 2s;
    return options;
  }

  // Data root; the Server and Config folders below it are the ones the constructor adds to zFiles.
  static constexpr const char* kData = "/var/opt/ov8";
  static std::string AddinFile() { return std::string(kData) + "/Server/OV8_Addin.ini"; }
  static std::string CommsFile() { return std::string(kData) + "/Config/OV8comms.ini"; }

  // The module shares zQueue with the fixture, so Tick can pump its timer messages. A short
  // StopGrace keeps shutdown quick.
  EngineModuleOptions Options() {
    EngineModuleOptions o;
    o.Queue = zQueue;
    o.ListenAddress = "127.0.0.1";
    o.Server.StopGrace = 500ms;
    return o;
  }

  // A context on the fixture's fakes, with aWebLinks in place of the fixture's client when
  // given; it lives as long as the fixture.
  TEngineContext& Context(EngineModuleOptions aOptions, TWebLinksAPI* aWebLinks = nullptr) {
    TServerPaths paths;
    paths.AddinIniFile = AddinFile();
    paths.CommsIniFile = CommsFile();
    // Each context sits in its own unique_ptr, so a reference handed out earlier stays valid when
    // the vector reallocates.
    zContexts.push_back(std::make_unique<TEngineContext>(TEngineContext{
        .Env = zEnv,
        .Log = zLog,
        .State = zState,
        .WebLinks = aWebLinks != nullptr ? *aWebLinks : zWebLinks,
        .Link = zLink,
        .Stop = zStop,
        .Paths = paths,
        .Program = {.Name = "", .Path = "/opt/ov8/OV8_Zantelo", .ComputerName = "", .ProcessId = 0},
        .Module = std::move(aOptions)}));
    return *zContexts.back();
  }

  // Built on first use with the default options; a test that needs other options assigns zModule
  // before calling Module or Tick.
  TDMztwlAPI& Module() {
    if (!zModule) zModule = std::make_unique<TDMztwlAPI>(Context(Options()));
    return *zModule;
  }

  // The settings the last tick published.
  const SearchSettings& Published() { return Module().Search().Current().Settings; }

  // Lets the module's timer fall due and runs its tick through the queue.
  void Tick() {
    // Module() must run first, because the next line dereferences zModule. Advancing by exactly
    // the current interval makes one timer message due; if the timer were off, PumpOne would find
    // nothing and the assertion fails.
    Module();
    zClock.Advance(zModule->TimerInterval());
    ASSERT_TRUE(zQueue->PumpOne()) << "no tick was due";
  }

  // Settings for a tick that finds the server, with the engine on a free loopback port.
  void SetUpReady(const std::string& aKey = "secret") {
    // XMLport is set to a free port minus 6 because the engine listens on XMLport + 6 (16001 gives
    // 16007 below), so the listener lands on that free port.
    SetINIString(Disk(), AddinFile(), kAddin, "APIkey", aKey);
    SetINIString(Disk(), AddinFile(), kAddin, "APIurl", zUpstream.Url());
    SetINIString(Disk(), CommsFile(), "OVsvr", "XMLport",
                 std::to_string(testing::FreeLoopbackPort() - 6));
  }

  // A stamped line is recognised by blanks at offsets 4 and 23 and cut at 25, the same width the
  // program test checks. Rule lines have no stamp and are kept whole.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> texts;
    for (const std::string& line : zLog.Lines()) {
      // Message lines carry a 25-character stamp; frame lines stand alone.
      texts.push_back(line.size() > 25 && line[4] == ' ' && line[23] == ' ' ? line.substr(25)
                                                                            : line);
    }
    return texts;
  }
  // Counts exact matches only, so a text that appears inside a longer line is not counted.
  int CountLog(const std::string& aText) const {
    const auto texts = LogTexts();
    return static_cast<int>(std::count(texts.begin(), texts.end(), aText));
  }

  // Dereferences zModule, so the module must already exist; the port is the listener's live port,
  // not the configured one.
  std::string EngineUrl(const std::string& aTarget) const {
    return "http://127.0.0.1:" + std::to_string(zModule->ListenerPort()) + aTarget;
  }
  platform::HttpResponse Get(const std::string& aTarget) {
    return zClient->Get(EngineUrl(aTarget));
  }

  platform::TestEnv zEnv;
  platform::FakeFileSystem zFiles;
  platform::FakeFileSystem zLogFs;
  platform::FakeClock zLogClock;
  platform::FakeConsole zConsole;
  TAppLog zLog;
  TAppState zState;
  FakeServerLink zLink;
  FakeWebLinks zUpstream;
  TWebLinksAPI zWebLinks;
  platform::FakeClock zClock;
  std::shared_ptr<platform::MessageQueue> zQueue;
  // Initialised after zQueue, in declaration order; a client of its own, apart from the module's
  // WebLinks client.
  std::unique_ptr<platform::HttpClient> zClient =
      platform::Env::Default().GetHttp().NewClient(QuickClient());
  platform::StopSignal zStop;
  std::vector<std::unique_ptr<TEngineContext>> zContexts;
  // Declared last, so it is destroyed first, while the contexts, queue and fakes its context
  // refers to still exist.
  std::unique_ptr<TDMztwlAPI> zModule;
};

// Before any tick: no listener yet (port 0), with the timer on at the 3 s start interval.
TEST_F(EngineModuleTest, CreationStartsTheTimerAndEntersInitialising) {
  Module();
  EXPECT_EQ(Module().Status(), "Initialising");
  EXPECT_TRUE(Module().TimerEnabled());
  EXPECT_EQ(Module().TimerInterval(), 3000ms);
  EXPECT_EQ(Module().ListenerPort(), 0);
  EXPECT_FALSE(Module().Terminate());
  EXPECT_FALSE(Module().Pause());
}

// ResetStatus gives Unknown, a ready tick gives Ready and ShutDown gives Closing. LogServiceStatus
// writes the status text followed by a single rule line.
TEST_F(EngineModuleTest, StatusFollowsResetReadyAndShutDown) {
  Module().ResetStatus();
  EXPECT_EQ(Module().Status(), "Unknown");
  SetUpReady();
  Tick();
  EXPECT_EQ(Module().Status(), "Ready");
  Module().ShutDown();
  EXPECT_EQ(Module().Status(), "Closing");
  Module().LogServiceStatus();
  EXPECT_EQ(LogTexts().back(), TAppLog::kSingleLine);
  EXPECT_EQ(LogTexts()[LogTexts().size() - 2], "Closing");
}

// With no settings files, the first tick writes the six add-in keys in this order and stops at the
// missing key. It never calls the server check (CheckCount 0), yet still gives the link the
// loopback address and the default ports.
TEST_F(EngineModuleTest, FirstTickWritesDefaultSettingsAndReportsTheMissingKey) {
  Tick();
  TINI addin(AddinFile(), Disk());
  EXPECT_EQ(addin.ReadSection(kAddin),
            (std::vector<std::string>{"Name", "Cycle", "APIkey", "APIurl", "ServerOnly",
                                      "VerifyCertificate"}));
  EXPECT_EQ(addin.ReadString(kAddin, "Name", "-"), "ZanteloAPI");
  EXPECT_EQ(addin.ReadString(kAddin, "Cycle", "-"), "15");
  EXPECT_EQ(addin.ReadString(kAddin, "APIkey", "-"), "");
  EXPECT_EQ(addin.ReadString(kAddin, "APIurl", "-"), "http://api.zantelo.com");
  // Searches come from the library server only unless the administrator opens them.
  EXPECT_EQ(addin.ReadString(kAddin, "ServerOnly", "-"), "1");
  EXPECT_EQ(addin.ReadString(kAddin, "VerifyCertificate", "-"), "1");
  EXPECT_TRUE(Published().VerifyPeer);
  TINI comms(CommsFile(), Disk());
  EXPECT_EQ(comms.ReadString("OVsvr", "XMLport", "-"), "16001");
  EXPECT_EQ(comms.ReadString("OVsvr", "SVRport", "-"), "16002");
  EXPECT_EQ(CountLog(kMissingKey), 1);
  EXPECT_EQ(CountLog("INI : " + AddinFile()), 1);
  EXPECT_EQ(zLink.CheckCount(), 0);
  EXPECT_EQ(zLink.ServerAddress(), "127.0.0.1");
  EXPECT_EQ(zLink.XMLport(), 16001);
  EXPECT_EQ(zLink.SVRport(), 16002);
  // 16007 is the default XMLport 16001 plus 6.
  EXPECT_EQ(Module().EnginePort(), 16007);
  EXPECT_EQ(Module().IDbase(), 6000000);
  EXPECT_EQ(Module().DispName(), "ZanteloAPI");
  EXPECT_EQ(Module().ListenerPort(), 0);
  // The error repeats at the start interval until a key is entered.
  EXPECT_TRUE(Module().TimerEnabled());
  EXPECT_EQ(Module().TimerInterval(), 3000ms);
  Tick();
  EXPECT_EQ(CountLog(kMissingKey), 2);
}

TEST_F(EngineModuleTest, EveryTickStartsFromTheKnownServer) {
  SetUpReady();
  // The known server overrides the address held in the link record for this tick.
  zLink.SetKnownServer("192.0.2.7");
  Tick();
  EXPECT_EQ(zLink.ServerAddress(), "192.0.2.7");
  EXPECT_EQ(CountLog("   OV8-SVR  : 192.0.2.7"), 1);
  // Whatever a check left in the record, the next starts from the known server again.
  zLink.SetServerAddress("");
  Tick();
  EXPECT_EQ(zLink.ServerAddress(), "192.0.2.7");
}

TEST_F(EngineModuleTest, CertificateCheckFollowsItsSetting) {
  // Read on every tick, so flipping the setting changes the published VerifyPeer at the next tick.
  SetINIString(Disk(), AddinFile(), kAddin, "VerifyCertificate", "0");
  Tick();
  EXPECT_FALSE(Published().VerifyPeer);
  SetINIString(Disk(), AddinFile(), kAddin, "VerifyCertificate", "1");
  Tick();
  EXPECT_TRUE(Published().VerifyPeer);
}

// The default address sends the key in clear: the log says so once, not at every tick, and
// again when the address changes; without a key, or over https, it says nothing.
TEST_F(EngineModuleTest, AKeySentInClearIsWarnedOfOncePerAddress) {
  // Counts clear-key warnings for any address, so it also catches repeats the exact-text checks
  // would miss.
  const auto warnings = [this] {
    const auto texts = LogTexts();
    return std::count_if(texts.begin(), texts.end(), [](const std::string& aText) {
      return aText.starts_with("   WARNING: The API key travels unencrypted");
    });
  };
  const std::string defaultWarning =
      "   WARNING: The API key travels unencrypted to http://api.zantelo.com. To encrypt it, set "
      "APIurl=https://api.zantelo.com in OV8_Addin.ini, section [OV8_ZTWLAPIservice].";
  // The warning does not wait for the library server.
  zLink.Answers = false;
  Tick();
  EXPECT_EQ(warnings(), 0) << "no key";
  SetINIString(Disk(), AddinFile(), kAddin, "APIkey", "secret");
  // Two ticks with the same key and address: the count below stays at one.
  Tick();
  Tick();
  EXPECT_EQ(CountLog(defaultWarning), 1);
  EXPECT_EQ(warnings(), 1);
  // An https address produces no warning, but it still counts as a change of address.
  SetINIString(Disk(), AddinFile(), kAddin, "APIurl", "https://api.zantelo.com");
  Tick();
  EXPECT_EQ(warnings(), 1);
  // The scheme is matched without regard to case, so an upper-case HTTP address is still warned
  // of.
  SetINIString(Disk(), AddinFile(), kAddin, "APIurl", "HTTP://other.example");
  Tick();
  // The second tick at the same address adds nothing, so the total reaches 2 and not 3.
  Tick();
  EXPECT_EQ(warnings(), 2);
  EXPECT_EQ(CountLog("   WARNING: " + ClearKeyWarning("HTTP://other.example")), 1);
  // Back to an address warned of before: it is a change all the same.
  SetINIString(Disk(), AddinFile(), kAddin, "APIurl", "http://api.zantelo.com");
  Tick();
  EXPECT_EQ(CountLog(defaultWarning), 2);
}

TEST_F(EngineModuleTest, BlankKeyCountsAsMissing) {
  // The key is trimmed, so blanks alone read as empty: the error is logged and the server is not
  // checked.
  SetINIString(Disk(), AddinFile(), kAddin, "APIkey", "   ");
  Tick();
  EXPECT_EQ(CountLog(kMissingKey), 1);
  EXPECT_EQ(zLink.CheckCount(), 0);
}

TEST_F(EngineModuleTest, KeyEnteredIsPickedUpByTheNextTick) {
  Tick();
  // The surrounding blanks show the key is trimmed before it is published.
  SetUpReady("  new-key  ");
  Tick();
  EXPECT_EQ(Published().APIkey, "new-key");
  EXPECT_EQ(Published().APIurl, zUpstream.Url());
  EXPECT_EQ(zLink.CheckCount(), 1);
  ASSERT_EQ(zLink.Registrations().size(), 1u);
  // The registration carries type 2, the display name and EnginePort, and the listener opens on
  // that same port.
  EXPECT_EQ(zLink.Registrations()[0].Type, 2);
  EXPECT_EQ(zLink.Registrations()[0].Name, "ZanteloAPI");
  EXPECT_EQ(zLink.Registrations()[0].Port, Module().EnginePort());
  EXPECT_EQ(Module().ListenerPort(), Module().EnginePort());
  EXPECT_EQ(Module().Status(), "Ready");
  EXPECT_EQ(CountLog("  Registered OK"), 1);
  // Cycle (15 minutes by default) sets the interval after a successful tick.
  EXPECT_EQ(Module().TimerInterval(), 15 * 60000ms);
  EXPECT_TRUE(Module().TimerEnabled());
}

// After a successful tick the log ends with this configuration block; OV8-Port is the XMLport,
// which is EnginePort minus 6.
TEST_F(EngineModuleTest, SuccessfulTickLogsTheConfiguration) {
  SetUpReady();
  Tick();
  const std::string line = TAppLog::kSingleLine;
  const std::vector<std::string> expected = {
      line,
      "   EXE      : /opt/ov8/OV8_Zantelo",
      "   INI      : " + AddinFile(),
      "   LOG      : " + zLog.FileName(),
      "   OV8-SVR  : 127.0.0.1",
      "   OV8-Port : " + std::to_string(Module().EnginePort() - 6),
      line,
      "   Weblinks",
      "      port  : " + std::to_string(Module().EnginePort()),
      line,
      line,
      "  Registered OK",
      line,
  };
  const auto texts = LogTexts();
  ASSERT_GE(texts.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(texts.end() - expected.size(), texts.end()), expected);
}

TEST_F(EngineModuleTest, CycleSettingSetsTheIntervalAndIsAtLeastTwoMinutes) {
  struct Case {
    std::string Cycle;
    int Minutes;
  } cases[] = {{"0", 2}, {"1", 2}, {"-5", 2}, {"2", 2}, {"30", 30}, {"junk", 15}};
  for (const auto& c : cases) {
    // A fresh module per case starts again at the 3 s interval, which is what Tick advances by.
    // The INI file persists, so SetUpReady rewrites it each time.
    zModule.reset();
    SetUpReady();
    SetINIString(Disk(), AddinFile(), kAddin, "Cycle", c.Cycle);
    Tick();
    EXPECT_EQ(Module().CheckMin(), c.Minutes) << c.Cycle;
    EXPECT_EQ(Module().TimerInterval(), c.Minutes * 60000ms) << c.Cycle;
  }
}

// A silent server doubles the 3 s start interval to 6 s. It leaves the listener closed and makes
// no registration.
TEST_F(EngineModuleTest, ServerNotAnsweringDoublesTheInterval) {
  SetUpReady();
  zLink.Answers = false;
  Tick();
  EXPECT_EQ(CountLog("OVv8 Server did NOT respond"), 1);
  EXPECT_EQ(Module().TimerInterval(), 6000ms);
  EXPECT_TRUE(Module().TimerEnabled());
  EXPECT_EQ(Module().ListenerPort(), 0);
  EXPECT_TRUE(zLink.Registrations().empty());
  EXPECT_NE(Module().Status(), "Ready");
}

// A refused registration is logged but does not stop the listener: searches are still served.
TEST_F(EngineModuleTest, RefusedRegistrationStillOpensTheListener) {
  SetUpReady();
  zLink.Accepts = false;
  Tick();
  EXPECT_EQ(CountLog("  Registeration FAILED"), 1);
  EXPECT_EQ(Module().ListenerPort(), Module().EnginePort());
  EXPECT_EQ(Module().Status(), "Ready");
  EXPECT_TRUE(Get("/search?Q=x").IsSuccess());
}

// Every tick registers again, even when the port has not changed.
TEST_F(EngineModuleTest, LaterTicksKeepThePortOrFollowANewOne) {
  SetUpReady();
  Tick();
  const std::uint16_t first = Module().ListenerPort();
  Tick();
  EXPECT_EQ(Module().ListenerPort(), first);
  EXPECT_EQ(zLink.Registrations().size(), 2u);

  // Moving XMLport moves the listener to the new XMLport + 6 at the next tick, and the new port is
  // registered.
  const std::uint16_t moved = testing::FreeLoopbackPort();
  SetINIString(Disk(), CommsFile(), "OVsvr", "XMLport", std::to_string(moved - 6));
  Tick();
  EXPECT_EQ(Module().ListenerPort(), moved);
  EXPECT_EQ(zLink.Registrations().back().Port, moved);
  EXPECT_TRUE(Get("/search").IsSuccess());
}

// Settings that cannot be written read as their defaults: the tick goes on to its next step.
TEST_F(EngineModuleTest, UnwritableSettingsReadAsDefaultsAndTheCycleGoesOn) {
  // Makes the add-in file unwritable; the tick then reads the defaults and still reaches the
  // missing-key error.
  zFiles.SetUnwritable(std::string(kData) + "/Server");
  Tick();
  bool logged = false;
  for (const std::string& text : LogTexts()) {
    if (text == "   ERROR  : Weblinks API key not specified") logged = true;
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ("ZanteloAPI", Module().DispName());
  EXPECT_TRUE(Module().TimerEnabled());
  EXPECT_EQ(Module().TimerInterval(), 3000ms);
}

TEST_F(EngineModuleTest, BusyPortIsLoggedAndRetried) {
  SetUpReady();
  // Holds XMLport + 6 so that the tick cannot listen there; the handler never answers, as only the
  // bind matters.
  auto squatter = platform::Env::Default().GetHttp().Listen(
      [&] {
        platform::HttpServerOptions o;
        o.Address = "127.0.0.1";
        o.Port = static_cast<std::uint16_t>(
            GetINIInteger(Disk(), CommsFile(), "OVsvr", "XMLport", 0) + 6);
        return o;
      }(),
      [](const platform::HttpRequest&, std::shared_ptr<platform::HttpResponder>) {});
  Tick();
  // Failing to bind leaves the port at 0 and the timer on. Once the holder is released, the next
  // tick opens the listener.
  EXPECT_EQ(Module().ListenerPort(), 0);
  EXPECT_TRUE(Module().TimerEnabled());
  squatter.reset();
  Tick();
  EXPECT_NE(Module().ListenerPort(), 0);
}

// ---- requests ----

class EngineRequestTest : public EngineModuleTest {
 protected:
  // The name set here is the one answers report as source and TheGMD. The upstream body is set
  // after the tick, so every search in these tests gets one record.
  void SetUp() override {
    SetUpReady();
    SetINIString(Disk(), AddinFile(), kAddin, "Name", "Hillcrest Library");
    Tick();
    ASSERT_NE(Module().ListenerPort(), 0);
    zUpstream.SetBody("{\"results\":[" + testing::WebLinksRecordJson(1234, "Volcano World") + "]}");
  }
  // Sends the bytes verbatim over a raw socket, for requests a normal HTTP client would refuse to
  // build.
  std::string Raw(const std::string& aRequest) {
    return testing::RawExchange(Module().ListenerPort(), aRequest);
  }
};

// The answer is declared as Latin-1 text, and the keyword reaches the upstream lower-cased.
TEST_F(EngineRequestTest, SearchAnswersWithTheResultDocument) {
  const auto response = Get("/search?Q=Volcano");
  ASSERT_TRUE(response.Ok) << response.Error;
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(response.ContentType, "text/html; charset=ISO-8859-1");
  EXPECT_TRUE(response.Body.starts_with("<root changed=\"")) << response.Body;
  EXPECT_NE(response.Body.find("\" source=\"Hillcrest Library\" count=\"1\">\r\n"),
            std::string::npos)
      << response.Body;
  EXPECT_NE(response.Body.find("<library>3</library>"), std::string::npos);
  EXPECT_NE(response.Body.find("<TheGMD>Hillcrest Library</TheGMD>"), std::string::npos);
  EXPECT_TRUE(response.Body.ends_with("  </result>\r\n</root>\r\n"));
  EXPECT_EQ(zUpstream.Keywords(), std::vector<std::string>{"volcano"});
}

// A leading slash or backslash may be missing and case is ignored. A trailing slash, a double
// slash or another path still gets 200, but with an empty count="0" document and no upstream
// request.
TEST_F(EngineRequestTest, OnlyTheSearchPathSearches) {
  struct Case {
    std::string Target;
    bool Searches;
  } cases[] = {
      {"/search?Q=a", true}, {"search?Q=a", true},    {"\\search?Q=a", true},
      {"/SEARCH?Q=a", true}, {"/search/?Q=a", false}, {"//search?Q=a", false},
      {"/?Q=a", false},      {"/info?Q=a", false},
  };
  for (const auto& c : cases) {
    const int before = zUpstream.Requests();
    const std::string answer =
        Raw("GET " + c.Target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << c.Target << "\n" << answer;
    EXPECT_EQ(zUpstream.Requests() - before, c.Searches ? 1 : 0) << c.Target;
    EXPECT_NE(answer.find(c.Searches ? "count=\"1\"" : "count=\"0\"/>\r\n"), std::string::npos)
        << c.Target << "\n"
        << answer;
  }
}

// Percent-decoding runs first, then entity decoding: %26amp%3B becomes &amp; and then &. A plus
// becomes a blank, only the first Q counts, and the key name ignores case. Each decoded byte is
// read as one Latin-1 character and sent as UTF-8, so %C9 becomes C3 89. A lone % and a NUL pass
// through.
TEST_F(EngineRequestTest, QueryReachesTheApiDecodedAndLowerCased) {
  struct Case {
    std::string Query;
    std::string Term;  // UTF-8, as the API receives it
  } cases[] = {
      {"q=Volcano", "volcano"},
      {"Q=VOLCANO", "volcano"},
      {"Q=rock%20%26amp%3B%20roll", "rock & roll"},
      {"Q=CAF%C9", "caf\xC3\x89"},
      {"Q=rock+and+ROLL&Q=other", "rock and roll"},
      {"other=1", ""},
      {"Q=a%00b", std::string("a\0b", 3)},
      {"Q=100%", "100%"},
      {"Q=%E2%82%AC", "\xC3\xA2\xC2\x82\xC2\xAC"},  // undeclared: one character per byte
  };
  for (const auto& c : cases) {
    const auto response = Get("/search?" + c.Query);
    EXPECT_EQ(response.Status, 200) << c.Query;
    ASSERT_FALSE(zUpstream.Keywords().empty());
    EXPECT_EQ(zUpstream.Keywords().back(), c.Term) << c.Query;
  }
}

TEST_F(EngineRequestTest, InvalidEntityFailsWithStatus500AndTheMessage) {
  // The decoded term "a&b" holds an entity that does not parse. The search fails with 500 and the
  // parser's message, and no upstream request is made.
  const auto response = Get("/search?Q=a%26b");
  EXPECT_EQ(response.Status, 500);
  EXPECT_EQ(response.Body, "Invalid HTML encoded character (&b) at position 1");
  EXPECT_EQ(zUpstream.Requests(), 0);
  // The connection and the engine go on serving.
  EXPECT_EQ(Get("/search?Q=ok").Status, 200);
}

// HEAD is answered with the GET's headers, Content-Length included, and no body. A POST takes Q
// from its form-encoded body.
TEST_F(EngineRequestTest, HeadAndPostAreSearchesToo) {
  const std::string get = Raw("GET /search?Q=v HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string head = Raw("HEAD /search?Q=v HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto length = [](const std::string& aAnswer) {
    const auto at = aAnswer.find("Content-Length: ");
    return at == std::string::npos ? std::string()
                                   : aAnswer.substr(at, aAnswer.find('\r', at) - at);
  };
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK")) << head;
  EXPECT_EQ(length(head), length(get));
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;  // headers only

  const std::string post =
      Raw("POST /search HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 9\r\n\r\nQ=Lava+Z1");
  EXPECT_TRUE(post.starts_with("HTTP/1.1 200 OK")) << post;
  EXPECT_EQ(zUpstream.Keywords().back(), "lava z1");
}

// Any method other than GET, HEAD or POST gets 501 with an Allow header, and never reaches the
// upstream.
TEST_F(EngineRequestTest, OtherMethodsAreAnsweredByTheListener) {
  for (const std::string method : {"PUT", "DELETE", "OPTIONS", "BREW"}) {
    const std::string answer =
        Raw(method + " /search?Q=a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 501 Not Implemented\r\n")) << method << answer;
    EXPECT_NE(answer.find("Allow: GET, HEAD, POST"), std::string::npos) << answer;
  }
  EXPECT_EQ(zUpstream.Requests(), 0);
}

TEST_F(EngineRequestTest, MalformedRequestsGetErrorsAndServingGoesOn) {
  struct Case {
    std::string Bytes;
    std::string Status;
  } cases[] = {
      {std::string("GET /search?Q=a\0b HTTP/1.1\r\nHost: x\r\n\r\n", 39), "400"},
      {"GET /search?Q=" + std::string(10 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", "414"},
      {"GET /search?Q=" + std::string(20 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", "431"},
      {"GET /search HTTP/1.1\r\nHost: x\r\nX: " + std::string(20 * 1024, 'b') + "\r\n\r\n", "431"},
      {"NOT HTTP AT ALL\r\n\r\n", "400"},
  };
  for (const auto& c : cases) {
    const std::string answer = Raw(c.Bytes);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.Status)) << c.Bytes.substr(0, 40) << "\n"
                                                            << answer.substr(0, 200);
  }
  EXPECT_EQ(Get("/search?Q=still").Status, 200);
}

// Three requests on one connection: the answers come back in request order, and only the two
// searches reach the upstream.
TEST_F(EngineRequestTest, PipelinedRequestsAreAnsweredInOrder) {
  const std::string answer =
      Raw("GET /search?Q=first HTTP/1.1\r\nHost: x\r\n\r\n"
          "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"
          "GET /search?Q=third HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto one = answer.find("count=\"1\">");
  const auto two = answer.find("count=\"0\"/>");
  const auto three = answer.find("count=\"1\">", one + 1);
  ASSERT_NE(one, std::string::npos) << answer;
  ASSERT_NE(two, std::string::npos) << answer;
  ASSERT_NE(three, std::string::npos) << answer;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_EQ(zUpstream.Keywords(), (std::vector<std::string>{"first", "third"}));
}

TEST_F(EngineRequestTest, WaitingSearchesHoldNoThread) {
  // The stand-in answers only once all of them wait at the same time: with a thread per
  // waiting request the two listener threads could never get there.
  constexpr int kSearches = 24;
  // The upstream answers none of the searches until all 24 are waiting at once.
  zUpstream.HoldUntil(kSearches);
  std::vector<std::future<platform::HttpResponse>> answers;
  for (int i = 0; i < kSearches; ++i) {
    answers.push_back(std::async(std::launch::async, [this, i] {
      platform::HttpClientOptions slow = QuickClient();
      // A long read time-out, because every answer is held until the last search arrives.
      slow.ReadTimeout = 20s;
      return platform::Env::Default().GetHttp().NewClient(slow)->Get(
          EngineUrl("/search?Q=w" + std::to_string(i)));
    }));
  }
  for (auto& a : answers) {
    const auto response = a.get();
    EXPECT_EQ(response.Status, 200) << response.Error;
    EXPECT_NE(response.Body.find("count=\"1\""), std::string::npos);
  }
}

TEST_F(EngineRequestTest, ClientLeavingMidSearchDoesNotDisturbOthers) {
  // The delay keeps the first search in flight while its client closes the connection at once;
  // waiting for the upstream request confirms the search had started.
  zUpstream.SetDelay(300ms);
  testing::RawExchange(Module().ListenerPort(), "GET /search?Q=gone HTTP/1.1\r\nHost: x\r\n\r\n",
                       5s, /*aCloseAtOnce=*/true);
  ASSERT_TRUE(zUpstream.WaitForRequests(1, 5s));
  zUpstream.SetDelay(0ms);
  const auto response = Get("/search?Q=next");
  EXPECT_EQ(response.Status, 200);
  EXPECT_NE(response.Body.find("count=\"1\""), std::string::npos);
}

// A search that fails for want of a file descriptor gets 503, not an empty document, and the
// condition is logged once rather than once per search.
TEST_F(EngineModuleTest, SearchWithoutADescriptorIsRefusedNotAnsweredEmpty) {
  // The WebLinks client's connects fail as they do when the process has no descriptor left.
  platform::FakeHttp starvedHttp;
  platform::HttpResponse none;
  none.Error = "cannot connect to 127.0.0.1:80: Too many open files";
  none.NoDescriptor = true;
  starvedHttp.SetDefaultResponse(none);
  std::optional<TWebLinksAPI> starved;
  {
    platform::TestEnv env;
    env.Use(&starvedHttp);
    starved.emplace(platform::Env::Default().GetHttp(), QuickClient());
  }
  zModule = std::make_unique<TDMztwlAPI>(Context(Options(), &*starved));
  SetUpReady();
  Tick();
  ASSERT_NE(zModule->ListenerPort(), 0);
  for (int i = 0; i < 3; ++i) {
    const auto response = Get("/search?Q=volcano");
    ASSERT_TRUE(response.Ok) << response.Error;
    EXPECT_EQ(response.Status, 503) << response.Body;
    EXPECT_EQ(response.Body.find("<root"), std::string::npos) << response.Body;
  }
  // Logged, but not once per search.
  const auto texts = LogTexts();
  const auto lines = std::count_if(texts.begin(), texts.end(), [](const std::string& aText) {
    return aText.find("no descriptor left") != std::string::npos;
  });
  EXPECT_EQ(lines, 1);
}

TEST_F(EngineModuleTest, ConnectionsRefusedAtTheCapAreLoggedNotOneLineEach) {
  EngineModuleOptions options = Options();
  // Room for one connection of a client that is not the library server.
  options.Server.MaxConnections = 2;
  options.Server.ReservedConnections = 1;
  zModule = std::make_unique<TDMztwlAPI>(Context(options));
  SetUpReady();
  Tick();
  ASSERT_NE(zModule->ListenerPort(), 0);
  testing::LoopbackConnection holder("127.0.0.2", zModule->ListenerPort());
  ASSERT_TRUE(holder.Connected());
  for (int i = 0; i < 3; ++i) {
    testing::LoopbackConnection refused("127.0.0.3", zModule->ListenerPort());
    refused.Send("GET /search?Q=volcano HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(refused.ReadAll().find("HTTP/1.1 503 "), std::string::npos);
  }
  const auto texts = LogTexts();
  const auto lines = std::count_if(texts.begin(), texts.end(), [](const std::string& aText) {
    return aText.find("too many connections") != std::string::npos;
  });
  EXPECT_EQ(lines, 1);
}

TEST(EngineConnectionCapTest, TwoDescriptorsASearchAndAReserve) {
  // The cap never rises above 32 768, a limit of 0 gives that ceiling, and a very low limit still
  // gives 16.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {1024, 480},        // systemd's default soft limit
      {65'536, 32'736},   // what the unit asks for
      {524'288, 32'768},  // beyond: the ceiling
      {0, 32'768},        // no limit known
      {80, 16},           // a starved process still serves a few
  };
  for (const auto& [limit, cap] : cases) EXPECT_EQ(EngineConnectionCap(limit), cap) << limit;
}

// The soft limit of 1024 gives 480 connections. After RaiseDescriptorLimit the options, built
// again, follow the hard limit of 65 536 and keep 128 places in reserve.
TEST(EngineConnectionCapTest, TheListenerOptionsFollowTheDescriptorLimitOfTheEnv) {
  platform::FakeProcessResources resources;
  resources.SetDescriptorLimits(1024, 65'536);
  platform::TestEnv env;
  env.Use(&resources);
  platform::Env& processEnv = env;
  const auto options = [&] {
    return EngineServerOptions(processEnv.GetProcessResources().DescriptorLimit());
  };
  EXPECT_EQ(options().MaxConnections, 480u);
  resources.RaiseDescriptorLimit();
  const platform::HttpServerOptions raised = options();
  EXPECT_EQ(raised.MaxConnections, 32'736u);
  EXPECT_EQ(raised.ReservedConnections, 128u);
}

// Allowed peers are the whole 127/8 range, ::1, IPv4-mapped forms written in either case, and the
// server's listed addresses. The empty entry in the server list does not admit an empty peer.
TEST(PeerFilterTest, OnlyLoopbackAndTheServersAddressesMaySearch) {
  const std::vector<std::string> server{"192.168.1.20", "10.0.0.7", ""};
  const struct {
    const char* Peer;
    bool May;
  } cases[] = {
      {"127.0.0.1", true},        {"127.1.2.3", true},    {"::1", true},
      {"::ffff:127.0.0.1", true}, {"192.168.1.20", true}, {"::FFFF:10.0.0.7", true},
      {"10.0.0.8", false},        {"192.168.1.2", false}, {"", false},
      {"::ffff:10.0.0.8", false}, {"fe80::1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.May, PeerMaySearch(c.Peer, server)) << c.Peer;
}

// Even with ServerOnly=1 and a known server at another address, loopback peers may still search.
TEST_F(EngineRequestTest, ServerOnlyStillAnswersLoopback) {
  SetINIString(Disk(), AddinFile(), kAddin, "ServerOnly", "1");
  zLink.SetKnownServer("192.0.2.1");
  Tick();
  const auto response = Get("/search?Q=Volcano");
  EXPECT_EQ(response.Status, 200) << response.Error;
  EXPECT_NE(response.Body.find("count=\"1\""), std::string::npos) << response.Body;
}

platform::HttpAnswer StatusOnly(int aStatus) {
  platform::HttpAnswer answer;
  answer.Status = aStatus;
  return answer;
}

// The answer a request from aPeer gets through the request event (status 0: aborted, -1:
// none in time).
platform::HttpAnswer AnswerTo(TDMztwlAPI& aModule, const std::string& aPeer,
                              const std::string& aPath) {
  // Catches the single answer the module gives, through Send or Abort, in a promise read by the
  // future below.
  class Catcher final : public platform::HttpResponder {
   public:
    void Send(platform::HttpAnswer aAnswer) override { zAnswer.set_value(std::move(aAnswer)); }
    void Abort() override { zAnswer.set_value(StatusOnly(0)); }
    std::promise<platform::HttpAnswer> zAnswer;
  };
  auto catcher = std::make_shared<Catcher>();
  std::future<platform::HttpAnswer> answer = catcher->zAnswer.get_future();
  platform::HttpRequest request;
  request.Method = "GET";
  request.Path = aPath;
  request.Query = "Q=Volcano";
  request.Target = aPath + "?" + request.Query;
  request.PeerAddress = aPeer;
  aModule.Search().Handle(request, catcher);
  // Dropping this reference leaves the module as the only holder of the responder. The future
  // stays valid because it shares its state with the promise.
  catcher.reset();
  if (answer.wait_for(30s) != std::future_status::ready) return StatusOnly(-1);
  return answer.get();
}

TEST_F(EngineRequestTest, ServerOnlyGovernsTheSearchesOfOtherHosts) {
  // The listener sees loopback only here: the peer is handed to the request event as another
  // host's would be. The library server was found at 192.0.2.1 and lists 192.0.2.2.
  struct Case {
    // The absent case shows that a missing ServerOnly behaves as 1.
    const char* ServerOnly;  // nullptr: the setting is absent
    const char* Peer;
    const char* Path;
    int Status;
  } cases[] = {
      {nullptr, "192.0.2.9", "/search", 403}, {nullptr, "::ffff:192.0.2.9", "/search", 403},
      {nullptr, "192.0.2.1", "/search", 200}, {nullptr, "192.0.2.2", "/search", 200},
      {nullptr, "127.0.0.1", "/search", 200}, {nullptr, "192.0.2.9", "/info", 200},
      {"1", "192.0.2.9", "/search", 403},     {"0", "192.0.2.9", "/search", 200},
      {"0", "127.0.0.1", "/search", 200},
  };
  zLink.SetKnownServer("192.0.2.1");
  zLink.ServerList = "192.0.2.2";
  for (const Case& c : cases) {
    // The key is deleted before every case so that the absent cases really find no key when the
    // next Tick reads it.
    TINI(AddinFile(), Disk()).DeleteKey(kAddin, "ServerOnly");
    if (c.ServerOnly) SetINIString(Disk(), AddinFile(), kAddin, "ServerOnly", c.ServerOnly);
    Tick();
    const platform::HttpAnswer answer = AnswerTo(Module(), c.Peer, c.Path);
    EXPECT_EQ(answer.Status, c.Status) << c.Peer << c.Path << " ServerOnly=" << c.ServerOnly;
    if (c.Status == 403) {
      // A refused search also asks for the connection to be closed.
      EXPECT_TRUE(answer.CloseConnection);
    }
  }
  // What the engine writes for an absent setting is the closed default.
  EXPECT_EQ(TINI(AddinFile(), Disk()).ReadString(kAddin, "ServerOnly", "-"),
            "0");  // the last case's
  // Deleting the key and ticking again shows that the tick writes 1 for an absent setting.
  TINI(AddinFile(), Disk()).DeleteKey(kAddin, "ServerOnly");
  Tick();
  EXPECT_EQ(TINI(AddinFile(), Disk()).ReadString(kAddin, "ServerOnly", "-"), "1");
}

TEST_F(EngineRequestTest, RefusedSearchesAreLoggedOnceForABurstWithTheAddress) {
  for (int i = 0; i < 5; ++i) {
    // Five refusals in a row: the log gets one line naming the address and the setting, and
    // nothing reaches the upstream.
    ASSERT_EQ(AnswerTo(Module(), "192.0.2.9", "/search").Status, 403);
  }
  const auto texts = LogTexts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& aText) {
                            return aText.find("refused") != std::string::npos;
                          }),
            1);
  EXPECT_EQ(CountLog("   ERROR  : search from 192.0.2.9 refused: not the library server "
                     "(setting ServerOnly)"),
            1);
  EXPECT_EQ(zUpstream.Requests(), 0);
}

TEST_F(EngineRequestTest, CharactersXmlCannotCarryNeverReachTheAnswer) {
  // U+FFFE, U+FFFF and control characters: a strict reader refuses a document holding any of
  // them, raw or as a reference, and every record of the answer would be lost with it.
  zUpstream.SetBody("{\"results\":[" +
                    testing::WebLinksRecordJson(1, "Vol\\uFFFEcano\\uFFFF World\\u0001!",
                                                "Lava\\u001F \\u00e9\\ud83d\\ude00") +
                    "," + testing::WebLinksRecordJson(2, "Second") + "]}");
  const auto response = Get("/search?Q=x");
  ASSERT_EQ(response.Status, 200) << response.Error;
  const std::string& body = response.Body;
  EXPECT_NE(body.find("count=\"2\""), std::string::npos) << body;
  // Characters XML cannot carry are dropped from the text. é comes out as the Latin-1 byte E9, and
  // the surrogate pair becomes a single decimal reference for a character beyond Latin-1.
  EXPECT_NE(body.find("<title>Volcano World!</title>"), std::string::npos) << body;
  EXPECT_NE(body.find("<TheSubject>Lava \xE9&#128512;</TheSubject>"), std::string::npos) << body;
  EXPECT_NE(body.find("<title>Second</title>"), std::string::npos) << body;
  for (const char* reference : {"&#65534;", "&#65535;", "&#1;", "&#31;", "&#x"}) {
    EXPECT_EQ(body.find(reference), std::string::npos) << reference;
  }
  // No raw control byte other than tab, LF or CR may appear anywhere in the body.
  for (unsigned char c : body) {
    EXPECT_TRUE(c >= 0x20 || c == '\t' || c == '\n' || c == '\r') << static_cast<int>(c);
  }
}

// Each failure gives 200 with an empty count="0" document: unparsable JSON, an error status, a
// missing results member, or an array at the top.
TEST_F(EngineRequestTest, WebLinksFailuresGiveAnEmptyDocument) {
  struct Case {
    std::string Name;
    std::string Body;
    int Status;
  } cases[] = {
      {"garbage", "this is not JSON", 200},
      {"error status", "{\"results\":[]}", 500},
      {"no results member", "{\"other\":[]}", 200},
      {"array at top", "[{\"results\":[]}]", 200},
  };
  for (const auto& c : cases) {
    zUpstream.SetBody(c.Body, c.Status);
    const auto response = Get("/search?Q=x");
    EXPECT_EQ(response.Status, 200) << c.Name;
    EXPECT_NE(response.Body.find("count=\"0\"/>"), std::string::npos) << c.Name << response.Body;
  }
}

// Searches take the key and address from the settings the last tick read.
TEST_F(EngineRequestTest, WebLinksDownOrSlowGivesAnEmptyDocument) {
  // A free port with nothing listening makes the upstream connect fail, and the next tick
  // publishes that address.
  SetINIString(Disk(), AddinFile(), kAddin, "APIurl",
               "http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()));
  Tick();
  auto response = Get("/search?Q=x");
  EXPECT_EQ(response.Status, 200);
  EXPECT_NE(response.Body.find("count=\"0\"/>"), std::string::npos) << response.Body;

  // Longer than the client's read time-out (2 s in these tests).
  SetINIString(Disk(), AddinFile(), kAddin, "APIurl", zUpstream.Url());
  Tick();
  // 2.5 s is past the module's 2 s read time-out but within the 10 s this request's own client
  // waits, so the empty document comes from the module's time-out.
  zUpstream.SetDelay(2500ms);
  platform::HttpClientOptions patient = QuickClient();
  patient.ReadTimeout = 10s;
  response =
      platform::Env::Default().GetHttp().NewClient(patient)->Get(EngineUrl("/search?Q=slow"));
  EXPECT_EQ(response.Status, 200) << response.Error;
  EXPECT_NE(response.Body.find("count=\"0\"/>"), std::string::npos) << response.Body;
}

TEST_F(EngineRequestTest, NoKeyMeansNoRequestAndAnEmptyDocument) {
  // With an empty key no request goes upstream, and the search gets an empty document.
  SetINIString(Disk(), AddinFile(), kAddin, "APIkey", "");
  Tick();
  const auto response = Get("/search?Q=x");
  EXPECT_EQ(response.Status, 200);
  EXPECT_NE(response.Body.find("count=\"0\"/>"), std::string::npos);
  EXPECT_EQ(zUpstream.Requests(), 0);
}

// Each request leaves one inbound and one outbound trace line, including the one that fails with
// 500.
TEST_F(EngineRequestTest, RequestsAreTracedInAndOut) {
  zLog.TraceOn();
  Get("/search?Q=x");
  Get("/search?Q=a%26b");
  zLog.TraceOff();
  int into = 0;
  int outOf = 0;
  for (const std::string& text : LogTexts()) {
    if (text.find(">>> GET: 127.0.0.1 : /search") != std::string::npos) ++into;
    if (text.find("<<< GET: 127.0.0.1 : /search") != std::string::npos) ++outOf;
  }
  EXPECT_EQ(into, 2);
  EXPECT_EQ(outOf, 2);
}

TEST_F(EngineRequestTest, SettingsChangedByATickReachLaterRequests) {
  // Quotes keep the blanks around the name.
  SetINIString(Disk(), AddinFile(), kAddin, "Name", "Placeholder");
  // The quotes are written straight into the file held by zFiles, so the tick reads the value
  // exactly as written.
  std::string text = zFiles.Content(AddinFile()).value();
  text.replace(text.find("Placeholder"), 11, "\" Renamed \"");
  zFiles.AddFile(AddinFile(), text);
  Tick();
  const auto response = Get("/search?Q=x");
  // The source attribute holds the name with its blanks trimmed, while TheGMD keeps them.
  EXPECT_NE(response.Body.find("source=\"Renamed\""), std::string::npos) << response.Body;
  EXPECT_NE(response.Body.find("<TheGMD> Renamed </TheGMD>"), std::string::npos) << response.Body;
}

}  // namespace
}  // namespace ov8
