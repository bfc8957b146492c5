/*
 * Checks the service-control helpers against a fake service manager and a fake clock, both
 * registered in a test environment that each call receives. Each test installs the service with a
 * state code and may script the status answers that follow; each scripted answer gives a state, a
 * checkpoint and a wait hint in milliseconds. The tests then check the returned value or text, the
 * call log the fake keeps, and the sleeps the fake clock records between status queries.
 */
#include "Utility/ocServiceManager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeServiceManager.h"
#include "platform/testing/TestEnv.h"

namespace ov8 {
namespace {

using platform::FakeServiceManager;
using platform::ServiceStatusRecord;

constexpr const char* kService = "OV8_ZTWLAPIservice";

class ocServiceManagerTest : public ::testing::Test {
 protected:
  // Registering both fakes here means every helper given zTestEnv talks to them and never to the
  // real system or real time.
  ocServiceManagerTest() { zTestEnv.Use(&zManager).Use(&zClock); }

  void Install(std::uint32_t aState) {
    // Only the name and the starting state code matter to these tests; the other fields are fixed.
    zManager.AddService({kService, "ZanteloAPI", "x", "", ""}, aState);
  }

  std::size_t CountCalls(const std::string& aCall) const {
    // The fake logs each call as text such as "Stop(name)", so counting exact matches counts how
    // often that call was made.
    auto calls = zManager.Calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), aCall));
  }

  // The waits between status queries, and their sum.
  std::size_t CountSleeps(std::chrono::milliseconds aTime) const {
    auto sleeps = zClock.Sleeps();
    return static_cast<std::size_t>(std::count(sleeps.begin(), sleeps.end(), aTime));
  }
  // The sum lets tests check the whole wait against the limit, whatever the number of single
  // sleeps.
  std::chrono::milliseconds TotalSlept() const {
    std::chrono::milliseconds total{0};
    for (const auto sleep : zClock.Sleeps()) total += sleep;
    return total;
  }

  platform::TestEnv zTestEnv;
  platform::FakeClock zClock;
  FakeServiceManager zManager;
};

TEST_F(ocServiceManagerTest, StatusGivesTheCodeAndItsText) {
  struct Case {
    std::uint32_t State;
    const char* Text;
  };
  // Codes 1 to 7 each have their own text, while 8 and 0 both read "Not Installed"; in every case
  // the code itself comes back unchanged.
  const Case cases[] = {{1, "Stopped"}, {2, "Starting"},      {3, "Stopping"},
                        {4, "Running"}, {5, "Resuming"},      {6, "Pausing"},
                        {7, "Paused"},  {8, "Not Installed"}, {0, "Not Installed"}};
  Install(1);
  for (const Case& c : cases) {
    zManager.SetState(kService, c.State);
    std::string text;
    EXPECT_EQ(c.State, ServiceStatus(zTestEnv, "", kService, text)) << "state " << c.State;
    EXPECT_EQ(c.Text, text) << "state " << c.State;
  }
}

TEST_F(ocServiceManagerTest, ServiceThatIsNotInstalled) {
  // The text starts non-empty to show that it is overwritten for a missing service, not left as it
  // was.
  std::string text = "old";
  EXPECT_EQ(0u, ServiceStatus(zTestEnv, "", kService, text));
  EXPECT_EQ("Not Installed", text);
  EXPECT_FALSE(ServiceRunning(zTestEnv, "", kService));
  EXPECT_FALSE(ServiceStart(zTestEnv, "", kService));
  EXPECT_FALSE(ServiceStop(zTestEnv, "", kService));
}

TEST_F(ocServiceManagerTest, UnreachableServiceManagerShowsNotInstalledAndFails) {
  Install(4);
  // A manager that cannot be reached is reported like a missing service rather than thrown, and
  // the log shows that the machine name "far" was passed on to the connect call.
  zManager.FailConnect(platform::ESystemError("OpenSCManager", "no systemd"));
  std::string text;
  EXPECT_EQ(0u, ServiceStatus(zTestEnv, "far", kService, text));
  EXPECT_EQ("Not Installed", text);
  EXPECT_FALSE(ServiceStart(zTestEnv, "far", kService));
  EXPECT_FALSE(ServiceStop(zTestEnv, "far", kService));
  EXPECT_GT(CountCalls("Connect(far)"), 0u);
}

TEST_F(ocServiceManagerTest, StartOfARunningServiceStopsAndStartsIt) {
  Install(4);
  EXPECT_TRUE(ServiceStart(zTestEnv, "", kService));
  auto calls = zManager.Calls();
  // The iterators are compared, so the stop must come before the start in the log: a running
  // service is restarted, not left alone.
  auto stop = std::find(calls.begin(), calls.end(), std::string("Stop(") + kService + ")");
  auto start = std::find(calls.begin(), calls.end(), std::string("Start(") + kService + ")");
  ASSERT_NE(calls.end(), stop);
  ASSERT_NE(calls.end(), start);
  EXPECT_LT(stop, start);
  EXPECT_EQ(platform::kServiceRunning, zManager.State(kService));
}

TEST_F(ocServiceManagerTest, StartOfAStoppedServiceSendsNoStop) {
  Install(1);
  EXPECT_TRUE(ServiceStart(zTestEnv, "", kService));
  EXPECT_EQ(0u, CountCalls(std::string("Stop(") + kService + ")"));
}

