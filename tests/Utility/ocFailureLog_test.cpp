#include "Utility/ocFailureLog.h"

#include <gtest/gtest.h>

#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeConsole.h"
#include "platform/testing/FakeFileSystem.h"

namespace ov8 {
namespace {

using namespace std::chrono_literals;

class TFailureLogTest : public ::testing::Test {
 protected:
  TFailureLogTest() {
    zFs.AddDirectory("/logs");
    zLog.SetFileName("/logs/engine.log");
    zLog.Open();
  }

  // The texts of the log's message lines, without stamps and frames.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const std::string& line : zLog.Lines())
      if (line.size() > 25 && line[4] == ' ') texts.push_back(line.substr(25));
    return texts;
  }

  platform::FakeFileSystem zFs;
  platform::FakeClock zClock;
  platform::FakeConsole zConsole;
  TAppLog zLog{zFs, zClock, zConsole, nullptr};
  TFailureLog zFailures{zLog, zClock};
};

// Each kind at most once a minute, with the repeats in between counted on its next line;
// kinds do not hold each other back.
TEST_F(TFailureLogTest, EachKindOnceAMinuteWithItsRepeats) {
  zFailures.Report("HTTP 401", "key refused");
  zFailures.Report("HTTP 401", "key refused");
  zFailures.Report("timeout", "timed out");
  zClock.Advance(59s);
  zFailures.Report("HTTP 401", "key refused");
  EXPECT_EQ((std::vector<std::string>{"   ERROR  : key refused", "   ERROR  : timed out"}),
            Texts());
  zClock.Advance(1s);
  zFailures.Report("HTTP 401", "key refused");
  zClock.Advance(60s);
  zFailures.Report("HTTP 401", "key refused");
  EXPECT_EQ(
      (std::vector<std::string>{"   ERROR  : key refused", "   ERROR  : timed out",
                                "   ERROR  : key refused (2 more since the last line of this kind)",
                                "   ERROR  : key refused"}),
      Texts());
}

}  // namespace
}  // namespace ov8
