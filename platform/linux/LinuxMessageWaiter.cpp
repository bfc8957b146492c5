/*
 * Lets a thread sleep until another thread calls Wake or a timeout passes. It uses one eventfd:
 * Wake adds one to its counter, and Wait polls the eventfd and then reads it, which sets the
 * counter back to zero. NewLinuxMessageWaiter hands out instances behind the MessageWaiter
 * interface.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/MessageQueue.h"
#include "platform/linux/LinuxBackends.h"
#include "platform/linux/LinuxError.h"

namespace ov8::platform {

namespace {

// An eventfd counts the wakes; reading it resets the count, so a wake that comes before the
// wait still ends the wait.
class LinuxMessageWaiter final : public MessageWaiter {
 public:
  LinuxMessageWaiter() : zFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (zFd < 0) ThrowSystemError("eventfd", "", errno);
  }
  ~LinuxMessageWaiter() override { close(zFd); }
  LinuxMessageWaiter(const LinuxMessageWaiter&) = delete;
  LinuxMessageWaiter& operator=(const LinuxMessageWaiter&) = delete;

  void Wait(std::chrono::milliseconds aTimeout) override {
    pollfd fd{zFd, POLLIN, 0};
    // Clamped to between 0 and 24 hours (86,400,000 ms) so that it fits poll's int; a negative
    // timeout polls without waiting instead of blocking forever.
    const auto ms = static_cast<int>(
        std::clamp<std::int64_t>(aTimeout.count(), 0, std::int64_t{24} * 3600 * 1000));
    int ready;
    // A signal restarts poll with the full timeout, not with what was left of it.
    do {
      ready = poll(&fd, 1, ms);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0) {
      std::uint64_t count;
      [[maybe_unused]] const ssize_t got = read(zFd, &count, sizeof count);
    }
  }

  void Wake() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t put = write(zFd, &one, sizeof one);
  }

 private:
  int zFd;
};

}  // namespace

std::unique_ptr<MessageWaiter> NewLinuxMessageWaiter() {
  return std::make_unique<LinuxMessageWaiter>();
}

}  // namespace ov8::platform
