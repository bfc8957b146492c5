#include "platform/PerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ov8::platform {
namespace {

std::atomic<int> gAlive{0};

struct TCounted {
  TCounted() { gAlive.fetch_add(1); }
  ~TCounted() { gAlive.fetch_sub(1); }
  int Value = 0;
};

struct TOtherUse;

// Each thread sees its own object, made on first use; a second tag of one type is a second
// object; every object is gone once its thread has ended. Many short threads, as a pool's
// churn would give, because that is where a destructor on freed storage showed.
TEST(PerThreadTest, OneObjectPerThreadAndTagDestroyedWhenItsThreadEnds) {
  constexpr int kThreads = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      PerThread<TCounted>().Value = t;
      PerThread<TCounted, TOtherUse>().Value = -t - 1;
      if (PerThread<TCounted>().Value != t) wrong.fetch_add(1);
      if (&PerThread<TCounted>() == &PerThread<TCounted, TOtherUse>()) wrong.fetch_add(1);
    });
    // Join in small batches so the alive count stays bounded.
    if (threads.size() == 8) {
      for (auto& thread : threads) thread.join();
      threads.clear();
    }
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(gAlive.load(), 0);
}

struct TKeptUse;

TEST(PerThreadTest, ThisThreadKeepsItsObjectBetweenCalls) {
  PerThread<int, TKeptUse>() = 42;
  EXPECT_EQ((PerThread<int, TKeptUse>()), 42);
}

}  // namespace
}  // namespace ov8::platform
