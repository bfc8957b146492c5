/*
 * Tests the environment that gives out the platform services. EnvWrapper forwards every getter to
 * a target Env unless a subclass overrides it. ScopedDefaultEnv and TestEnv replace Env::Default()
 * for a scope and restore the one before when that scope ends. TestEnv's Use swaps in one fake at
 * a time, and environment variables are read through the system facts.
 */
#include "platform/Env.h"

#include <gtest/gtest.h>

#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeConsole.h"
#include "platform/testing/FakeFileSystem.h"
#include "platform/testing/FakeHttp.h"
#include "platform/testing/FakeJournal.h"
#include "platform/testing/FakeProcessResources.h"
#include "platform/testing/FakeServiceHost.h"
#include "platform/testing/FakeServiceManager.h"
#include "platform/testing/FakeSharedBlocks.h"
#include "platform/testing/FakeSystemInfo.h"
#include "platform/testing/TestEnv.h"

namespace ov8::platform {
namespace {

// Overrides one call and forwards the rest.
class ClockOnlyEnv final : public EnvWrapper {
 public:
  // Keeps a reference, so the clock must outlive this environment.
  ClockOnlyEnv(Env& aTarget, Clock& aClock) : EnvWrapper(aTarget), zClock(aClock) {}
  Clock& GetClock() override { return zClock; }

 private:
  Clock& zClock;
};

// Identity is checked by address: forwarding must hand out the target's own objects, not copies.
TEST(EnvTest, WrapperForwardsEverythingButWhatItOverrides) {
  Env& system = SystemEnv();
  FakeClock clock;
  ClockOnlyEnv env(system, clock);
  EXPECT_EQ(&clock, &env.GetClock());
  EXPECT_EQ(&system.GetFileSystem(), &env.GetFileSystem());
  EXPECT_EQ(&system.GetSystemInfo(), &env.GetSystemInfo());
  EXPECT_EQ(&system.GetConsole(), &env.GetConsole());
  EXPECT_EQ(&system.GetSharedBlocks(), &env.GetSharedBlocks());
  EXPECT_EQ(&system.GetServiceManager(), &env.GetServiceManager());
  EXPECT_EQ(&system.GetServiceHost(), &env.GetServiceHost());
  EXPECT_EQ(&system.GetHttp(), &env.GetHttp());
  EXPECT_EQ(&system.GetProcessResources(), &env.GetProcessResources());
  EXPECT_EQ(&system.GetJournal(), &env.GetJournal());
  // The message waiter is new on each call, so only its existence is checked.
  EXPECT_NE(nullptr, env.NewMessageWaiter());
  EXPECT_EQ(&system, &env.Target());
}

// inner wraps outer, which wraps the default, so scopes must be undone in reverse order: leaving
// the inner one gives back the outer clock, not the original.
TEST(EnvTest, ScopedDefaultsNestAndRestoreInOrder) {
  Env& before = Env::Default();
  FakeClock outerClock;
  FakeClock innerClock;
  ClockOnlyEnv outer(before, outerClock);
  ClockOnlyEnv inner(outer, innerClock);
  {
    ScopedDefaultEnv outerScope(outer);
    EXPECT_EQ(&outer, &Env::Default());
    {
      ScopedDefaultEnv innerScope(inner);
      EXPECT_EQ(&innerClock, &Env::Default().GetClock());
    }
    EXPECT_EQ(&outerClock, &Env::Default().GetClock());
  }
  EXPECT_EQ(&before, &Env::Default());
}

TEST(EnvTest, TestEnvTakesEachPartGivenAndGoesBackToTheWrappedOne) {
  Env& before = Env::Default();
  FakeFileSystem files;
  FakeClock clock;
  FakeSystemInfo facts;
  FakeConsole console;
  FakeSharedBlocks blocks;
  FakeServiceManager services;
  FakeServiceHost host;
  FakeHttp http;
  FakeProcessResources resources;
  FakeJournal journal;
  {
    TestEnv env;
    // A TestEnv becomes the default on construction and forwards to the environment it replaced
    // until a part is given.
    EXPECT_EQ(&env, &Env::Default());
    EXPECT_EQ(&before.GetClock(), &env.GetClock());
    // Use returns the environment, so parts can be chained.
    env.Use(&files).Use(&clock).Use(&facts).Use(&console);
    env.Use(&blocks).Use(&services).Use(&host).Use(&http).Use(&resources).Use(&journal);
    EXPECT_EQ(&files, &Env::Default().GetFileSystem());
    EXPECT_EQ(&clock, &Env::Default().GetClock());
    EXPECT_EQ(&facts, &Env::Default().GetSystemInfo());
    EXPECT_EQ(&console, &Env::Default().GetConsole());
    EXPECT_EQ(&blocks, &Env::Default().GetSharedBlocks());
    EXPECT_EQ(&services, &Env::Default().GetServiceManager());
    EXPECT_EQ(&host, &Env::Default().GetServiceHost());
    EXPECT_EQ(&http, &Env::Default().GetHttp());
    EXPECT_EQ(&resources, &Env::Default().GetProcessResources());
    EXPECT_EQ(&journal, &Env::Default().GetJournal());
    // The cast selects the Clock overload among the pointer overloads of Use; a null part returns
    // that service to the wrapped environment.
    env.Use(static_cast<Clock*>(nullptr));
    EXPECT_EQ(&before.GetClock(), &Env::Default().GetClock());
  }
  EXPECT_EQ(&before, &Env::Default());
}

// GetEnv reads variables through the installed SystemInfo, and an unset name gives nullopt.
TEST(EnvTest, EnvironmentIsReadThroughTheSystemFacts) {
  FakeSystemInfo facts;
  facts.SetEnv("OV8_ENV_TEST", "set");
  TestEnv env;
  env.Use(&facts);
  EXPECT_EQ("set", Env::Default().GetEnv("OV8_ENV_TEST"));
  EXPECT_EQ(std::nullopt, Env::Default().GetEnv("OV8_ENV_TEST_UNSET"));
}

}  // namespace
}  // namespace ov8::platform
