/*
 * Takes cross-process exclusive locks by locking one byte of a lock file that lives in a
 * per-machine lock folder rather than beside the locked path. LockFolder builds and checks that
 * folder once, through PrepareLockFolder and IsTrustedFolder, trying the common data folder first
 * and the user's local data folder next. LockFileName turns the locked path into a case-folded,
 * hashed file name. WinLockFileExclusive opens the lock file, refuses links and folders, retries a
 * non-blocking LockFileEx with growing pauses until the wait runs out, and wraps the handle in a
 * WinFileLock.
 */
#include "platform/win/WinFileLock.h"

#include <aclapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <thread>

#include "platform/Error.h"
#include "platform/PathText.h"
#include "platform/win/WinSupport.h"

namespace ov8::platform {
namespace {

using win_support::OwnerOnlySecurity;
using win_support::ThrowSystemError;
using win_support::UniqueHandle;
using win_support::Widen;

constexpr const char* kLockLabel = "Unable to lock";
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The shell allocates the path with the COM allocator, so it is freed whether or not the call
// succeeded; an empty result means the folder is unknown.
std::wstring KnownFolder(REFKNOWNFOLDERID aId) {
  PWSTR path = nullptr;
  std::wstring result;
  if (SUCCEEDED(::SHGetKnownFolderPath(aId, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr)
    result = path;
  ::CoTaskMemFree(path);
  return result;
}

// The token's own account, as a TOKEN_USER in aBuffer; false when it cannot be read.
bool ReadCurrentUser(std::string& aBuffer) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  UniqueHandle owned(token);
  // The first query only reports the size needed; a size of zero means the query failed outright,
  // and the second query fills the buffer.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  aBuffer.assign(size, '\0');
  return size != 0 && ::GetTokenInformation(token, TokenUser, aBuffer.data(), size, &size);
}

// The folder is a real folder (no reparse point) of the system, the administrators or us.
bool IsTrustedFolder(const std::wstring& aFolder) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a junction or link itself, so the attributes read next show
  // the reparse point instead of the target's.
  UniqueHandle folder(::CreateFileW(
      aFolder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION facts{};
  if (!folder.Valid() || !::GetFileInformationByHandle(folder.Get(), &facts) ||
      (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(folder.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  std::string buffer;
  // The owner SID points into descriptor, so it is compared before the LocalFree below.
  const bool mine = ReadCurrentUser(buffer) &&
                    ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  const bool trusted = mine || ::IsWellKnownSid(owner, WinLocalSystemSid) ||
                       ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
  ::LocalFree(descriptor);
  return trusted;
}

// "<aBase>\OV8_ZTWLAPIservice\Locks", made private when missing; empty when it cannot be used.
std::wstring PrepareLockFolder(const std::wstring& aBase) {
  if (aBase.empty()) return {};
  const std::wstring product = aBase + L"\\OV8_ZTWLAPIservice";
  // The parent folder is made with default security and its failure is ignored. Only the Locks
  // folder gets the owner-only list, and an existing Locks folder keeps whatever list it has,
  // which is why its owner is checked next.
  const std::wstring locks = product + L"\\Locks";
  ::CreateDirectoryW(product.c_str(), nullptr);
  OwnerOnlySecurity closed(kLockLabel);
  if (!::CreateDirectoryW(locks.c_str(), closed.Get()) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return {};
  if (!IsTrustedFolder(locks)) return {};
  // A folder of the system's that this process may not enter is not ours to use.
  const std::wstring probe = locks + L"\\.probe";
  // Opening or creating a file shows that this process can use the folder; a failure makes
  // LockFolder fall back to the next base. The probe file stays in place.
  UniqueHandle file(::CreateFileW(probe.c_str(), GENERIC_READ, kShareAll, closed.Get(), OPEN_ALWAYS,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return file.Valid() ? locks : std::wstring();
}

const std::wstring& LockFolder() {
  // Prepared once per process on first use; the initialisation of the static is thread-safe, and
  // its result, even when empty, is kept for every later call.
  static const std::wstring folder = [] {
    std::wstring common = PrepareLockFolder(KnownFolder(FOLDERID_ProgramData));
    return common.empty() ? PrepareLockFolder(KnownFolder(FOLDERID_LocalAppData)) : common;
  }();
  return folder;
}

std::wstring LockFileName(const std::string& aPath) {
  std::error_code error;
  // A relative path is made absolute against the current folder, so the same file reached through
  // different relative paths shares one lock; when that fails, the path is used as given.
  std::filesystem::path full = std::filesystem::absolute(std::filesystem::u8path(aPath), error);
  std::wstring path = (error ? std::filesystem::u8path(aPath) : full).lexically_normal().wstring();
  // Lower-casing makes paths that differ only in case share one lock file.
  std::transform(path.begin(), path.end(), path.begin(), ::towlower);  // names ignore case
  std::uint64_t hash = 14695981039346656037ull;                        // FNV-1a
  for (wchar_t c : path) hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
  wchar_t hex[17];
  std::swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(hash));
  // For "C:/Data/a.db" the name is "a.db." followed by 16 lowercase hex digits of the hash and
  // ".lock"; the base name is cut to 64 bytes, and the hash tells apart paths with the same base
  // name.
  return Widen(LastComponent(aPath).substr(0, 64)) + L"." + hex + L".lock";
}

class WinFileLock final : public FileLock {
 public:
  explicit WinFileLock(UniqueHandle aFile) : zFile(std::move(aFile)) {}
  // Closing the handle releases the byte-range lock.

 private:
  UniqueHandle zFile;
};

}  // namespace

std::unique_ptr<FileLock> WinLockFileExclusive(const std::string& aPath,
                                               std::chrono::milliseconds aWait) {
  const std::wstring& folder = LockFolder();
  if (folder.empty()) ThrowSystemError(kLockLabel, aPath, ERROR_ACCESS_DENIED);
  OwnerOnlySecurity closed(kLockLabel);
  const std::wstring name = folder + L"\\" + LockFileName(aPath);
  // A link planted at the lock's name is opened as itself, never followed, and refused.
  UniqueHandle file(::CreateFileW(name.c_str(), GENERIC_READ, kShareAll, closed.Get(), OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) ThrowSystemError(kLockLabel, aPath, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION facts{};
  if (!::GetFileInformationByHandle(file.Get(), &facts))
    ThrowSystemError(kLockLabel, aPath, ::GetLastError());
  if ((facts.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    ThrowSystemError(kLockLabel, aPath, ERROR_CANT_ACCESS_FILE);
  // A negative wait counts as zero: one try, then nullptr if the lock is held.
  const auto deadline = std::chrono::steady_clock::now() + std::max(aWait, aWait.zero());
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    // A zeroed OVERLAPPED puts the locked range at offset 0; one byte is enough, since every taker
    // locks that same byte.
    OVERLAPPED whole{};
    if (::LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &whole))
      return std::make_unique<WinFileLock>(std::move(file));
    const DWORD code = ::GetLastError();
    // Only a lock held elsewhere is retried; any other failure throws.
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING)
      ThrowSystemError(kLockLabel, aPath, code);
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return nullptr;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, left));
    // Pauses double from 1 ms up to 20 ms and never run past the deadline: a 50 ms wait sleeps
    // about 1, 2, 4, 8 and 16 ms, then the 19 ms that are left.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

// The old lock file sat beside the locked file, not in the lock folder. Returns false when it is
// missing, is a link or a folder, or cannot be deleted.
bool WinRemoveOldLockFile(const std::string& aPath) {
  const std::wstring name = Widen(aPath + ".lock");
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    return false;
  return ::DeleteFileW(name.c_str()) != 0;
}

}  // namespace ov8::platform
