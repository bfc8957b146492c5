/*
 * Lets a thread sleep until another wakes it or a timeout ends, through one auto-reset event: a
 * Wake that comes before Wait is kept until the next Wait, which then returns at once and resets
 * it.
 */
#include "platform/win/WinSupport.h"

#include "platform/Error.h"
#include "platform/win/WinBackends.h"

namespace ov8::platform {
namespace {

class WinMessageWaiter final : public MessageWaiter {
 public:
  WinMessageWaiter() : zEvent(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    if (!zEvent.Valid()) {
      win_support::ThrowSystemError("Unable to create a message queue's event", "",
                                    ::GetLastError());
    }
  }

  void Wait(std::chrono::milliseconds aTimeout) override {
    // Clamps to 0..INFINITE-1 so a very large timeout never turns into an endless wait.
    const auto ms =
        std::max<std::int64_t>(0, std::min<std::int64_t>(aTimeout.count(), INFINITE - 1));
    ::WaitForSingleObject(zEvent.Get(), static_cast<DWORD>(ms));
  }

  void Wake() override { ::SetEvent(zEvent.Get()); }

 private:
  win_support::UniqueHandle zEvent;
};

}  // namespace

std::unique_ptr<MessageWaiter> NewWinMessageWaiter() {
  return std::make_unique<WinMessageWaiter>();
}

}  // namespace ov8::platform
