#include "platform/win/WinSharedBlocks.h"

#include "platform/win/WinSupport.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>

#include "platform/SystemError.h"

namespace ov8::platform {
namespace {

using win_support::ErrorDescription;
using win_support::Narrow;
using win_support::ThrowWinError;
using win_support::UniqueHandle;
using win_support::Widen;

constexpr const char* kMapLabel = "MapViewOfFile";
constexpr DWORD kTerminateWaitMs = 5000;

// The creator's process id lives in a second, small mapping beside the block; both vanish
// with the creator's handles, so a killed engine leaves no stale block behind.
std::wstring HolderName(const std::string& aName) { return Widen(aName + ".instance"); }

bool IsAbsent(DWORD aCode) { return aCode == ERROR_FILE_NOT_FOUND || aCode == ERROR_INVALID_NAME; }

// Opens a mapping by its plain name, else (a service's) in the global namespace. A null
// handle and aCode ERROR_FILE_NOT_FOUND when neither exists.
HANDLE OpenMapping(DWORD aAccess, const std::wstring& aName, DWORD& aCode) {
  HANDLE handle = ::OpenFileMappingW(aAccess, FALSE, aName.c_str());
  if (handle != nullptr) return handle;
  aCode = ::GetLastError();
  if (!IsAbsent(aCode)) return nullptr;
  handle = ::OpenFileMappingW(aAccess, FALSE, (L"Global\\" + aName).c_str());
  if (handle != nullptr) return handle;
  DWORD global = ::GetLastError();
  // The global namespace may be closed to us; then the local answer stands.
  if (!IsAbsent(global) && global != ERROR_ACCESS_DENIED) aCode = global;
  return nullptr;
}

// Maps the whole block for one access and unmaps it on every way out.
class View final {
 public:
  View(HANDLE aMapping, DWORD aAccess)
      : zBytes(static_cast<std::uint8_t*>(::MapViewOfFile(aMapping, aAccess, 0, 0, kSharedBlockSize))) {
    if (zBytes == nullptr) ThrowWinError(kMapLabel, ::GetLastError());
  }
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  ~View() { ::UnmapViewOfFile(zBytes); }
  std::uint8_t* Bytes() const { return zBytes; }

 private:
  std::uint8_t* zBytes;
};

std::optional<std::uint32_t> ReadHolder(const std::string& aName) {
  DWORD code = 0;
  UniqueHandle holder(OpenMapping(FILE_MAP_READ, HolderName(aName), code));
  if (!holder.Valid()) return std::nullopt;
  void* view = ::MapViewOfFile(holder.Get(), FILE_MAP_READ, 0, 0, sizeof(std::uint32_t));
  if (view == nullptr) return std::nullopt;
  std::uint32_t pid = 0;
  std::memcpy(&pid, view, sizeof pid);
  ::UnmapViewOfFile(view);
  if (pid == 0) return std::nullopt;
  return pid;
}

std::string AccountName(PSID aSid, std::uint32_t& aId) {
  aId = 0;
  if (aSid == nullptr) return "";
  if (::IsValidSid(aSid) && *::GetSidSubAuthorityCount(aSid) > 0) {
    aId = *::GetSidSubAuthority(aSid, *::GetSidSubAuthorityCount(aSid) - 1);
  }
  wchar_t name[512];
  wchar_t domain[512];
  DWORD nameSize = 512;
  DWORD domainSize = 512;
  SID_NAME_USE kind;
  if (::LookupAccountSidW(nullptr, aSid, name, &nameSize, domain, &domainSize, &kind)) {
    return Narrow(name);
  }
  wchar_t* text = nullptr;
  std::string result;
  if (::ConvertSidToStringSidW(aSid, &text)) {
    result = Narrow(text);
    ::LocalFree(text);
  }
  return result;
}

class WinSharedBlock final : public SharedBlock {
 public:
  WinSharedBlock(std::string aName, UniqueHandle aMapping, UniqueHandle aHolder,
                 UniqueHandle aBackingFile)
      : zName(std::move(aName)),
        zMapping(std::move(aMapping)),
        zHolder(std::move(aHolder)),
        zBackingFile(std::move(aBackingFile)) {}

  void Read(std::size_t aOffset, std::span<std::uint8_t> aOut) const override {
    CheckRange(aOffset, aOut.size());
    View view(zMapping.Get(), FILE_MAP_READ);
    std::memcpy(aOut.data(), view.Bytes() + aOffset, aOut.size());
  }

  void Write(std::size_t aOffset, std::span<const std::uint8_t> aIn) override {
    CheckRange(aOffset, aIn.size());
    View view(zMapping.Get(), FILE_MAP_WRITE);
    std::memcpy(view.Bytes() + aOffset, aIn.data(), aIn.size());
  }

