/*
 * Tests how ServiceRequestFlags hands out requests raised before the run loop looks. Take gives
 * one request per call until it returns empty: Stop first, then Reload, then only the latest of
 * Pause and Continue, with repeats merged into one. StopPending reports a waiting Stop without
 * taking it.
 */
#include "platform/ServiceRequestFlags.h"

#include <gtest/gtest.h>

#include <vector>

namespace ov8::platform {
namespace {

using Requests = std::vector<ServiceRequest>;

// Drains the flags by calling Take until it yields an empty optional, so the list holds requests
// in the order Take hands them out.
Requests TakeAll(ServiceRequestFlags& aFlags) {
  Requests taken;
  while (auto next = aFlags.Take()) taken.push_back(*next);
  return taken;
}

// What the run loop takes after a burst of requests that came in before it looked.
TEST(ServiceRequestFlagsTest, TakesStopThenReloadThenTheLatestOfPauseAndContinue) {
  using enum ServiceRequest;
  struct Case {
    Requests raised;
    Requests taken;
  };
  // The order taken is by priority, not arrival: {Reload, Pause, Stop} comes out as Stop, Reload,
  // Pause.
  const Case cases[] = {
      {{}, {}},
      {{Pause}, {Pause}},
      {{Pause, Continue}, {Continue}},
      {{Continue, Pause}, {Pause}},
      {{Pause, Stop}, {Stop, Pause}},
      {{Reload, Pause, Stop}, {Stop, Reload, Pause}},
      {{Stop, Stop, Reload, Reload}, {Stop, Reload}},
  };
  for (const Case& c : cases) {
    // A fresh object for each case, so no request from an earlier case carries over.
    ServiceRequestFlags flags;
    for (ServiceRequest request : c.raised) flags.Raise(request);
    EXPECT_EQ(c.taken, TakeAll(flags)) << "after " << c.raised.size() << " requests";
  }
}

TEST(ServiceRequestFlagsTest, StopPendingLooksWithoutTaking) {
  ServiceRequestFlags flags;
  EXPECT_FALSE(flags.StopPending());
  flags.Raise(ServiceRequest::Pause);
  EXPECT_FALSE(flags.StopPending());
  flags.Raise(ServiceRequest::Stop);
  EXPECT_TRUE(flags.StopPending());
  // Asking twice still gives true, because looking does not clear the Stop.
  EXPECT_TRUE(flags.StopPending());
  EXPECT_EQ(ServiceRequest::Stop, flags.Take());
  // Once Stop is taken, StopPending is false even though Pause still waits.
  EXPECT_FALSE(flags.StopPending());
  EXPECT_EQ(ServiceRequest::Pause, flags.Take());
}

}  // namespace
}  // namespace ov8::platform
