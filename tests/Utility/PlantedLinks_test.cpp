// Root's log and settings writes into a folder of the service's account, while that account
// swaps links in and out of the file names and the subfolder: nothing outside the folder is
// ever read, written or given a set-user-id bit.
#include "tests/support/PlantedLinks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "Utility/ocINI.h"
#include "Utility/ocLog.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeConsole.h"
#include "platform/testing/TempDir.h"
#include "tests/support/AccountThread.h"

namespace ov8 {
namespace {

using ov8::testing::kOtherAccount;
using ov8::testing::LinkSwapper;
using ov8::testing::PlantedLinks;

constexpr int kRounds = 100;

TEST(PlantedLinksTest, LogWritesNeverFollowLinksThatAnotherAccountSwaps) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  // A line limit replaces the file at each message; without one each message is appended.
  for (int maxLines : {50, 0}) {
    SCOPED_TRACE(maxLines);
    ov8::platform::TempDir root;
    PlantedLinks scene(root.Path(), {"OV8_Zantelo.log"});
    platform::FakeClock clock;
    platform::FakeConsole console;
    std::vector<std::unique_ptr<TAppLog>> logs;
    for (const std::string& target : scene.Targets()) {
      logs.push_back(std::make_unique<TAppLog>(platform::Env::Default().GetFileSystem(), clock,
                                               console, nullptr));
      logs.back()->SetMaxLines(maxLines);
      logs.back()->SetFileName(target);
      logs.back()->Open();
    }
    LinkSwapper swapper(kOtherAccount, scene.Pairs());
    for (int round = 0; round < kRounds; ++round) {
      for (auto& log : logs) log->Log(0, "round " + std::to_string(round));
    }
    EXPECT_GT(swapper.Stop(), 0);
    EXPECT_EQ("", scene.Problems());
  }
}

TEST(PlantedLinksTest, SettingsWritesNeverFollowLinksThatAnotherAccountSwaps) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  ov8::platform::TempDir root;
  PlantedLinks scene(root.Path(), {"OV8_Addin.ini", "OV8_Zantelo.ini"});
  LinkSwapper swapper(kOtherAccount, scene.Pairs());
  for (int round = 0; round < kRounds; ++round) {
    for (const std::string& target : scene.Targets()) {
      try {
        SetINIString(platform::Env::Default().GetFileSystem(), target, "WebLinks", "APIkey",
                     "secret" + std::to_string(round));
      } catch (const EOV8Error&) {
        // Refused while a link stood at the name or the folder: the write waits for later.
      }
    }
  }
  EXPECT_GT(swapper.Stop(), 0);
  EXPECT_EQ("", scene.Problems());
}

}  // namespace
}  // namespace ov8