  std::optional<std::uint32_t> LockHolder() const override {
    if (zHolder.Valid()) return static_cast<std::uint32_t>(::GetCurrentProcessId());
    return ReadHolder(zName);
  }

  void TerminateHolder(std::uint32_t aProcessId) override {
    auto holder = LockHolder();
    if (!holder || *holder != aProcessId) throw NotTheLockHolder(aProcessId);
    UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, aProcessId));
    if (!process.Valid()) ThrowWinError(kBlockKillLabel, ::GetLastError());
    if (!::TerminateProcess(process.Get(), 0)) ThrowWinError(kBlockKillLabel, ::GetLastError());
    // Its handles, and so the block, are gone once it has ended.
    ::WaitForSingleObject(process.Get(), kTerminateWaitMs);
  }

  SharedBlockSecurity Security() const override {
    PSID owner = nullptr;
    PSID group = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD result = ::GetSecurityInfo(zMapping.Get(), SE_KERNEL_OBJECT,
                                     OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                                     &owner, &group, nullptr, nullptr, &descriptor);
    if (result != ERROR_SUCCESS) ThrowWinError(kBlockSecurityLabel, result);
    SharedBlockSecurity security;
    security.OwnerName = AccountName(owner, security.OwnerId);
    security.GroupName = AccountName(group, security.GroupId);
    ::LocalFree(descriptor);
    return security;
  }

 private:
  static void CheckRange(std::size_t aOffset, std::size_t aSize) {
    if (aOffset > kSharedBlockSize || aSize > kSharedBlockSize - aOffset) {
      throw EOV8Error("shared block access out of range: offset " + std::to_string(aOffset) +
                      ", " + std::to_string(aSize) + " bytes");
    }
  }

  std::string zName;
  UniqueHandle zMapping;
  UniqueHandle zHolder;       // only in the creator
  UniqueHandle zBackingFile;  // deleted when closed
};

}  // namespace

std::unique_ptr<SharedBlock> WinSharedBlocks::Open(const std::string& aName) {
  DWORD code = 0;
  UniqueHandle mapping(OpenMapping(FILE_MAP_READ | FILE_MAP_WRITE, Widen(aName), code));
  if (!mapping.Valid()) {
    if (IsAbsent(code)) return nullptr;
    ThrowWinError(kBlockOpenLabel, code);
  }
  // Kept alive only by another opener after its creator has gone: no instance runs.
  if (!ReadHolder(aName)) return nullptr;
  return std::make_unique<WinSharedBlock>(aName, std::move(mapping), UniqueHandle(), UniqueHandle());
}

std::unique_ptr<SharedBlock> WinSharedBlocks::Create(const std::string& aName,
                                                     const std::string& aBackingFile) {
  win_support::OwnerOnlySecurity security(kBlockCreateLabel);
  UniqueHandle file;
  if (!aBackingFile.empty()) {
    // Removed with the block: deleted when its last handle closes.
    file = UniqueHandle(::CreateFileW(Widen(aBackingFile).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      security.Get(), CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                      nullptr));
    if (!file.Valid()) ThrowWinError(kBlockFileLabel, ::GetLastError());
  }
  UniqueHandle mapping(::CreateFileMappingW(file.Valid() ? file.Get() : INVALID_HANDLE_VALUE,
                                            security.Get(), PAGE_READWRITE, 0,
                                            static_cast<DWORD>(kSharedBlockSize),
                                            Widen(aName).c_str()));
  if (!mapping.Valid()) ThrowWinError(kBlockCreateLabel, ::GetLastError());
  if (::GetLastError() == ERROR_ALREADY_EXISTS)
    ThrowWinError(kBlockCreateLabel, ERROR_ALREADY_EXISTS);
  UniqueHandle holder(::CreateFileMappingW(INVALID_HANDLE_VALUE, security.Get(), PAGE_READWRITE, 0,
                                           sizeof(std::uint32_t), HolderName(aName).c_str()));
  if (!holder.Valid()) ThrowWinError(kBlockCreateLabel, ::GetLastError());
  void* view = ::MapViewOfFile(holder.Get(), FILE_MAP_WRITE, 0, 0, sizeof(std::uint32_t));
  if (view == nullptr) ThrowWinError(kMapLabel, ::GetLastError());
  const std::uint32_t pid = ::GetCurrentProcessId();
  std::memcpy(view, &pid, sizeof pid);
  ::UnmapViewOfFile(view);
  return std::make_unique<WinSharedBlock>(aName, std::move(mapping), std::move(holder),
                                          std::move(file));
}

}  // namespace ov8::platform
