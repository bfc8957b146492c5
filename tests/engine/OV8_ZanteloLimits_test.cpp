// The engine program as a process, against both stand-ins on loopback: clients that hold
// connections and send next to nothing cannot keep the library server's searches out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/testing/HelperProcess.h"
#include "platform/testing/TempDir.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/LoopbackConnection.h"
#include "tests/support/ScopedEnvironment.h"

namespace ov8 {
namespace {

using platform::HelperProcess;
using testing::ScopedEnvironment;

using Connection = testing::LoopbackConnection;

// The engine registered with the library stand-in, its searches going to aWebLinksUrl.
class EngineBesideStandinsTest : public ::testing::Test {
 protected:
  EngineBesideStandinsTest() {
    for (const char* name : {"OV8_PROGRAM_FILES", "OV8_COMMON_DATA", "XDG_CONFIG_HOME",
                             "XDG_DATA_HOME", "OV8_RUNTIME_DIR", "OV8_SYSTEMD_UNIT_DIR"}) {
      std::filesystem::create_directories(zRoot.Path() + "/" + name);
      zEnvironment.push_back(std::make_unique<ScopedEnvironment>(name, zRoot.Path() + "/" + name));
    }
    zEnvironment.push_back(std::make_unique<ScopedEnvironment>("OV8_LOCAL_IPV4", "127.0.0.1"));
  }

  // Starts the engine and returns once its listener takes connections.
  void StartEngine(const std::string& aWebLinksUrl) {
    zLibraryPort = zLibrary.ReadListeningPort();
    // The folders first, then the settings where the engine reads them.
    platform::RunProgram(OV8_ENGINE_PROGRAM, {"/H", "/Q"});
    const std::string base = zRoot.Path() + "/OV8_COMMON_DATA/Orvanta/v8";
    std::ofstream(base + "/Server/OV8_Addin.ini")
        << "[OV8_ZTWLAPIservice]\r\nName=Limits\r\nAPIkey=k\r\nAPIurl=" << aWebLinksUrl << "\r\n";
    std::ofstream(base + "/Config/OV8comms.ini")
        << "[OVsvr]\r\nXMLport=" << zLibraryPort << "\r\nSVRport=" << zLibraryPort + 1 << "\r\n";
    zEngine = std::make_unique<HelperProcess>(OV8_ENGINE_PROGRAM, std::vector<std::string>{"/Q"});
    while (const auto line = zEngine->TryReadLine(std::chrono::seconds(30))) {
      zOutput += *line + "\n";
      if (line->find("Registered OK") != std::string::npos) break;
    }
    ASSERT_NE(zOutput.find("Registered OK"), std::string::npos) << zOutput;
    // The listener opens right after the registration is logged.
    bool listening = false;
    for (int i = 0; i < 300 && !listening; ++i) {
      listening = Connection("127.0.0.1", Port()).Connected();
      if (!listening) ::usleep(100'000);
    }
    ASSERT_TRUE(listening);
  }

  std::uint16_t Port() const { return static_cast<std::uint16_t>(zLibraryPort + 6); }

  ov8::platform::TempDir zRoot;
  std::vector<std::unique_ptr<ScopedEnvironment>> zEnvironment;
  platform::HelperProcess zLibrary{OV8_LIBRARY_STANDIN, {"--address", "127.0.0.1", "--port", "0"}};
  int zLibraryPort = 0;
  std::unique_ptr<HelperProcess> zEngine;
  std::string zOutput;
};

TEST_F(EngineBesideStandinsTest, SlowClientsCannotKeepTheLibraryServersSearchesOut) {
  platform::HelperProcess weblinks(OV8_WEBLINKS_STANDIN,
                                   {"--port", "0", "--data", OV8_WEBLINKS_DATA, "--key", "k"});
  ASSERT_NO_FATAL_FAILURE(
      StartEngine("http://127.0.0.1:" + std::to_string(weblinks.ReadListeningPort())));
  const std::uint16_t port = Port();
  HelperProcess& engine = *zEngine;

  // 100 clients of one other address open connections and send one byte: the engine lets
  // that address hold only its share and refuses the rest at once.
  std::vector<std::unique_ptr<Connection>> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<Connection>("127.0.0.2", port));
    ASSERT_TRUE(slow.back()->Connected());
    slow.back()->Send("G");
  }
  // The library server's searches (loopback here) are all answered meanwhile.
  for (int i = 0; i < 20; ++i) {
    Connection search("127.0.0.1", port);
    ASSERT_TRUE(search.Connected());
    search.Send("GET /search?Q=volcanoes HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string answer = search.ReadAll();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 200);
    EXPECT_NE(answer.find("<result "), std::string::npos) << i;
  }
  int refused = 0;
  for (auto& connection : slow) {
    // Refused connections have their 503; the others are cut off by the header's time limit.
    if (connection->ReadAll().starts_with("HTTP/1.1 503 ")) ++refused;
  }
  EXPECT_EQ(refused, 36);
  engine.CloseInput();
  ::kill(engine.Pid(), SIGTERM);
  engine.Wait(std::chrono::seconds(20));
}

// A stop while searches wait for a WebLinks API that never answers: each search gets its
// answer or its connection closed, and the engine ends normally instead of waiting out the
// API's time-out.
TEST_F(EngineBesideStandinsTest, StopWithSearchesInFlightEndsThemAndTheEngine) {
  testing::FakeWebLinks weblinks;
  weblinks.HoldUntil(1'000'000);
  ASSERT_NO_FATAL_FAILURE(StartEngine(weblinks.Url()));
  std::vector<std::unique_ptr<Connection>> searches;
  for (int i = 0; i < 3; ++i) {
    searches.push_back(std::make_unique<Connection>("127.0.0.1", Port()));
    ASSERT_TRUE(searches.back()->Connected());
    searches.back()->Send("GET /search?Q=volcanoes HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  ASSERT_TRUE(weblinks.WaitForRequests(3, std::chrono::seconds(60)));
  zEngine->CloseInput();
  ASSERT_EQ(0, ::kill(zEngine->Pid(), SIGTERM));
  for (auto& search : searches) {
    // ReadAll returns once the engine answers or closes the connection.
    const std::string answer = search->ReadAll();
    EXPECT_TRUE(answer.empty() || answer.starts_with("HTTP/1.1 ")) << answer.substr(0, 200);
  }
  const std::string rest = zEngine->ReadAll(std::chrono::seconds(30));
  const int status = zEngine->Wait(std::chrono::seconds(30));
  EXPECT_EQ(0, HelperProcess::ExitCodeOf(status)) << zOutput << rest;
  EXPECT_NE((zOutput + rest).find("OV8_ZTWLAPIservice stopped "), std::string::npos)
      << zOutput << rest;
  EXPECT_EQ((zOutput + rest).find("time-out"), std::string::npos) << zOutput << rest;
}

}  // namespace
}  // namespace ov8
