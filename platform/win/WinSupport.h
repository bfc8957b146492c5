#pragma once

#include <windows.h>
// <windows.h> renames these to their ...W forms; our own methods of the same names must
// stay as they are. The Win32 calls are made by their W names.
#undef ReplaceFile

#include <string>
#include <string_view>

namespace ov8::platform::win_support {

// UTF-8 to UTF-16 and back, for the wide Win32 calls. Invalid sequences become U+FFFD.
std::wstring Widen(std::string_view aText);
std::string Narrow(std::wstring_view aText);

// The system's description of an error code, without its trailing line end.
std::string ErrorDescription(DWORD aCode);
// Raises ESystemError for a failed Win32 call, the backend's one way to raise one: labelled
// aOperation, described "<path>: <reason>" (the reason alone when aPath is empty), the reason
// being ErrorDescription(aCode). The Linux backend's ThrowSystemError has the same shape.
[[noreturn]] void ThrowSystemError(const std::string& aOperation, const std::string& aPath,
                                   DWORD aCode);

// Owns a kernel handle and closes it. Both null and INVALID_HANDLE_VALUE mean none.
class UniqueHandle final {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE aHandle) : zHandle(aHandle) {}
  UniqueHandle(UniqueHandle&& aOther) noexcept : zHandle(aOther.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& aOther) noexcept;
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle();

  HANDLE Get() const { return zHandle; }
  bool Valid() const { return zHandle != nullptr && zHandle != INVALID_HANDLE_VALUE; }
  HANDLE Release();

 private:
  HANDLE zHandle = nullptr;
};

// Security attributes that admit the account running this process, the system account and
// administrators, nobody else; handles made with them are not inherited. With aNameOwner the
// account is named the owner too (left out, the system picks one: the administrators for an
// elevated process, a group under wine), so that openers can check who made the object.
// Raises ESystemError with aLabel when they cannot be built.
class OwnerOnlySecurity final {
 public:
  explicit OwnerOnlySecurity(const std::string& aLabel, bool aNameOwner = false);
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
  ~OwnerOnlySecurity();

  SECURITY_ATTRIBUTES* Get() { return &zAttributes; }

 private:
  SECURITY_ATTRIBUTES zAttributes{};
};

// "\" separators, lower case, no trailing separator: for comparing folder names (Windows
// compares them without regard to case).
std::string FoldedPath(const std::string& aPath);

// Whether this process runs with an administrator's full rights (elevated under UAC, or as
// the system account). False when that cannot be found out.
bool ProcessIsElevated();

// Milliseconds since 1970-01-01 UTC and FILETIME (100 ns since 1601-01-01 UTC).
std::int64_t FileTimeToUnixMs(const FILETIME& aTime);
FILETIME UnixMsToFileTime(std::int64_t aUnixMs);

}  // namespace ov8::platform::win_support
