/*
 * Holds the process's default Env in one atomic pointer, which ScopedDefaultEnv swaps in and
 * restores; Default falls back to SystemEnv while it is null.
 */
#include "platform/Env.h"

#include <atomic>

namespace ov8::platform {
namespace {

std::atomic<Env*> gDefault{nullptr};

}  // namespace

Env& Env::Default() {
  if (Env* set = gDefault.load(std::memory_order_acquire)) return *set;
  return SystemEnv();
}

// Exchange returns the prior default, so nested scopes restore in reverse order.
ScopedDefaultEnv::ScopedDefaultEnv(Env& aEnv)
    : zPrevious(gDefault.exchange(&aEnv, std::memory_order_acq_rel)) {}

ScopedDefaultEnv::~ScopedDefaultEnv() { gDefault.store(zPrevious, std::memory_order_release); }

}  // namespace ov8::platform
