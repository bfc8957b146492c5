// The engine program as a process, against both stand-ins on loopback: clients that hold
// connections and send next to nothing cannot keep the library server's searches out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/testing/HelperProcess.h"
#include "tests/support/LoopbackConnection.h"
#include "tests/support/ScopedEnvironment.h"

namespace ov8 {
namespace {

using platform::HelperProcess;
using testing::ScopedEnvironment;
using testing::TemporaryFolder;

using Connection = testing::LoopbackConnection;

TEST(EngineLimitsTest, SlowClientsCannotKeepTheLibraryServersSearchesOut) {
  TemporaryFolder root;
  std::vector<std::unique_ptr<ScopedEnvironment>> environment;
  for (const char* name : {"OV8_PROGRAM_FILES", "OV8_COMMON_DATA", "XDG_CONFIG_HOME",
                           "XDG_DATA_HOME", "OV8_RUNTIME_DIR", "OV8_SYSTEMD_UNIT_DIR"}) {
    std::filesystem::create_directories(root.Path() + "/" + name);
    environment.push_back(std::make_unique<ScopedEnvironment>(name, root.Path() + "/" + name));
  }
  environment.push_back(std::make_unique<ScopedEnvironment>("OV8_LOCAL_IPV4", "127.0.0.1"));
  platform::HelperProcess library(OV8_LIBRARY_STANDIN,
                                  {"--address", "127.0.0.1", "--port", "0"});
  const int libraryPort = library.ReadListeningPort();
  platform::HelperProcess weblinks(
      OV8_WEBLINKS_STANDIN, {"--port", "0", "--data", OV8_WEBLINKS_DATA, "--key", "k"});
  const int weblinksPort = weblinks.ReadListeningPort();

  // The folders first, then the settings where the engine reads them.
  platform::RunProgram(OV8_ENGINE_PROGRAM, {"/H", "/Q"});
  const std::string base = root.Path() + "/OV8_COMMON_DATA/Orvanta/v8";
  std::ofstream(base + "/Server/OV8_Addin.ini")
      << "[OV8_ZTWLAPIservice]\r\nName=Limits\r\nAPIkey=k\r\nAPIurl=http://127.0.0.1:"
      << weblinksPort << "\r\n";
  std::ofstream(base + "/Config/OV8comms.ini")
      << "[OVsvr]\r\nXMLport=" << libraryPort << "\r\nSVRport=" << libraryPort + 1 << "\r\n";
  HelperProcess engine(OV8_ENGINE_PROGRAM, {"/Q"});
  std::string output;
  while (const auto line = engine.TryReadLine(std::chrono::seconds(30))) {
    output += *line + "\n";
    if (line->find("Registered OK") != std::string::npos) break;
  }
  ASSERT_NE(output.find("Registered OK"), std::string::npos) << output;
  const auto port = static_cast<std::uint16_t>(libraryPort + 6);
  // The listener opens right after the registration is logged.
  bool listening = false;
  for (int i = 0; i < 300 && !listening; ++i) {
    listening = Connection("127.0.0.1", port).Connected();
    if (!listening) ::usleep(100'000);
  }
  ASSERT_TRUE(listening);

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

}  // namespace
}  // namespace ov8
