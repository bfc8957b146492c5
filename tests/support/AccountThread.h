#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ov8::testing {

// The account that tests give folders to, to model the service's account (Linux only).
inline constexpr uid_t kOtherAccount = 65534;

// A thread of the test that acts as another account: the raw system calls change the
// credentials of the calling thread alone (glibc's wrappers would change every thread's).
// Needs root. aWork runs until it returns; it should end soon after the stop flag is set.
// Destruction sets the flag and joins.
class AccountThread final {
 public:
  using Work = std::function<void(const std::atomic<bool>& aStop)>;
  AccountThread(uid_t aAccount, Work aWork);
  ~AccountThread();
  AccountThread(const AccountThread&) = delete;
  AccountThread& operator=(const AccountThread&) = delete;

  // Sets the stop flag and waits for aWork to end. False when the thread could not take on
  // the account (aWork then never ran).
  bool StopAndJoin();

 private:
  std::atomic<bool> zStop{false};
  std::atomic<bool> zSwitched{false};
  std::thread zThread;
};

// Runs aWork as aAccount on a thread of its own and waits for it. False when the thread
// could not take on the account.
bool RunAsAccount(uid_t aAccount, const std::function<void()>& aWork);

// What another account does to the entries of a folder it owns while we write there: swaps,
// in a bounded loop, each pair of entries (rename with RENAME_EXCHANGE, so that one of them
// is always a link and the other a file or folder). Runs as aAccount until stopped.
class LinkSwapper final {
 public:
  LinkSwapper(uid_t aAccount, std::vector<std::pair<std::string, std::string>> aPairs);
  // Stops and returns how many swaps succeeded.
  long Stop();

 private:
  std::atomic<long> zSwaps{0};
  AccountThread zThread;
};

}  // namespace ov8::testing
