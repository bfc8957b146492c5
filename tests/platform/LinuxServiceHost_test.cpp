#include <gtest/gtest.h>
#include <signal.h>

#include "platform/Env.h"
#include "platform/ServiceHost.h"

namespace ov8::platform {
namespace {

// The handlers stay installed for the rest of this test program; that is harmless here.
TEST(LinuxServiceHostTest, SignalsBecomeRequestsForTheRunLoop) {
  ServiceHost& host = Env::Default().GetServiceHost();
  host.InstallControlHandlers(false);
  while (host.TakeRequest()) {
  }
  EXPECT_EQ(std::nullopt, host.TakeRequest());

  ::raise(SIGUSR1);
  EXPECT_EQ(ServiceRequest::Pause, host.TakeRequest());
  EXPECT_EQ(std::nullopt, host.TakeRequest());

  // Pause then continue before the loop looks: the latest wins.
  ::raise(SIGUSR1);
  ::raise(SIGUSR2);
  EXPECT_EQ(ServiceRequest::Continue, host.TakeRequest());

  // A stop goes first, and the pause waiting behind it is still delivered.
  ::raise(SIGUSR1);
  ::raise(SIGTERM);
  EXPECT_EQ(ServiceRequest::Stop, host.TakeRequest());
  EXPECT_EQ(ServiceRequest::Pause, host.TakeRequest());
  EXPECT_EQ(std::nullopt, host.TakeRequest());
}

TEST(LinuxServiceHostTest, NotificationsOutsideAServiceDoNothing) {
  ServiceHost& host = Env::Default().GetServiceHost();
  host.NotifyReady();
  host.NotifyStatus("line one\nline two");
  host.NotifyStopping();
  SUCCEED();
}

}  // namespace
}  // namespace ov8::platform
