#include <windows.h>

#include "platform/Error.h"
#include "platform/PerThread.h"
#include "platform/win/WinSupport.h"

namespace ov8::platform::detail {

std::uint32_t NewThreadSlot(void (*aDelete)(void*)) {
  // On x64 the callback's calling convention is the plain one, so the deleter fits as it is.
  const DWORD slot = FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(aDelete));
  if (slot == FLS_OUT_OF_INDEXES) win_support::ThrowSystemError("FlsAlloc", "", ::GetLastError());
  return slot;
}

void* ThreadSlotValue(std::uint32_t aSlot) { return FlsGetValue(aSlot); }

void SetThreadSlotValue(std::uint32_t aSlot, void* aValue) {
  if (!FlsSetValue(aSlot, aValue))
    win_support::ThrowSystemError("FlsSetValue", "", ::GetLastError());
}

}  // namespace ov8::platform::detail
