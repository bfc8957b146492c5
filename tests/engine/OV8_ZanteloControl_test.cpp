// The engine program run as processes: one runs the engine in a console run, a second
// one controls it the way an administrator would. On both systems; what only signals can
// ask (SIGTERM, SIGINT) is tested on Linux.
#include <fmt/format.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <array>
#include <boost/asio.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/Env.h"
#include "platform/SharedBlock.h"
#include "platform/testing/HelperProcess.h"
#include "platform/testing/TempDir.h"
#include "tests/support/ScopedEnvironment.h"

namespace ov8 {
namespace {

using platform::CommandResult;
using platform::HelperProcess;
using testing::ScopedEnvironment;

constexpr const char* kEngine = OV8_ENGINE_PROGRAM;

class EngineProcessTest : public ::testing::Test {
 protected:
  EngineProcessTest() {
    for (const char* folder : {"programs", "data", "config", "runtime", "units"})
      std::filesystem::create_directories(zRoot.Path() + "/" + folder);
    const std::pair<const char*, const char*> variables[] = {
        {"OV8_PROGRAM_FILES", "programs"}, {"OV8_COMMON_DATA", "data"},
        {"XDG_CONFIG_HOME", "config"},     {"XDG_DATA_HOME", "data"},
        {"OV8_RUNTIME_DIR", "runtime"},    {"OV8_SYSTEMD_UNIT_DIR", "units"}};
    for (const auto& [name, folder] : variables)
      zEnvironment.push_back(
          std::make_unique<ScopedEnvironment>(name, zRoot.Path() + "/" + folder));
    zEnvironment.push_back(std::make_unique<ScopedEnvironment>("OV8_LOCAL_IPV4", "127.0.0.1"));
  }

  // Starts an engine and waits (bounded) until its run loop has begun.
  std::unique_ptr<HelperProcess> StartEngine(const std::vector<std::string>& aArguments = {}) {
    auto engine = std::make_unique<HelperProcess>(kEngine, aArguments);
    while (const auto line = engine->TryReadLine()) {
      zEngineOutput += *line + "\n";
      if (line->starts_with("OV8_ZTWLAPIservice started ")) return engine;
    }
    ADD_FAILURE() << "the engine did not start:\n" << zEngineOutput;
    return engine;
  }

  static CommandResult Engine(const std::vector<std::string>& aArguments) {
    return platform::RunProgram(kEngine, aArguments);
  }

  // The rest of the engine's output once it has ended, and its exit code (-1 when it did not
  // end normally).
  std::pair<std::string, int> Finish(HelperProcess& aEngine) {
    std::string rest = aEngine.ReadAll(std::chrono::seconds(20));
    const int status = aEngine.Wait(std::chrono::seconds(20));
    return {zEngineOutput + rest, HelperProcess::ExitCodeOf(status)};
  }

  std::string BlockPath() const { return zRoot.Path() + "/runtime/OV8_ZTWLAPIservice"; }

  // No block is left: on Linux not even a stale file of it.
  void ExpectNoBlock() const {
    EXPECT_EQ(nullptr, platform::Env::Default().GetSharedBlocks().Open("OV8_ZTWLAPIservice"));
#ifndef _WIN32
    EXPECT_FALSE(std::filesystem::exists(BlockPath()));
#endif
  }

  // The running instance's block byte at aOffset.
  static std::uint8_t BlockByte(std::size_t aOffset) {
    auto block = platform::Env::Default().GetSharedBlocks().Open("OV8_ZTWLAPIservice");
    if (block == nullptr) return 0xFF;
    std::array<std::uint8_t, 1> byte{};
    block->Read(aOffset, byte);
    return byte[0];
  }

