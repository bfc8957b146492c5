#include "platform/win/WinSharedBlocks.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <vector>

#include "platform/SystemError.h"
#include "platform/win/WinAccessLists.h"
#include "platform/win/WinSupport.h"

namespace ov8::platform {
namespace {

using win_support::Narrow;
using win_support::ThrowSystemError;
using win_support::UniqueHandle;
using win_support::Widen;

constexpr const char* kMapLabel = "MapViewOfFile";
constexpr DWORD kTerminateWaitMs = 5000;
constexpr const wchar_t* kGlobalPrefix = L"Global\\";

// The creator's process id lives in a second, small mapping beside the block; both vanish
// with the creator's handles, so a killed engine leaves no stale block behind.
std::wstring HolderName(const std::wstring& aFullName) { return aFullName + L".instance"; }

bool IsAbsent(DWORD aCode) { return aCode == ERROR_FILE_NOT_FOUND || aCode == ERROR_INVALID_NAME; }

// The account of the installed service of that name, when it is not the system account.
std::optional<win_access::SidBytes> ServiceAccountSid(const std::string& aName) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return std::nullopt;
  std::optional<win_access::SidBytes> sid;
  SC_HANDLE service = ::OpenServiceW(manager, Widen(aName).c_str(), SERVICE_QUERY_CONFIG);
  DWORD needed = 0;
  if (service != nullptr && !::QueryServiceConfigW(service, nullptr, 0, &needed) && needed > 0) {
    std::vector<unsigned char> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (::QueryServiceConfigW(service, config, needed, &needed) &&
        config->lpServiceStartName != nullptr) {
      sid = win_access::AccountSid(Narrow(config->lpServiceStartName));
    }
  }
  if (service != nullptr) ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return sid;
}

// Only a block that the system, administrators, this account or the service's own account
// made is believed: another account could have made one under the name to have a control
// command end a process of its choice.
void CheckOwner(HANDLE aMapping, const std::wstring& aFullName, const std::string& aName) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD result = ::GetSecurityInfo(aMapping, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                   nullptr, nullptr, nullptr, &descriptor);
  if (result != ERROR_SUCCESS) ThrowSystemError(kBlockOpenLabel, "", result);
  const win_access::SidBytes self = win_access::CurrentUserSid(kBlockOpenLabel);
  bool trusted =
      win_access::IsSystemAdministratorsOr(owner, const_cast<unsigned char*>(self.data()));
  if (!trusted && owner != nullptr) {
    auto service = ServiceAccountSid(aName);
    trusted = service && ::IsValidSid(service->data()) && ::EqualSid(owner, service->data());
  }
  std::string ownerText = win_access::SidText(owner);
  ::LocalFree(descriptor);
  if (!trusted) {
    throw ESystemError(kBlockOpenLabel,
                       Narrow(aFullName) + " was made by " +
                           (ownerText.empty() ? std::string("an unknown owner") : ownerText) +
                           ", neither this account, the service's, the system nor the "
                           "administrators; it is not used");
  }
}

// Opens a mapping by its full name and checks its owner. A null handle and aCode when it
// cannot be opened.
HANDLE OpenChecked(DWORD aAccess, const std::wstring& aFullName, const std::string& aName,
                   DWORD& aCode) {
  UniqueHandle handle(::OpenFileMappingW(aAccess | READ_CONTROL, FALSE, aFullName.c_str()));
  if (!handle.Valid()) {
    aCode = ::GetLastError();
    return nullptr;
  }
  CheckOwner(handle.Get(), aFullName, aName);
  return handle.Release();
}

