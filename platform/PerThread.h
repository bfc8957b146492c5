#pragma once

#include <cstdint>

namespace ov8::platform {

#ifdef _WIN32
namespace detail {
// A fiber-local slot whose callback deletes the thread's object when the thread ends.
std::uint32_t NewThreadSlot(void (*aDelete)(void*));
void* ThreadSlotValue(std::uint32_t aSlot);
void SetThreadSlotValue(std::uint32_t aSlot, void* aValue);
}  // namespace detail
#endif

// This thread's own T, made on first use and destroyed when the thread ends; Tag tells apart
// two uses of one type. Use it instead of a thread_local with a destructor: mingw-w64's GCC
// runs those after the thread's storage is gone, so on Windows the object lives in a
// fiber-local slot instead.
template <class T, class Tag = T>
T& PerThread() {
#ifdef _WIN32
  static const std::uint32_t slot =
      detail::NewThreadSlot([](void* aValue) { delete static_cast<T*>(aValue); });
  if (void* value = detail::ThreadSlotValue(slot)) return *static_cast<T*>(value);
  T* made = new T();
  detail::SetThreadSlotValue(slot, made);
  return *made;
#else
  thread_local T value;
  return value;
#endif
}

}  // namespace ov8::platform
