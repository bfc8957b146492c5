/*
 * Small Windows helpers the platform code shares: text between UTF-8 and UTF-16, system error
 * codes turned into text and thrown, handle ownership, an owner-only security descriptor, folded
 * paths and time conversion.
 */
#include "platform/win/WinSupport.h"

#include <sddl.h>

#include "platform/SystemError.h"

namespace ov8::platform::win_support {

std::wstring Widen(std::string_view aText) {
  if (aText.empty()) return {};
  const int size = static_cast<int>(aText.size());
  // Two passes: the first only counts the UTF-16 units, the second fills the string; a count of 0
  // on failure gives an empty string.
  int needed = ::MultiByteToWideChar(CP_UTF8, 0, aText.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, aText.data(), size, wide.data(), needed);
  return wide;
}

std::string Narrow(std::wstring_view aText) {
  if (aText.empty()) return {};
  const int size = static_cast<int>(aText.size());
  int needed = ::WideCharToMultiByte(CP_UTF8, 0, aText.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, aText.data(), size, narrow.data(), needed, nullptr, nullptr);
  return narrow;
}

std::string ErrorDescription(DWORD aCode) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, aCode, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    text = Narrow(std::wstring_view(buffer, length));
    ::LocalFree(buffer);
  }
  // System messages end in a line break, trimmed here along with spaces.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  // A code with no message text reads as, for example, "error 1234".
  if (text.empty()) text = "error " + std::to_string(aCode);
  return text;
}

void ThrowSystemError(const std::string& aOperation, const std::string& aPath, DWORD aCode) {
  const std::string reason = ErrorDescription(aCode);
  throw ESystemError(aOperation, aPath.empty() ? reason : aPath + ": " + reason);
}

UniqueHandle& UniqueHandle::operator=(UniqueHandle&& aOther) noexcept {
  // Self-assignment is skipped, since it would close the handle and then take it back closed.
  if (this != &aOther) {
    if (Valid()) ::CloseHandle(zHandle);
    zHandle = aOther.Release();
  }
  return *this;
}

UniqueHandle::~UniqueHandle() {
  if (Valid()) ::CloseHandle(zHandle);
}

// The caller takes over closing the handle; this object then holds null and closes nothing.
HANDLE UniqueHandle::Release() {
  HANDLE handle = zHandle;
  zHandle = nullptr;
  return handle;
}

OwnerOnlySecurity::OwnerOnlySecurity(const std::string& aLabel, bool aNameOwner) {
  zAttributes.nLength = sizeof zAttributes;
  zAttributes.bInheritHandle = FALSE;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    ThrowSystemError(aLabel, "", ::GetLastError());
  }
  UniqueHandle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // The first GetTokenInformation only reports the size of the TOKEN_USER record, whose sid points
  // into this buffer.
  std::string buffer(size, '\0');
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    ThrowSystemError(aLabel, "", ::GetLastError());
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* sid = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &sid))
    ThrowSystemError(aLabel, "", ::GetLastError());
  // A protected list (P, so nothing is inherited) giving full access to SYSTEM, the built-in
  // administrators and the current user only.
  std::wstring sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + std::wstring(sid) + L")";
  // With aNameOwner the current user is also written in as owner.
  if (aNameOwner) sddl = L"O:" + std::wstring(sid) + sddl;
  ::LocalFree(sid);
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl.c_str(), SDDL_REVISION_1, &zAttributes.lpSecurityDescriptor, nullptr)) {
    ThrowSystemError(aLabel, "", ::GetLastError());
  }
}

// zAttributes points at the descriptor freed here, so the attributes are valid only while this
// object lives.
OwnerOnlySecurity::~OwnerOnlySecurity() { ::LocalFree(zAttributes.lpSecurityDescriptor); }

std::string FoldedPath(const std::string& aPath) {
  std::string folded = aPath;
  for (char& c : folded) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (folded.size() > 1 && folded.back() == '\\') folded.pop_back();
  // Only ASCII letters are lowered: C:/Data/ becomes c:\data, while a lone backslash is kept.
  return folded;
}

bool ProcessIsElevated() {
  HANDLE token = nullptr;
  // Any failure to read the token counts as not elevated.
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  UniqueHandle owned(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)) {
    return false;
  }
  return elevation.TokenIsElevated != 0;
}

namespace {
// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifference = 116444736000000000LL;
}  // namespace

std::int64_t FileTimeToUnixMs(const FILETIME& aTime) {
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(aTime.dwHighDateTime) << 32) | aTime.dwLowDateTime);
  // For example, ticks equal to the epoch difference plus 10000 give 1 ms; the division truncates
  // toward zero for times before 1970.
  return (ticks - kEpochDifference) / 10000;
}

FILETIME UnixMsToFileTime(std::int64_t aUnixMs) {
  const auto ticks = static_cast<std::uint64_t>(aUnixMs * 10000 + kEpochDifference);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

}  // namespace ov8::platform::win_support
