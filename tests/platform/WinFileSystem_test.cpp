// What only the Windows file system backend does: "\" paths, access lists, reparse points,
// temporary files of writers that died.
#include "platform/win/WinFileSystem.h"

#include <windows.h>
#undef ReplaceFile
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include "platform/Error.h"
#include "platform/testing/HelperProcess.h"
#include "platform/testing/TempDir.h"

namespace ov8::platform {
namespace {

std::wstring Wide(const std::string& aText) { return std::wstring(aText.begin(), aText.end()); }

// The file's access list as SDDL text.
std::string AccessListOf(const std::string& aPath) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(Wide(aPath).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "(unreadable)";
  }
  wchar_t* text = nullptr;
  std::string result = "(unconvertible)";
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &text,
                                                             nullptr)) {
    result.clear();
    for (const wchar_t* c = text; *c != 0; ++c) result += static_cast<char>(*c);
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return result;
}

class WinFileSystemTest : public ::testing::Test {
 protected:
  std::string Back(const std::string& aName) const { return zDir.Path() + "\\" + aName; }

  std::unique_ptr<FileSystem> zFs = NewWinFileSystem();
  TempDir zDir;
};

TEST_F(WinFileSystemTest, BackslashAndSlashNameTheSameFiles) {
  ASSERT_TRUE(zFs->CreateDirectories(Back("sub\\deeper")));
  EXPECT_TRUE(zFs->IsDirectory(zDir / "sub/deeper"));
  zFs->ReplaceFile(Back("sub\\a.ini"), "one", {.Private = false, .RemoveStaleTemporaries = true});
  EXPECT_EQ("one", zFs->ReadFile(zDir / "sub/a.ini").value());
  zFs->AppendFile(zDir / "sub\\a.ini", "+two");
  EXPECT_EQ("one+two", zFs->ReadFile(Back("sub\\a.ini")).value());
  EXPECT_EQ("a.ini", zFs->Stat(Back("sub\\a.ini"))->Name);
  // The temporary file went beside the file, not into a folder named after the whole path.
  auto entries = zFs->ListDirectory(Back("sub"));
  ASSERT_EQ(2u, entries.size());
  { EXPECT_NE(nullptr, zFs->LockExclusive(Back("sub\\a.ini"), std::chrono::milliseconds(0))); }
  EXPECT_FALSE(zFs->Exists(zDir / "sub/a.ini.lock"));
  zFs->Rename(Back("sub\\a.ini"), zDir / "sub/b.ini");
  EXPECT_TRUE(zFs->RemoveFile(Back("sub\\b.ini")));
}

TEST_F(WinFileSystemTest, ReplacingAFileKeepsItsAccessList) {
  const std::string secret = zDir / "secret.ini";
  zFs->ReplaceFile(secret, "key=1", {.Private = true});
  const std::string closed = AccessListOf(secret);
  zFs->ReplaceFile(zDir / "open.ini", "x");
  // Otherwise the test could not tell the lists apart.
  ASSERT_NE(AccessListOf(zDir / "open.ini"), closed);
  zFs->ReplaceFile(secret, "key=2");
  EXPECT_EQ(closed, AccessListOf(secret));
  zFs->ReplaceFile(zDir / "open.ini", "y", {.Private = true});
  EXPECT_NE(closed, AccessListOf(zDir / "open.ini")) << "an existing file stays as open as it was";
  EXPECT_EQ("key=2", zFs->ReadFile(secret).value());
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
  EXPECT_NE(nullptr, zFs->LockExclusive(zDir / "x.ini", std::chrono::milliseconds(0)));
  EXPECT_FALSE(zFs->RemoveOldLockFile(zDir / "x.ini"));
  EXPECT_EQ("precious", zFs->ReadFile(target).value());
}

TEST_F(WinFileSystemTest, ReplaceRemovesOnlyTemporariesOfWritersThatEnded) {
  // A process id that ran and ended: a helper that ends at once.
  HelperProcess ended(OV8_SHARED_BLOCK_HELPER, {});
  ASSERT_NE(-1, ended.Wait(std::chrono::seconds(60)));
  HelperProcess running(OV8_SHARED_BLOCK_HELPER, {"OV8_file_test_" + std::to_string(::GetCurrentProcessId())});
  ASSERT_EQ("ready", running.ReadLine(std::chrono::seconds(60)));
  const std::string deadOne = ".a.ini.tmp" + std::to_string(ended.Pid()) + ".0.1";
  const std::string liveOne = ".a.ini.tmp" + std::to_string(running.Pid()) + ".0.1";
  for (const std::string& name : {deadOne, liveOne, std::string(".a.ini.tmpX.0.1")})
    zFs->ReplaceFile(zDir / name, "half");
  zFs->ReplaceFile(Back("a.ini"), "whole", {.Private = false, .RemoveStaleTemporaries = true});
  EXPECT_FALSE(zFs->Exists(zDir / deadOne));
  EXPECT_TRUE(zFs->Exists(zDir / liveOne));
  EXPECT_TRUE(zFs->Exists(zDir / ".a.ini.tmpX.0.1"));
}

}  // namespace
}  // namespace ov8::platform