// Removed with the block: deleted when its last handle closes. A link at the name is opened
// as itself and refused (and so removed), never followed to a file of someone else's choice.
UniqueHandle CreateBackingFile(const std::string& aPath, SECURITY_ATTRIBUTES* aSecurity) {
  UniqueHandle file(::CreateFileW(
      Widen(aPath).c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, aSecurity, CREATE_ALWAYS,
      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr));
  if (!file.Valid()) ThrowSystemError(kBlockFileLabel, "", ::GetLastError());
  BY_HANDLE_FILE_INFORMATION facts{};
  if (!::GetFileInformationByHandle(file.Get(), &facts))
    ThrowSystemError(kBlockFileLabel, "", ::GetLastError());
  if ((facts.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    throw ESystemError(kBlockFileLabel,
                       aPath + " is a link or a folder, not a file; it is not used");
  return file;
}

// Maps the whole block for one access and unmaps it on every way out.
class View final {
 public:
  View(HANDLE aMapping, DWORD aAccess)
      : zBytes(static_cast<std::uint8_t*>(
            ::MapViewOfFile(aMapping, aAccess, 0, 0, kSharedBlockSize))) {
    if (zBytes == nullptr) ThrowSystemError(kMapLabel, "", ::GetLastError());
  }
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  ~View() { ::UnmapViewOfFile(zBytes); }
  std::uint8_t* Bytes() const { return zBytes; }

 private:
  std::uint8_t* zBytes;
};

std::optional<std::uint32_t> ReadHolder(const std::wstring& aFullName, const std::string& aName) {
  DWORD code = 0;
  UniqueHandle holder(OpenChecked(FILE_MAP_READ, HolderName(aFullName), aName, code));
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
  WinSharedBlock(std::wstring aFullName, std::string aName, UniqueHandle aMapping,
                 UniqueHandle aHolder, UniqueHandle aBackingFile)
      : zFullName(std::move(aFullName)),
        zName(std::move(aName)),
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
    return ReadHolder(zFullName, zName);
  }

  void TerminateHolder(std::uint32_t aProcessId) override {
    auto holder = LockHolder();
    if (!holder || *holder != aProcessId) throw NotTheLockHolder(aProcessId);
    UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, aProcessId));
    if (!process.Valid()) ThrowSystemError(kBlockKillLabel, "", ::GetLastError());
    if (!::TerminateProcess(process.Get(), 0))
      ThrowSystemError(kBlockKillLabel, "", ::GetLastError());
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
    if (result != ERROR_SUCCESS) ThrowSystemError(kBlockSecurityLabel, "", result);
    SharedBlockSecurity security;
    security.OwnerName = AccountName(owner, security.OwnerId);
    security.GroupName = AccountName(group, security.GroupId);
    ::LocalFree(descriptor);
    return security;
  }

 private:
  static void CheckRange(std::size_t aOffset, std::size_t aSize) {
    if (aOffset > kSharedBlockSize || aSize > kSharedBlockSize - aOffset) {
      throw EOV8Error("shared block access out of range: offset " + std::to_string(aOffset) + ", " +
                      std::to_string(aSize) + " bytes");
    }
  }

  std::wstring zFullName;  // with its namespace
  std::string zName;
  UniqueHandle zMapping;
  UniqueHandle zHolder;       // only in the creator
  UniqueHandle zBackingFile;  // deleted when closed
};

}  // namespace

WinSharedBlocks::WinSharedBlocks() : WinSharedBlocks(win_support::ProcessIsElevated()) {}

WinSharedBlocks::WinSharedBlocks(bool aElevated) : zElevated(aElevated) {}

std::unique_ptr<SharedBlock> WinSharedBlocks::Open(const std::string& aName) {
  // A service's block is global. The session's own namespace is open to every process of
  // the session, the same account's unelevated ones among them: an elevated process never
  // looks there.
  std::vector<std::wstring> names{kGlobalPrefix + Widen(aName)};
  if (!zElevated) names.push_back(Widen(aName));
  DWORD failure = 0;
  for (const std::wstring& fullName : names) {
    DWORD code = 0;
    UniqueHandle mapping(OpenChecked(FILE_MAP_READ | FILE_MAP_WRITE, fullName, aName, code));
    if (!mapping.Valid()) {
      if (!IsAbsent(code) && failure == 0) failure = code;
      continue;
    }
    // Kept alive only by another opener after its creator has gone: no instance there.
    if (!ReadHolder(fullName, aName)) continue;
    return std::make_unique<WinSharedBlock>(fullName, aName, std::move(mapping), UniqueHandle(),
                                            UniqueHandle());
  }
  if (failure != 0) ThrowSystemError(kBlockOpenLabel, "", failure);
  return nullptr;
}

std::unique_ptr<SharedBlock> WinSharedBlocks::Create(const std::string& aName,
                                                     const std::string& aBackingFile) {
  win_support::OwnerOnlySecurity security(kBlockCreateLabel, true);
  UniqueHandle file;
  if (!aBackingFile.empty()) file = CreateBackingFile(aBackingFile, security.Get());
  const std::wstring fullName = (zElevated ? kGlobalPrefix : L"") + Widen(aName);
  UniqueHandle mapping(::CreateFileMappingW(
      file.Valid() ? file.Get() : INVALID_HANDLE_VALUE, security.Get(), PAGE_READWRITE, 0,
      static_cast<DWORD>(kSharedBlockSize), fullName.c_str()));
  if (!mapping.Valid()) ThrowSystemError(kBlockCreateLabel, "", ::GetLastError());
  if (::GetLastError() == ERROR_ALREADY_EXISTS)
    ThrowSystemError(kBlockCreateLabel, "", ERROR_ALREADY_EXISTS);
  UniqueHandle holder(::CreateFileMappingW(INVALID_HANDLE_VALUE, security.Get(), PAGE_READWRITE, 0,
                                           sizeof(std::uint32_t), HolderName(fullName).c_str()));
  if (!holder.Valid()) ThrowSystemError(kBlockCreateLabel, "", ::GetLastError());
  // One made by another beforehand would let its maker rewrite the process id.
  if (::GetLastError() == ERROR_ALREADY_EXISTS)
    ThrowSystemError(kBlockCreateLabel, "", ERROR_ALREADY_EXISTS);
  void* view = ::MapViewOfFile(holder.Get(), FILE_MAP_WRITE, 0, 0, sizeof(std::uint32_t));
  if (view == nullptr) ThrowSystemError(kMapLabel, "", ::GetLastError());
  const std::uint32_t pid = ::GetCurrentProcessId();
  std::memcpy(view, &pid, sizeof pid);
  ::UnmapViewOfFile(view);
  return std::make_unique<WinSharedBlock>(fullName, aName, std::move(mapping), std::move(holder),
                                          std::move(file));
}

}  // namespace ov8::platform