  ov8::platform::TempDir zRoot;
  std::vector<std::unique_ptr<ScopedEnvironment>> zEnvironment;
  std::string zEngineOutput;
};

bool Contains(const std::string& aText, const std::string& aPart) {
  return aText.find(aPart) != std::string::npos;
}

// The ways to stop a console run from outside: a second process's /STOP, and on Linux the
// termination signal a service manager sends.
#ifdef _WIN32
constexpr const char* kStopRequests[] = {"/STOP"};
#else
constexpr const char* kStopRequests[] = {"SIGTERM", "/STOP"};
#endif

void Stop(platform::HelperProcess& aEngine, const std::string& aRequest) {
#ifndef _WIN32
  if (aRequest == "SIGTERM") {
    ASSERT_EQ(0, ::kill(aEngine.Pid(), SIGTERM));
    return;
  }
#endif
  (void)aEngine;
  ASSERT_EQ(0, platform::RunProgram(kEngine, {aRequest, "/Q"}).ExitCode);
}

TEST_F(EngineProcessTest, SecondProcessShowsPausesResetsAndStopsTheEngine) {
  auto engine = StartEngine();
  EXPECT_TRUE(Contains(zEngineOutput, "Running in CONSOLE mode\n"));
  EXPECT_TRUE(Contains(zEngineOutput, "Checking parameters ...\nRunning from Command Line ...\n"));

  const std::string pid = fmt::format("ProcessId: ${:X}\n", engine->Pid());
  CommandResult status = Engine({"/STATUS", "/Q"});
  EXPECT_EQ(0, status.ExitCode);
  EXPECT_TRUE(Contains(status.Output, "    Service Status ...\n" + pid + "Unknown\n"))
      << status.Output;
  EXPECT_FALSE(Contains(status.Output, "PAUSED"));

  EXPECT_EQ(0, Engine({"/PAUSE", "/Q"}).ExitCode);
  status = Engine({"/status", "/q"});
  EXPECT_TRUE(Contains(status.Output, pid + "Unknown\nPAUSED\n")) << status.Output;
  EXPECT_EQ(0, Engine({"/CONTINUE", "/Q"}).ExitCode);
  EXPECT_FALSE(Contains(Engine({"/STATUS", "/Q"}).Output, "PAUSED"));

  CommandResult reset = Engine({"/RESET", "/Q"});
  EXPECT_TRUE(Contains(reset.Output, "    telling Service to RESET ...\n")) << reset.Output;
  EXPECT_EQ(1, BlockByte(2)) << "reset count";

  CommandResult second = Engine({});
  EXPECT_EQ(1, second.ExitCode);
  EXPECT_TRUE(Contains(second.Output, "Cannot start, instance already running\n")) << second.Output;

  CommandResult stop = Engine({"/STOP", "/Q"});
  EXPECT_EQ(0, stop.ExitCode);
  EXPECT_TRUE(Contains(stop.Output, "    telling Service to STOP ...\n")) << stop.Output;
  auto [output, exitCode] = Finish(*engine);
  EXPECT_EQ(0, exitCode);
  EXPECT_TRUE(Contains(output, "OV8_ZTWLAPIservice stopped ")) << output;
  ExpectNoBlock();

  status = Engine({"/STATUS", "/Q"});
  EXPECT_EQ(1, status.ExitCode);
  EXPECT_TRUE(Contains(status.Output, "Service Command BUT NOT running \nProgram not running\n"))
      << status.Output;
}

TEST_F(EngineProcessTest, KillEndsTheEngineAndTheNextStartCleansUp) {
  auto engine = StartEngine();
  CommandResult kill = Engine({"/KILL", "/Q"});
  EXPECT_EQ(0, kill.ExitCode) << kill.Output;
  EXPECT_TRUE(Contains(kill.Output, "    KILLing service ...\n")) << kill.Output;
  auto [output, exitCode] = Finish(*engine);
#ifdef _WIN32
  EXPECT_EQ(0, exitCode) << "TerminateProcess with exit code 0";
#else
  EXPECT_EQ(-1, exitCode) << "SIGKILL";
#endif
  EXPECT_FALSE(Contains(output, "stopped"));
  EXPECT_EQ(1, Engine({"/STATUS", "/Q"}).ExitCode);
  // Another engine starts normally.
  auto next = StartEngine();
  EXPECT_EQ(0, Engine({"/STOP", "/Q"}).ExitCode);
  EXPECT_EQ(0, Finish(*next).second);
}

#ifndef _WIN32
TEST_F(EngineProcessTest, TerminationSignalStopsAConsoleRunProperly) {
  auto engine = StartEngine();
  ASSERT_EQ(0, ::kill(engine->Pid(), SIGTERM));
  auto [output, exitCode] = Finish(*engine);
  EXPECT_EQ(0, exitCode);
  EXPECT_TRUE(Contains(output, "OV8_ZTWLAPIservice stopped ")) << output;
  ExpectNoBlock();
}

TEST_F(EngineProcessTest, InterruptEndsAConsoleRunAtOnceAndLeavesAStaleBlock) {
  auto engine = StartEngine();
  ASSERT_EQ(0, ::kill(engine->Pid(), SIGINT));
  auto [output, exitCode] = Finish(*engine);
  EXPECT_EQ(-1, exitCode);
  EXPECT_FALSE(Contains(output, "stopped"));
  EXPECT_TRUE(std::filesystem::exists(BlockPath()));
  auto next = StartEngine();
  EXPECT_EQ(0, Engine({"/STOP", "/Q"}).ExitCode);
  EXPECT_EQ(0, Finish(*next).second);
}
#endif

TEST_F(EngineProcessTest, StatusFileLivesAsLongAsTheEngine) {
  const std::string file = zRoot.Path() + "/run.pid";
  { std::ofstream(file) << "left over"; }
  auto engine = StartEngine({"/F:" + file});
  EXPECT_EQ(2060u, std::filesystem::file_size(file));
  EXPECT_TRUE(Contains(Engine({"/STATUS", "/Q"}).Output, "Unknown\n"));
  EXPECT_EQ(0, Engine({"/STOP", "/Q"}).ExitCode);
  EXPECT_EQ(0, Finish(*engine).second);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(EngineProcessTest, PromptsDoNotWaitWithoutAConsole) {
  // Input is empty and not a terminal: neither prompt may keep the process.
  CommandResult status = Engine({"/STATUS"});
  EXPECT_EQ(1, status.ExitCode);
  EXPECT_TRUE(Contains(status.Output, "Press <Enter> to refresh, <Ctrl+C> to quit...\n"));
  CommandResult pause = Engine({"/PAUSE"});
  EXPECT_EQ(1, pause.ExitCode);
  EXPECT_TRUE(Contains(pause.Output, "Program not running\n\nPress <Enter> to quit\n"));
}

TEST_F(EngineProcessTest, LogGoesToTheFileOfSwitchO) {
  const std::string base = zRoot.Path() + "/run";
  CommandResult help = Engine({"/H", "/O:" + base + ".txt"});
  EXPECT_EQ(0, help.ExitCode);
  std::ifstream log(base + ".log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_TRUE(Contains(text.str(), "Usage: \"OV8_Zantelo\" [/STATUS]")) << text.str();
  EXPECT_TRUE(Contains(help.Output, "Usage: \"OV8_Zantelo\" [/STATUS]"));
}

std::string FileText(const std::string& aPath) {
  std::ifstream file(aPath, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The running engine and its control commands write one log: none wipes the others' lines,
// and a restarted engine keeps those of the run before.
TEST_F(EngineProcessTest, EngineAndControlCommandsShareOneLog) {
  const std::string logFile = zRoot.Path() + "/data/Orvanta/v8/Log/OV8_Zantelo.log";
  auto engine = StartEngine();
  EXPECT_EQ(0, Engine({"/STATUS", "/Q"}).ExitCode);
  EXPECT_EQ(0, Engine({"/STOP", "/Q"}).ExitCode);
  EXPECT_EQ(0, Finish(*engine).second);
  auto next = StartEngine();
  EXPECT_EQ(0, Engine({"/STOP", "/Q"}).ExitCode);
  EXPECT_EQ(0, Finish(*next).second);
  const std::string log = FileText(logFile);
  const std::size_t started = log.find("OV8_ZTWLAPIservice started ");
  const std::size_t status = log.find("    Service Status ...\r\n", started);
  const std::size_t stopping = log.find("    telling Service to STOP ...", status);
  const std::size_t stopped = log.find("OV8_ZTWLAPIservice stopped ", stopping);
  const std::size_t restarted = log.find("OV8_ZTWLAPIservice started ", stopped);
  EXPECT_NE(std::string::npos, started) << log;
  EXPECT_NE(std::string::npos, status) << log;
  EXPECT_NE(std::string::npos, stopping) << log;
  EXPECT_NE(std::string::npos, stopped) << log;
  EXPECT_NE(std::string::npos, restarted) << log;
}

// A log that cannot be written stops nothing: the engine runs its ticks, obeys the control
// commands, ends with its usual exit code, and the lines reach the file once it can be
// written.
TEST_F(EngineProcessTest, UnwritableLogStopsNothing) {
  const std::string logFile = zRoot.Path() + "/data/Orvanta/v8/Log/OV8_Zantelo.log";
  // A folder where the file should be refuses every write, also to root.
  std::filesystem::create_directories(logFile);
  auto engine = StartEngine();
  // Two ticks without an API key: the cycle goes on past its log lines.
  int keyLines = 0;
  while (keyLines < 2) {
    const auto line = engine->TryReadLine(std::chrono::seconds(20));
    if (!line) break;
    zEngineOutput += *line + "\n";
    if (Contains(*line, "Weblinks API key not specified")) ++keyLines;
  }
  EXPECT_EQ(2, keyLines) << zEngineOutput;
  EXPECT_EQ(0, Engine({"/PAUSE", "/Q"}).ExitCode);
  EXPECT_TRUE(Contains(Engine({"/STATUS", "/Q"}).Output, "PAUSED\n"));
  EXPECT_EQ(0, Engine({"/CONTINUE", "/Q"}).ExitCode);
  std::filesystem::remove(logFile);
  Stop(*engine, kStopRequests[0]);
  auto [output, exitCode] = Finish(*engine);
  EXPECT_EQ(0, exitCode) << output;
  EXPECT_TRUE(Contains(output, "OV8_ZTWLAPIservice stopped ")) << output;
  const std::string log = FileText(logFile);
  EXPECT_TRUE(Contains(log, "Running from Command Line ...\r\n")) << log;
  EXPECT_TRUE(Contains(log, "OV8_ZTWLAPIservice stopped ")) << log;

  // The /O: log the same way; the exit code of a failed command stays 1.
  CommandResult status = Engine({"/STATUS", "/Q", "/O:/proc/no-such-folder/run.txt"});
  EXPECT_EQ(1, status.ExitCode);
  EXPECT_TRUE(Contains(status.Output, "Program not running\n")) << status.Output;
}

// A stop ends the engine at once whatever it is doing; here it is looking for a library
// server that is not there (30 passes, 30 seconds apart): SIGTERM and /STOP both end it
// within seconds, not after the whole search (the goal is 1 s, measured by
// bench/stop_time.sh; the bound here is generous for a loaded machine).
TEST_F(EngineProcessTest, StopEndsTheEngineAtOnceWhileItLooksForTheLibraryServer) {
  const std::string base = zRoot.Path() + "/data/Orvanta/v8";
  std::filesystem::create_directories(base + "/Server");
  std::filesystem::create_directories(base + "/Config");
  { std::ofstream(base + "/Server/OV8_Addin.ini") << "[OV8_ZTWLAPIservice]\nAPIkey=k\n"; }
  {
    std::ofstream(base + "/Config/OV8comms.ini")
        << "[OVsvr]\nXMLport=1\nSVRport=2\nTestGap=30\nTestRetries=30\n";
  }
  for (const char* request : kStopRequests) {
    SCOPED_TRACE(request);
    zEngineOutput.clear();
    auto engine = StartEngine();
    // The first tick (after 3 s) starts the search for the server.
    while (const auto line = engine->TryReadLine(std::chrono::seconds(20))) {
      zEngineOutput += *line + "\n";
      if (Contains(*line, "INI : ")) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // inside the first wait
    const auto asked = std::chrono::steady_clock::now();
    Stop(*engine, request);
    auto [output, exitCode] = Finish(*engine);
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(0, exitCode) << output;
    EXPECT_TRUE(Contains(output, "OV8_ZTWLAPIservice stopped ")) << output;
    EXPECT_LT(took, std::chrono::seconds(10)) << output;
  }
}

// A library server that takes the request and never answers: a stop while the engine waits
// for that answer ends the request at once, not at its 10-second time-out (which would be
// logged as "time-out reading the answer").
TEST_F(EngineProcessTest, StopCutsARequestToTheLibraryServerShort) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io, {asio::ip::address_v4::loopback(), 0});
  listener.non_blocking(true);
  const std::string base = zRoot.Path() + "/data/Orvanta/v8";
  std::filesystem::create_directories(base + "/Server");
  std::filesystem::create_directories(base + "/Config");
  { std::ofstream(base + "/Server/OV8_Addin.ini") << "[OV8_ZTWLAPIservice]\nAPIkey=k\n"; }
  {
    std::ofstream(base + "/Config/OV8comms.ini")
        << "[OVsvr]\nSVRip=127.0.0.1\nXMLport=" << listener.local_endpoint().port()
        << "\nSVRport=2\nTestGap=30\nTestRetries=30\n";
  }
  for (const char* stopRequest : kStopRequests) {
    SCOPED_TRACE(stopRequest);
    zEngineOutput.clear();
    auto engine = StartEngine();
    // The first tick (after 3 s) asks the server for its facts; it gets no answer.
    asio::ip::tcp::socket asked(io);
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (request.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      boost::system::error_code error;
      if (!asked.is_open()) {
        listener.accept(asked, error);
        if (!error) asked.non_blocking(true);
      } else {
        char buffer[512];
        const std::size_t got = asked.read_some(asio::buffer(buffer), error);
        if (!error) request.append(buffer, got);
        ASSERT_TRUE(!error || error == asio::error::would_block) << error.message();
      }
      if (error) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(asked.is_open()) << "the engine never asked";
    EXPECT_EQ(0u, request.rfind("GET /info ", 0)) << request;
    Stop(*engine, stopRequest);
    auto [output, exitCode] = Finish(*engine);
    EXPECT_EQ(0, exitCode) << output;
    EXPECT_TRUE(Contains(output, "OV8_ZTWLAPIservice stopped ")) << output;
    EXPECT_FALSE(Contains(output, "time-out")) << output;
  }
}

#ifndef _WIN32
TEST_F(EngineProcessTest, InstallWithoutAServiceManagerFailsWithOpenSCManager) {
  ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + zRoot.Path() + "/no-bus");
  CommandResult install = Engine({"/INSTALL", "/Q"});
  EXPECT_EQ(1, install.ExitCode);
  EXPECT_TRUE(Contains(install.Output, "ERROR : [OpenSCManager]  ")) << install.Output;
  EXPECT_TRUE(Contains(install.Output, "\nOpenSCManager:  ")) << install.Output;
}
#endif

}  // namespace
}  // namespace ov8
