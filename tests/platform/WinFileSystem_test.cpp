// What only the Windows file system backend does: "\" paths, access lists (of the data tree,
// of replaced files, of what INSTALL protects), reparse points, temporary files of writers that
// died.
#include "platform/win/WinFileSystem.h"

#include <windows.h>
#undef ReplaceFile
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>

#include "platform/Error.h"
#include "platform/testing/HelperProcess.h"
#include "platform/testing/TempDir.h"
#include "platform/win/WinAccessLists.h"
#include "tests/support/SystemErrorLabel.h"

namespace ov8::platform {
namespace {

using ov8::testing::SystemErrorLabel;

// Each byte becomes one wide character unchanged, which spells the intended name for ASCII text.
std::wstring Wide(const std::string& aText) { return std::wstring(aText.begin(), aText.end()); }

// The file's access list as SDDL text.
std::string AccessListOf(const std::string& aPath) {
  // Only the descriptor is used later. The list pointer is just where GetNamedSecurityInfoW must
  // write.
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(Wide(aPath).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
    // Returns marker text instead of failing, so comparisons and failure messages still work when
    // the list can't be read.
    return "(unreadable)";
  }
  wchar_t* text = nullptr;
  std::string result = "(unconvertible)";
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    result.clear();
    // SDDL output is ASCII, so narrowing each character keeps the text.
    for (const wchar_t* c = text; *c != 0; ++c) result += static_cast<char>(*c);
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return result;
}

// Whether every entry of the file's list that admits someone names the system,
// administrators or this account (refusals may name anyone).
bool AdmitsOnlyTrusted(const std::string& aPath) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(Wide(aPath).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const win_access::SidBytes self = win_access::CurrentUserSid("test");
  PSID system = nullptr;
  PSID administrators = nullptr;
  ::ConvertStringSidToSidW(L"SY", &system);
  ::ConvertStringSidToSidW(L"BA", &administrators);
  // A missing (null) list grants everyone access, so it starts as untrusted. An empty list with no
  // entries counts as trusted.
  bool trusted = list != nullptr;
  for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
    void* ace = nullptr;
    ::GetAce(list, i, &ace);
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // Deny entries are skipped, since they can only narrow access.
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    // The SID is read at the allowed-entry layout. Entries of any other allow type fail the type
    // check on the next line before that SID matters.
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    trusted = trusted && header->AceType == ACCESS_ALLOWED_ACE_TYPE &&
              (::EqualSid(sid, system) || ::EqualSid(sid, administrators) ||
               ::EqualSid(sid, const_cast<unsigned char*>(self.data())));
  }
  ::LocalFree(system);
  ::LocalFree(administrators);
  ::LocalFree(descriptor);
  return trusted;
}

// A file made as a user could make it beforehand: everyone may read and write it.
void MakeOpenFile(const std::string& aPath) {
  // The descriptor is "D:(A;;FA;;;WD)": full file access for Everyone, which makes the planted
  // file open to any user.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:(A;;FA;;;WD)", SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr));
  // CREATE_ALWAYS also overwrites a file that exists, and share mode 0 keeps others out until the
  // handle closes.
  HANDLE file = ::CreateFileW(Wide(aPath).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ::LocalFree(attributes.lpSecurityDescriptor);
  // This check comes after LocalFree, so the descriptor is freed even when the assertion returns
  // early from this void helper.
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  ::CloseHandle(file);
}

std::string ParentOf(const std::string& aPath) {
  // With no separator, find_last_of returns npos and substr keeps the whole path.
  return aPath.substr(0, aPath.find_last_of("/\\"));
}

class WinFileSystemTest : public ::testing::Test {
 protected:
  // Joins with a backslash. The tests pair it with the `/` operator and slash-written names to mix
  // both separators.
  std::string Back(const std::string& aName) const { return zDir.Path() + "\\" + aName; }

  std::unique_ptr<FileSystem> zFs = NewWinFileSystem();
  TempDir zDir;
};

TEST_F(WinFileSystemTest, BackslashAndSlashNameTheSameFiles) {
  ASSERT_TRUE(zFs->CreateDirectories(Back("sub\\deeper")));
  EXPECT_TRUE(zFs->IsDirectory(zDir / "sub/deeper"));
  // RemoveStaleTemporaries is on, so the replace also clears leftover temporaries beside a.ini.
  zFs->ReplaceFile(Back("sub\\a.ini"), "one", {.Private = false, .RemoveStaleTemporaries = true});
  EXPECT_EQ("one", zFs->ReadFile(zDir / "sub/a.ini").value());
  zFs->AppendFile(zDir / "sub\\a.ini", "+two");
  EXPECT_EQ("one+two", zFs->ReadFile(Back("sub\\a.ini")).value());
  EXPECT_EQ("a.ini", zFs->Stat(Back("sub\\a.ini"))->Name);
  // The temporary file went beside the file, not into a folder named after the whole path.
  auto entries = zFs->ListDirectory(Back("sub"));
  // The two entries are "deeper" and "a.ini". A third entry would be a temporary left behind or a
  // folder made from the whole path.
  ASSERT_EQ(2u, entries.size());
  { EXPECT_NE(nullptr, zFs->LockExclusive(Back("sub\\a.ini"), std::chrono::milliseconds(0))); }
  EXPECT_FALSE(zFs->Exists(zDir / "sub/a.ini.lock"));
  zFs->Rename(Back("sub\\a.ini"), zDir / "sub/b.ini");
  EXPECT_TRUE(zFs->RemoveFile(Back("sub\\b.ini")));
}

TEST_F(WinFileSystemTest, ReplacingKeepsOnlyAClosedAccessList) {
  const std::string secret = zDir / "secret.ini";
  // The private file's list is captured once, as the reference for the later rewrite.
  zFs->ReplaceFile(secret, "key=1", {.Private = true});
  const std::string closed = AccessListOf(secret);
  zFs->ReplaceFile(zDir / "open.ini", "x");
  // Otherwise the test could not tell the lists apart.
  ASSERT_NE(AccessListOf(zDir / "open.ini"), closed);
  // This rewrite passes no options, and the existing closed list must still survive.
  zFs->ReplaceFile(secret, "key=2");
  EXPECT_EQ(closed, AccessListOf(secret)) << "a private file stays private when rewritten";
  // The opposite direction: an open file becomes private, and only system, administrators and this
  // account may be admitted.
  zFs->ReplaceFile(zDir / "open.ini", "y", {.Private = true});
  EXPECT_TRUE(AdmitsOnlyTrusted(zDir / "open.ini")) << AccessListOf(zDir / "open.ini");
  EXPECT_EQ("key=2", zFs->ReadFile(secret).value());
}

TEST_F(WinFileSystemTest, FoldersMadeBelowTheProtectedRootAdmitNoUsers) {
  const std::string root = zDir / "ProgramData";
  ASSERT_TRUE(zFs->CreateDirectories(root));
  // The file system is given ProgramData as its protected root. Folders it makes below that root
  // must admit no other users.
  auto fs = NewWinFileSystem(Back("ProgramData"));
  ASSERT_TRUE(fs->CreateDirectories(root + "/OV8/v8/Log"));
  for (const char* folder : {"/OV8", "/OV8/v8", "/OV8/v8/Log"})
    EXPECT_TRUE(AdmitsOnlyTrusted(root + folder)) << folder << ": " << AccessListOf(root + folder);
  // Outside the root, and the root itself, folders are made as the system makes them.
  ASSERT_TRUE(fs->CreateDirectories(zDir / "elsewhere"));
  EXPECT_EQ(AccessListOf(root), AccessListOf(zDir / "elsewhere"));
}

TEST_F(WinFileSystemTest, AListAUserGaveAFileBeforehandIsNotKept) {
  // The protected root here is the whole temporary folder, so every case path lies below it.
  auto fs = NewWinFileSystem(zDir.Path());
  ASSERT_TRUE(fs->CreateDirectories(zDir / "Server"));
  ASSERT_TRUE(fs->CreateDirectories(zDir / "Server/Data"));
  struct Case {
    const char* Where;
    bool Private;
  };
  // The cases cover a private file, a non-private file in a data folder, and a private file in a
  // folder made outside fs. After replacing, all three must admit only trusted accounts.
  for (const Case& c : {Case{"Server/OV8_Addin.ini", true}, Case{"Server/Data/any.cfg", false},
                        Case{"open/OV8_Addin.ini", true}}) {
    SCOPED_TRACE(c.Where);
    // Parents are made with zFs, the file system without a root, so the list the folder inherits
    // doesn't come from fs.
    ASSERT_TRUE(zFs->CreateDirectories(ParentOf(zDir / c.Where)));
    const std::string path = zDir / c.Where;
    MakeOpenFile(path);
    // This guards the test itself: if the plant were already closed, the later check would prove
    // nothing.
    ASSERT_FALSE(AdmitsOnlyTrusted(path)) << "the planted list is open: " << AccessListOf(path);
    fs->ReplaceFile(path, "APIkey=secret", {.Private = c.Private, .RemoveStaleTemporaries = false});
    EXPECT_TRUE(AdmitsOnlyTrusted(path)) << AccessListOf(path);
    EXPECT_EQ("APIkey=secret", fs->ReadFile(path).value());
  }
}

TEST_F(WinFileSystemTest, InstallProtectsEverythingAlreadyInTheTree) {
  const std::string data = Back("data");
  ASSERT_TRUE(zFs->CreateDirectories(data + "\\Server\\Data"));
  ASSERT_TRUE(zFs->CreateDirectories(data + "\\Log"));
  MakeOpenFile(data + "\\Server\\OV8_Addin.ini");
  MakeOpenFile(data + "\\Log\\OV8_Zantelo.log");
  const win_access::SidBytes account = win_access::CurrentUserSid("test");
  auto changed = win_access::ProtectTree(data, &account, true, "CreateService");
  // Sorting makes the order fixed. The expected vector is already in byte order: "Log" comes
  // before "Server", and "Data" before "OV8_Addin.ini".
  std::sort(changed.begin(), changed.end());
  const std::vector<std::string> all{data,
                                     data + "\\Log",
                                     data + "\\Log\\OV8_Zantelo.log",
                                     data + "\\Server",
                                     data + "\\Server\\Data",
                                     data + "\\Server\\OV8_Addin.ini"};
  EXPECT_EQ(all, changed);
  EXPECT_EQ(std::vector<std::string>{data},
            win_access::ProtectTree(data, &account, false, "CreateService"));
  // A missing tree must raise a system error labelled with the label passed in.
  EXPECT_EQ("CreateService", SystemErrorLabel([&] {
              win_access::ProtectTree(Back("missing"), &account, true, "CreateService");
            }));
}

TEST_F(WinFileSystemTest, ServiceAccountsAreFoundByTheNamesAdministratorsType) {
  wchar_t name[256];
  DWORD size = 256;
  // size is given in characters and includes room for the terminator.
  ASSERT_TRUE(::GetUserNameW(name, &size));
  std::string user;
  for (const wchar_t* c = name; *c != 0; ++c) user += static_cast<char>(*c);
  const win_access::SidBytes self = win_access::CurrentUserSid("test");
  EXPECT_EQ(self, win_access::AccountSid(user));
  // The ".\" prefix names a local account, and it must resolve to the same SID as the bare name.
  EXPECT_EQ(self, win_access::AccountSid(".\\" + user));
  EXPECT_EQ(std::nullopt, win_access::AccountSid("no-such-account-of-ov8-tests"));
}

TEST_F(WinFileSystemTest, OldLockNameIsNeitherUsedNorFollowed) {
  const std::string target = zDir / "precious";
  zFs->ReplaceFile(target, "precious");
  const std::string link = zDir / "x.ini.lock";
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  ::CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(), kUnprivileged);
  const DWORD attributes = ::GetFileAttributesW(Wide(link).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    GTEST_SKIP() << "this system made no symbolic link (wine does not; no developer mode)";
  // Taking the lock must succeed without going through the link.
  EXPECT_NE(nullptr, zFs->LockExclusive(zDir / "x.ini", std::chrono::milliseconds(0)));
  // RemoveOldLockFile must refuse a name that is a link, leaving the target untouched as the next
  // line checks.
  EXPECT_FALSE(zFs->RemoveOldLockFile(zDir / "x.ini"));
  EXPECT_EQ("precious", zFs->ReadFile(target).value());
}

TEST_F(WinFileSystemTest, ReplaceRemovesOnlyTemporariesOfWritersThatEnded) {
  // A process id that ran and ended: a helper that ends at once.
  HelperProcess ended(OV8_SHARED_BLOCK_HELPER, {});
  ASSERT_NE(-1, ended.Wait(std::chrono::seconds(60)));
  // Given a name, the helper makes the block, prints "ready" and stays alive while its standard
  // input is open.
  HelperProcess running(OV8_SHARED_BLOCK_HELPER,
                        {"OV8_file_test_" + std::to_string(::GetCurrentProcessId())});
  ASSERT_EQ("ready", running.ReadLine(std::chrono::seconds(60)));
  const std::string deadOne = ".a.ini.tmp" + std::to_string(ended.Pid()) + ".0.1";
  const std::string liveOne = ".a.ini.tmp" + std::to_string(running.Pid()) + ".0.1";
  // The name with "X" has no numeric process id, so it can't be shown to belong to an ended writer
  // and must be kept.
  for (const std::string& name : {deadOne, liveOne, std::string(".a.ini.tmpX.0.1")})
    zFs->ReplaceFile(zDir / name, "half");
  // Only this replace asks for stale temporaries to be removed. The three earlier replaces used
  // default options.
  zFs->ReplaceFile(Back("a.ini"), "whole", {.Private = false, .RemoveStaleTemporaries = true});
  EXPECT_FALSE(zFs->Exists(zDir / deadOne));
  EXPECT_TRUE(zFs->Exists(zDir / liveOne));
  EXPECT_TRUE(zFs->Exists(zDir / ".a.ini.tmpX.0.1"));
}

}  // namespace
}  // namespace ov8::platform