TEST_F(ocServiceManagerTest, PausedServiceIsNotRestartedAndTheRefusedStartFails) {
  // State 7 is not treated as running, so no stop is sent; the single start is refused by the fake
  // and the helper reports false.
  Install(7);
  EXPECT_FALSE(ServiceRunning(zTestEnv, "", kService));
  EXPECT_FALSE(ServiceStart(zTestEnv, "", kService));
  EXPECT_EQ(0u, CountCalls(std::string("Stop(") + kService + ")"));
  EXPECT_EQ(1u, CountCalls(std::string("Start(") + kService + ")"));
}

TEST_F(ocServiceManagerTest, PendingStartIsPolledAtItsWaitHint) {
  Install(1);
  // The checkpoint rises 1, 2, 3 with a 2000 ms hint each time, so the helper keeps waiting: three
  // sleeps of 2000 ms sum to 6000 ms before the running answer.
  zManager.ScriptStatuses(kService, {{2, 1, 2000}, {2, 2, 2000}, {2, 3, 2000}, {4, 0, 0}});
  EXPECT_TRUE(ServiceStart(zTestEnv, "", kService));
  EXPECT_EQ(3u, CountSleeps(std::chrono::milliseconds(2000)));
  EXPECT_EQ(std::chrono::milliseconds(6000), TotalSlept());
}

TEST_F(ocServiceManagerTest, StopOfAStoppedServiceIsTrue) {
  Install(1);
  // Stopping a service that is already stopped counts as success.
  EXPECT_TRUE(ServiceStop(zTestEnv, "", kService));
}

TEST_F(ocServiceManagerTest, RefusedStopIsFalse) {
  Install(4);
  zManager.RefuseStop(true);
  EXPECT_FALSE(ServiceStop(zTestEnv, "", kService));
}

TEST_F(ocServiceManagerTest, StartThatEndsStoppedIsFalseAtOnce) {
  Install(1);
  // After one 100 ms pause the answer is stopped, so the wait ends there and start is false
  // without using up the limit.
  zManager.ScriptStatuses(kService, {{2, 0, 100}, {1, 0, 0}});
  EXPECT_FALSE(ServiceStart(zTestEnv, "", kService));
  EXPECT_EQ(std::chrono::milliseconds(100), TotalSlept());
}

TEST_F(ocServiceManagerTest, WaitEndsWhenTheCheckpointFalls) {
  Install(1);
  // The checkpoint falls from 5 to 3, which ends the wait after a single 100 ms pause even though
  // the next answer would have been running.
  zManager.ScriptStatuses(kService, {{2, 5, 100}, {2, 3, 100}, {4, 0, 0}});
  EXPECT_FALSE(ServiceStart(zTestEnv, "", kService));
  EXPECT_EQ(std::chrono::milliseconds(100), TotalSlept());
}

TEST_F(ocServiceManagerTest, WaitEndsWhenAQueryFails) {
  Install(1);
  zManager.ScriptStatuses(kService, {{2, 0, 100}, {4, 0, 0}});
  // ServiceRunning's query and the one after the start answer; the next one fails.
  zManager.FailQueriesAfter(2);
  // The third query fails after one 100 ms pause, so the result is false and nothing more is
  // slept.
  EXPECT_FALSE(ServiceStart(zTestEnv, "", kService));
  EXPECT_EQ(std::chrono::milliseconds(100), TotalSlept());
}

TEST_F(ocServiceManagerTest, ServiceStuckPendingIsGivenUpAfterTheWaitLimit) {
  Install(1);
  // The checkpoint never moves, yet the wait goes on until the sleeps sum to exactly
  // kServiceWaitLimit, so the limit and not the unchanged checkpoint ends it.
  zManager.ScriptStatuses(kService, {{2, 7, 1000}});  // stays starting, checkpoint unchanged
  EXPECT_FALSE(ServiceStart(zTestEnv, "", kService));
  EXPECT_EQ(kServiceWaitLimit, TotalSlept());
}

TEST_F(ocServiceManagerTest, PendingStateWithoutWaitHintIsPolledWithoutSpinning) {
  Install(1);
  zManager.ScriptStatuses(kService, {{2, 0, 0}, {4, 0, 0}});
  EXPECT_TRUE(ServiceStart(zTestEnv, "", kService));
  // One pause between the pending answer and the running one: not a spin, not the whole limit.
  const auto sleeps = zClock.Sleeps();
  // A hint of 0 still yields exactly one pause that is longer than zero and shorter than the
  // limit.
  ASSERT_EQ(1u, sleeps.size());
  EXPECT_GT(sleeps[0], std::chrono::milliseconds(0));
  EXPECT_LT(sleeps[0], kServiceWaitLimit);
}

TEST_F(ocServiceManagerTest, HintLongerThanTheLimitIsCutToTheLimit) {
  Install(1);
  // A 600000 ms hint is cut so that the one sleep equals the limit, after which the running answer
  // makes start succeed.
  zManager.ScriptStatuses(kService, {{2, 0, 600000}, {4, 0, 0}});
  EXPECT_TRUE(ServiceStart(zTestEnv, "", kService));
  EXPECT_EQ(kServiceWaitLimit, TotalSlept());
}

}  // namespace
}  // namespace ov8
