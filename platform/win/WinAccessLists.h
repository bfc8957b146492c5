#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win/WinSupport.h"

namespace ov8::platform::win_access {

// A security identifier held by value.
using SidBytes = std::vector<unsigned char>;

// The account that runs this process. Raises ESystemError labelled aLabel.
SidBytes CurrentUserSid(const std::string& aLabel);
// The account of a name as administrators type it ("name", ".\name", "DOMAIN\name",
// "NT AUTHORITY\LocalService"); nullopt when there is none.
std::optional<SidBytes> AccountSid(const std::string& aAccount);
// "S-1-5-18" and the like; empty when aSid is not a valid identifier.
std::string SidText(PSID aSid);
// Whether aSid is the system account, the administrators group or aUser (when given).
bool IsSystemAdministratorsOr(PSID aSid, PSID aUser);

// A security descriptor the system allocated, freed with it.
class LocalDescriptor final {
 public:
  LocalDescriptor() = default;
  explicit LocalDescriptor(PSECURITY_DESCRIPTOR aDescriptor);
  LocalDescriptor(LocalDescriptor&& aOther) noexcept;
  LocalDescriptor& operator=(LocalDescriptor&& aOther) noexcept;
  LocalDescriptor(const LocalDescriptor&) = delete;
  LocalDescriptor& operator=(const LocalDescriptor&) = delete;
  ~LocalDescriptor();

  // Security attributes for a new object (not inherited by children); null without a
  // descriptor, so that the object takes its container's.
  SECURITY_ATTRIBUTES* Attributes();
  // The access list; null when absent.
  ACL* List() const;
  bool Valid() const { return zDescriptor != nullptr; }

 private:
  PSECURITY_DESCRIPTOR zDescriptor = nullptr;
  SECURITY_ATTRIBUTES zAttributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// The data tree's list: the system and administrators full control, aAccount (when given
// and not the system) modify, nobody else, nothing inherited from above. A folder's entries
// pass on to everything created in it. Raises ESystemError labelled aLabel.
LocalDescriptor DataTreeDescriptor(const SidBytes* aAccount, bool aFolder,
                                   const std::string& aLabel);

// The access list of an open file or folder, or of a path (links followed); an invalid
// descriptor when it cannot be read.
LocalDescriptor AccessListOf(HANDLE aObject);
LocalDescriptor AccessListOf(const std::string& aPath);

// True when the list admits nobody but the system, administrators and aUser; refusals
// may name anyone. False for an absent (null) list, which admits everybody.
bool AdmitsOnlySystemAdministratorsAnd(const ACL* aList, PSID aUser);

// True when a folder's list passes nothing on to the files made in it for the groups that
// take in every or many local accounts (everyone, users, authenticated, interactive,
// network and anonymous logons, guests).
bool ClosedToUsers(const ACL* aFolderList);

// The list a file made in a folder with aFolderList inherits, written out and protected,
// with the creator's entries given to aUser. Raises ESystemError labelled aLabel.
LocalDescriptor InheritedFileDescriptor(const ACL* aFolderList, PSID aUser,
                                        const std::string& aLabel);

// Gives aPath (a folder with everything in it, or one file; with aWithContent false the
// folder alone) the data tree's list for aAccount and makes the administrators its owner,
// whoever made it and whatever list it had. A link gets the list itself and is not
// followed: what it points to stays as it is. Returns the paths it changed, in order.
// Raises ESystemError labelled aLabel with the path and the reason.
std::vector<std::string> ProtectTree(const std::string& aPath, const SidBytes* aAccount,
                                     bool aWithContent, const std::string& aLabel);

}  // namespace ov8::platform::win_access
