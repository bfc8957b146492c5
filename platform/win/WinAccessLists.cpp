/*
 * Reads, judges and writes Windows file access lists. Identifiers travel as SidBytes copies, and
 * new lists are written as SDDL text and turned into system-allocated descriptors that
 * LocalDescriptor frees. The checks walk a list's entries with ForEachAce and count only plain
 * allowed entries as safe; InheritedFileDescriptor rebuilds what a file would inherit from a
 * folder. ProtectTree switches on the ownership privileges, then a TreeWalk gives a folder and its
 * content the administrators as owner and a DataTreeDescriptor list.
 */
#include "platform/win/WinAccessLists.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/SystemError.h"

namespace ov8::platform::win_access {
namespace {

using win_support::Narrow;
using win_support::ThrowSystemError;
using win_support::UniqueHandle;
using win_support::Widen;

// Sharing everything keeps Protect's own open from locking out other users of the file while its
// list changes.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Read, write, run and delete, but not change the list or the owner.
constexpr DWORD kModify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kAdministrators = "S-1-5-32-544";
constexpr const char* kCreatorOwner = "S-1-3-0";
constexpr const char* kCreatorGroup = "S-1-3-1";

// Everyone, local and console logons, network, interactive, service and anonymous logons,
// authenticated users, remote interactive logons, this organisation, users, guests, power
// users, remote desktop users, application packages.
constexpr std::array<const char*, 15> kBroadGroups{
    "S-1-1-0",      "S-1-2-0",      "S-1-2-1",      "S-1-5-2",      "S-1-5-4",
    "S-1-5-6",      "S-1-5-7",      "S-1-5-11",     "S-1-5-14",     "S-1-5-15",
    "S-1-5-32-545", "S-1-5-32-546", "S-1-5-32-547", "S-1-5-32-555", "S-1-15-2-1"};

bool IsBroadGroup(const std::string& aSid) {
  return std::find(kBroadGroups.begin(), kBroadGroups.end(), aSid) != kBroadGroups.end();
}

SidBytes CopySid(PSID aSid) {
  const auto* bytes = static_cast<const unsigned char*>(aSid);
  return SidBytes(bytes, bytes + ::GetLengthSid(aSid));
}

// Empty when the text does not parse; the buffer the system allocates is freed once its bytes are
// copied.
SidBytes SidFromText(const char* aText) {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(Widen(aText).c_str(), &sid)) return {};
  SidBytes bytes = CopySid(sid);
  ::LocalFree(sid);
  return bytes;
}

LocalDescriptor FromSddl(const std::string& aSddl, const std::string& aLabel) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(Widen(aSddl).c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    ThrowSystemError(aLabel, "", ::GetLastError());
  }
  return LocalDescriptor(descriptor);
}

// Sixteen characters hold "0x", the eight hex digits of a 32-bit DWORD and the terminator; 255
// gives "0xff".
std::string Hex(DWORD aValue) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(aValue));
  return text;
}

// Allowed and refused entries; other kinds (object and callback entries) are not written by
// this program and are treated as admitting anybody.
bool IsAllowed(const ACE_HEADER* aAce) { return aAce->AceType == ACCESS_ALLOWED_ACE_TYPE; }
bool IsDenied(const ACE_HEADER* aAce) { return aAce->AceType == ACCESS_DENIED_ACE_TYPE; }

PSID SidOf(const ACE_HEADER* aAce) {
  // Allowed and denied entries share one layout.
  return const_cast<DWORD*>(&reinterpret_cast<const ACCESS_ALLOWED_ACE*>(aAce)->SidStart);
}
DWORD MaskOf(const ACE_HEADER* aAce) {
  return reinterpret_cast<const ACCESS_ALLOWED_ACE*>(aAce)->Mask;
}

// A null list visits nothing, and an entry that GetAce cannot fetch is skipped rather than raised.
template <typename Visit>
void ForEachAce(const ACL* aList, Visit aVisit) {
  for (DWORD i = 0; aList != nullptr && i < aList->AceCount; ++i) {
    void* ace = nullptr;
    if (::GetAce(const_cast<ACL*>(aList), i, &ace)) aVisit(static_cast<const ACE_HEADER*>(ace));
  }
}

