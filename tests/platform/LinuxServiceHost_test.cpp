#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Env.h"
#include "platform/ServiceHost.h"
#include "platform/testing/TempDir.h"
#include "tests/support/ScopedEnvironment.h"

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

// A datagram socket plays the service manager's notification socket.
TEST(LinuxServiceHostTest, NotificationsReachTheServiceManagerOnlyInsideAService) {
  ov8::platform::TempDir folder;
  const std::string path = folder.Path() + "/notify";
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(0, ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  auto received = [fd] {
    std::vector<std::string> messages;
    char buffer[512];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;)
      messages.emplace_back(buffer, static_cast<std::size_t>(n));
    return messages;
  };
  ServiceHost& host = Env::Default().GetServiceHost();

  ::unsetenv("NOTIFY_SOCKET");  // not started by the service manager
  EXPECT_NO_THROW(host.NotifyReady());
  EXPECT_NO_THROW(host.NotifyStatus("outside"));
  EXPECT_NO_THROW(host.NotifyStopping());
  EXPECT_TRUE(received().empty());

  {
    ov8::testing::ScopedEnvironment socket("NOTIFY_SOCKET", path);
    host.NotifyReady();
    host.NotifyStatus("line one\nline two");
    host.NotifyStopping();
  }
  EXPECT_EQ((std::vector<std::string>{"READY=1", "STATUS=line one line two", "STOPPING=1"}),
            received());
  ::close(fd);
}

}  // namespace
}  // namespace ov8::platform
