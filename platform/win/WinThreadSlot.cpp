#include <windows.h>

#include "platform/Error.h"
#include "platform/PerThread.h"
#include "platform/win/WinSupport.h"

namespace ov8::platform::detail {

std::uint32_t NewThreadSlot(void (*aDelete)(void*)) {
  // On x64 the callback's calling convention is the plain one, so the deleter fits as it is.
  const DWORD slot = FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(aDelete));
  if (slot == FLS_OUT_OF_INDEXES)
    throw EOV8Error("FlsAlloc: " + win_support::ErrorDescription(::GetLastError()));
  return slot;
}

void* ThreadSlotValue(std::uint32_t aSlot) { return FlsGetValue(aSlot); }

void SetThreadSlotValue(std::uint32_t aSlot, void* aValue) {
  if (!FlsSetValue(aSlot, aValue))
    throw EOV8Error("FlsSetValue: " + win_support::ErrorDescription(::GetLastError()));
}

}  // namespace ov8::platform::detail