// Owners and lists of files that others made can only be changed with these privileges,
// which administrators hold but do not switch on by default.
void EnableOwnershipPrivileges() {
  // Failures are ignored here: without the privileges the owner change in TreeWalk::Protect is
  // refused and raises there. Each privilege is adjusted alone, so one that cannot be found does
  // not stop the others.
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return;
  UniqueHandle owned(token);
  for (const wchar_t* name :
       {L"SeTakeOwnershipPrivilege", L"SeRestorePrivilege", L"SeBackupPrivilege"}) {
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (::LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid))
      ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  }
}

// Built once per ProtectTree call: the administrators' identifier and both descriptors serve every
// entry, and Changed collects the paths in the order they were done.
class TreeWalk final {
 public:
  TreeWalk(const SidBytes* aAccount, std::string aLabel)
      : Label(std::move(aLabel)),
        FolderList(DataTreeDescriptor(aAccount, true, Label)),
        FileList(DataTreeDescriptor(aAccount, false, Label)) {}

  std::string Label;
  SidBytes Administrators = SidFromText(kAdministrators);
  LocalDescriptor FolderList;
  LocalDescriptor FileList;
  std::vector<std::string> Changed;

  // The open does not follow a link (FILE_FLAG_OPEN_REPARSE_POINT) and can open folders
  // (FILE_FLAG_BACKUP_SEMANTICS). A link never counts as a folder, so it gets the file list and is
  // not descended into. PROTECTED_DACL_SECURITY_INFORMATION keeps the parent's entries from
  // flowing in, and a path joins Changed only after its owner and list are both set.
  void Protect(const std::string& aPath, bool aWithContent) {
    UniqueHandle entry(::CreateFileW(
        Widen(aPath).c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER, kShareAll, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry.Valid()) ThrowSystemError(Label, aPath, ::GetLastError());
    BY_HANDLE_FILE_INFORMATION facts{};
    if (!::GetFileInformationByHandle(entry.Get(), &facts))
      ThrowSystemError(Label, aPath, ::GetLastError());
    const bool link = (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool folder = !link && (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The owner first: a file whose list shuts the administrators out can still be taken.
    DWORD result = ::SetSecurityInfo(entry.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                     Administrators.data(), nullptr, nullptr, nullptr);
    if (result != ERROR_SUCCESS) ThrowSystemError(Label, aPath, result);
    ACL* list = folder ? FolderList.List() : FileList.List();
    result = ::SetSecurityInfo(entry.Get(), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, list, nullptr);
    if (result != ERROR_SUCCESS) ThrowSystemError(Label, aPath, result);
    Changed.push_back(aPath);
    if (folder && aWithContent) ProtectContent(aPath);
  }

  // Names are gathered and the search closed before recursing, so no search handle stays open per
  // level while entries change; "." and ".." are dropped, else the walk would revisit the folder
  // and climb to its parent.
  void ProtectContent(const std::string& aFolder) {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileExW(Widen(aFolder + "\\*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) ThrowSystemError(Label, aFolder, ::GetLastError());
    std::vector<std::string> names;
    do {
      const std::string name = Narrow(found.cFileName);
      if (name != "." && name != "..") names.push_back(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    for (const std::string& name : names) Protect(aFolder + "\\" + name, true);
  }
};

}  // namespace

// The first GetTokenInformation call only learns the size; a size of zero means it failed
// outright. The SID is copied out of the buffer before the buffer goes.
SidBytes CurrentUserSid(const std::string& aLabel) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
    ThrowSystemError(aLabel, "", ::GetLastError());
  UniqueHandle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
    ThrowSystemError(aLabel, "", ::GetLastError());
  return CopySid(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
}

// A leading ".\" is cut, so ".\svc" is looked up as "svc"; other forms pass unchanged. The first
// call only asks for sizes, and a SID size of zero means the name is unknown; the domain buffer
// gets one more character for its terminator.
std::optional<SidBytes> AccountSid(const std::string& aAccount) {
  std::string name = aAccount;
  if (name.rfind(".\\", 0) == 0) name.erase(0, 2);
  const std::wstring wide = Widen(name);
  DWORD sidSize = 0;
  DWORD domainSize = 0;
  SID_NAME_USE kind;
  ::LookupAccountNameW(nullptr, wide.c_str(), nullptr, &sidSize, nullptr, &domainSize, &kind);
  if (sidSize == 0) return std::nullopt;
  SidBytes sid(sidSize);
  std::wstring domain(domainSize + 1, L'\0');
  if (!::LookupAccountNameW(nullptr, wide.c_str(), sid.data(), &sidSize, domain.data(), &domainSize,
                            &kind)) {
    return std::nullopt;
  }
  return sid;
}

std::string SidText(PSID aSid) {
  wchar_t* text = nullptr;
  if (aSid == nullptr || !::IsValidSid(aSid) || !::ConvertSidToStringSidW(aSid, &text)) return "";
  std::string result = Narrow(text);
  ::LocalFree(text);
  return result;
}

// Matches by text against kSystem and kAdministrators and by EqualSid against aUser; an aSid that
// is not valid never matches.
bool IsSystemAdministratorsOr(PSID aSid, PSID aUser) {
  const std::string text = SidText(aSid);
  if (text.empty()) return false;
  return text == kSystem || text == kAdministrators ||
         (aUser != nullptr && ::IsValidSid(aUser) && ::EqualSid(aSid, aUser));
}

LocalDescriptor::LocalDescriptor(PSECURITY_DESCRIPTOR aDescriptor) : zDescriptor(aDescriptor) {}

LocalDescriptor::LocalDescriptor(LocalDescriptor&& aOther) noexcept
    : zDescriptor(aOther.zDescriptor) {
  aOther.zDescriptor = nullptr;
}

LocalDescriptor& LocalDescriptor::operator=(LocalDescriptor&& aOther) noexcept {
  if (this != &aOther) {
    ::LocalFree(zDescriptor);
    zDescriptor = aOther.zDescriptor;
    aOther.zDescriptor = nullptr;
  }
  return *this;
}

LocalDescriptor::~LocalDescriptor() { ::LocalFree(zDescriptor); }

// The pointer is set on every call, so it matches zDescriptor even after a move put another
// descriptor here.
SECURITY_ATTRIBUTES* LocalDescriptor::Attributes() {
  if (zDescriptor == nullptr) return nullptr;
  zAttributes.lpSecurityDescriptor = zDescriptor;
  return &zAttributes;
}

// Null without a descriptor, on a failed query, or with no list; a list that is present but null
// also comes back null, and either way it admits everybody.
ACL* LocalDescriptor::List() const {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  ACL* list = nullptr;
  if (zDescriptor == nullptr ||
      !::GetSecurityDescriptorDacl(zDescriptor, &present, &list, &defaulted) || !present) {
    return nullptr;
  }
  return list;
}

// The text is "D:P" (a protected list) and full access (FA) for SY and BA. A folder's entries
// carry OICI so files and subfolders made in it inherit them; a file's carry none. With no account
// a folder gets "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)". An account that is the system or the
// administrators adds nothing; bytes that are not a valid SID raise ERROR_INVALID_SID.
LocalDescriptor DataTreeDescriptor(const SidBytes* aAccount, bool aFolder,
                                   const std::string& aLabel) {
  const std::string inherit = aFolder ? "OICI" : "";
  std::string sddl = "D:P(A;" + inherit + ";FA;;;SY)(A;" + inherit + ";FA;;;BA)";
  if (aAccount != nullptr && !aAccount->empty()) {
    const std::string account = SidText(const_cast<unsigned char*>(aAccount->data()));
    if (account.empty()) ThrowSystemError(aLabel, "", ERROR_INVALID_SID);
    if (account != kSystem && account != kAdministrators)
      sddl += "(A;" + inherit + ";" + Hex(kModify) + ";;;" + account + ")";
  }
  return FromSddl(sddl, aLabel);
}

LocalDescriptor AccessListOf(HANDLE aObject) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(aObject, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return LocalDescriptor();
  }
  return LocalDescriptor(descriptor);
}

LocalDescriptor AccessListOf(const std::string& aPath) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(Widen(aPath).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return LocalDescriptor();
  }
  return LocalDescriptor(descriptor);
}

// Inherit-only entries are skipped because they do not apply to the object itself, and refusals
// because they only narrow access. Any other entry that is not a plain allowed one, or that allows
// someone else, gives false; a list with no entries admits nobody and gives true.
bool AdmitsOnlySystemAdministratorsAnd(const ACL* aList, PSID aUser) {
  if (aList == nullptr) return false;
  bool closed = true;
  ForEachAce(aList, [&](const ACE_HEADER* aAce) {
    if ((aAce->AceFlags & INHERIT_ONLY_ACE) != 0 || IsDenied(aAce)) return;
    if (!IsAllowed(aAce) || !IsSystemAdministratorsOr(SidOf(aAce), aUser)) closed = false;
  });
  return closed;
}

// Only entries with OBJECT_INHERIT_ACE count, as only they reach files made in the folder;
// refusals are skipped. A remaining entry that is not a plain allowed one, or that allows a SID in
// kBroadGroups, opens it; a list with no entries is closed.
bool ClosedToUsers(const ACL* aFolderList) {
  if (aFolderList == nullptr) return false;
  bool closed = true;
  ForEachAce(aFolderList, [&](const ACE_HEADER* aAce) {
    if ((aAce->AceFlags & OBJECT_INHERIT_ACE) == 0 || IsDenied(aAce)) return;
    if (!IsAllowed(aAce) || IsBroadGroup(SidText(SidOf(aAce)))) closed = false;
  });
  return closed;
}

// Each object-inheritable allow or refusal becomes one explicit entry: generic rights are mapped
// to file rights, CREATOR OWNER becomes aUser and CREATOR GROUP and unreadable SIDs are dropped.
// So an inheritable GENERIC_READ grant to CREATOR OWNER turns into FILE_GENERIC_READ's bits for
// aUser. With no grant left, an empty LocalDescriptor comes back.
LocalDescriptor InheritedFileDescriptor(const ACL* aFolderList, PSID aUser,
                                        const std::string& aLabel) {
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                          FILE_ALL_ACCESS};
  const std::string user = SidText(aUser);
  std::string denied;
  std::string allowed;
  ForEachAce(aFolderList, [&](const ACE_HEADER* aAce) {
    if ((aAce->AceFlags & OBJECT_INHERIT_ACE) == 0 || !(IsAllowed(aAce) || IsDenied(aAce))) return;
    std::string sid = SidText(SidOf(aAce));
    if (sid == kCreatorGroup || sid.empty()) return;
    if (sid == kCreatorOwner) sid = user;
    DWORD mask = MaskOf(aAce);
    ::MapGenericMask(&mask, &mapping);
    const std::string entry = ";;" + Hex(mask) + ";;;" + sid + ")";
    (IsDenied(aAce) ? denied : allowed) += (IsDenied(aAce) ? "(D" : "(A") + entry;
  });
  if (allowed.empty()) return LocalDescriptor();
  // Refusals before grants, as the system orders the entries it writes itself.
  return FromSddl("D:P" + denied + allowed, aLabel);
}

// Privileges go first, since the very first owner change may need them; the paths come back top
// path first.
std::vector<std::string> ProtectTree(const std::string& aPath, const SidBytes* aAccount,
                                     bool aWithContent, const std::string& aLabel) {
  EnableOwnershipPrivileges();
  TreeWalk walk(aAccount, aLabel);
  walk.Protect(aPath, aWithContent);
  return walk.Changed;
}

}  // namespace ov8::platform::win_access
