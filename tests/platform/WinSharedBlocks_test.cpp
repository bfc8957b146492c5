// Where the Windows blocks live and whose blocks are believed: the global namespace first,
// the session's own only for a process that is not elevated, and only blocks that this
// account, the system or administrators made.
#include "platform/win/WinSharedBlocks.h"

#include <windows.h>
#undef ReplaceFile
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <cstring>

#include "platform/testing/TempDir.h"
#include "platform/win/WinAccessLists.h"
#include "platform/win/WinSupport.h"
#include "tests/support/SystemErrorLabel.h"

namespace ov8::platform {
namespace {

using ov8::testing::SystemErrorLabel;
using win_support::UniqueHandle;

constexpr std::uint32_t kPlantedPid = 4242;

std::wstring Wide(const std::string& aText) { return std::wstring(aText.begin(), aText.end()); }

std::string MySid() {
  win_access::SidBytes self = win_access::CurrentUserSid("test");
  return win_access::SidText(self.data());
}

// A mapping as another process could make it: its own descriptor (owner included), and for
// an instance record the process id it names.
UniqueHandle Plant(const std::wstring& aName, const std::string& aSddl, std::uint32_t aPid) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      Wide(aSddl).c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr));
  UniqueHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                            static_cast<DWORD>(kSharedBlockSize), aName.c_str()));
  ::LocalFree(attributes.lpSecurityDescriptor);
  EXPECT_TRUE(mapping.Valid());
  if (void* view = ::MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, sizeof aPid)) {
    std::memcpy(view, &aPid, sizeof aPid);
    ::UnmapViewOfFile(view);
  }
  return mapping;
}

bool Exists(const std::wstring& aName) {
  UniqueHandle mapping(::OpenFileMappingW(FILE_MAP_READ, FALSE, aName.c_str()));
  return mapping.Valid();
}

class WinSharedBlocksTest : public ::testing::Test {
 protected:
  // A block and its instance record planted under aFullName by an owner of aOwner's choice.
  void PlantBlock(const std::wstring& aFullName, const std::string& aBlockOwner,
                  const std::string& aRecordOwner) {
    zPlanted.push_back(Plant(aFullName, "O:" + aBlockOwner + "D:(A;;GA;;;WD)", 0));
    zPlanted.push_back(
        Plant(aFullName + L".instance", "O:" + aRecordOwner + "D:(A;;GA;;;WD)", kPlantedPid));
  }

  const std::string zName = "OV8_winblock_test_" + std::to_string(::GetCurrentProcessId());
  const std::wstring zGlobal = L"Global\\" + Wide(zName);
  const std::wstring zLocal = Wide(zName);
  const std::uint32_t zSelf = ::GetCurrentProcessId();
  std::vector<UniqueHandle> zPlanted;
};

TEST_F(WinSharedBlocksTest, AnElevatedProcessMakesItsBlockGloballyAnyOtherInItsSession) {
  for (bool elevated : {true, false}) {
    SCOPED_TRACE(elevated ? "elevated" : "not elevated");
    auto block = WinSharedBlocks(elevated).Create(zName, "");
    EXPECT_EQ(elevated, Exists(zGlobal));
    EXPECT_EQ(elevated, Exists(zGlobal + L".instance"));
    EXPECT_EQ(!elevated, Exists(zLocal));
    // The maker names itself the owner, so that openers can check it.
    UniqueHandle mapping(
        ::OpenFileMappingW(READ_CONTROL, FALSE, (elevated ? zGlobal : zLocal).c_str()));
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              ::GetSecurityInfo(mapping.Get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                nullptr, nullptr, nullptr, &descriptor));
    EXPECT_EQ(MySid(), win_access::SidText(owner));
    ::LocalFree(descriptor);
  }
}

TEST_F(WinSharedBlocksTest, TheGlobalBlockComesBeforeOneInTheSession) {
  auto global = WinSharedBlocks(true).Create(zName, "");
  PlantBlock(zLocal, MySid(), MySid());
  for (bool elevated : {true, false}) {
    auto block = WinSharedBlocks(elevated).Open(zName);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(zSelf, block->LockHolder()) << (elevated ? "elevated" : "not elevated");
  }
}

TEST_F(WinSharedBlocksTest, OnlyAProcessThatIsNotElevatedOpensABlockInItsSession) {
  // Any process of the session, the same account's unelevated ones among them, can make it.
  PlantBlock(zLocal, MySid(), MySid());
  EXPECT_EQ(nullptr, WinSharedBlocks(true).Open(zName));
  auto block = WinSharedBlocks(false).Open(zName);
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(kPlantedPid, block->LockHolder());
}

TEST_F(WinSharedBlocksTest, ABlockThatAnotherAccountMadeIsRefused) {
  struct Case {
    const char* What;
    bool Global;
    std::string BlockOwner;
    std::string RecordOwner;
  };
  const std::string users = "BU";  // an account that is neither this one nor an administrator
  for (const Case& c : {Case{"global block", true, users, MySid()},
                        Case{"global instance record", true, MySid(), users},
                        Case{"session block", false, users, MySid()}}) {
    SCOPED_TRACE(c.What);
    zPlanted.clear();
    PlantBlock(c.Global ? zGlobal : zLocal, c.BlockOwner, c.RecordOwner);
    EXPECT_EQ(kBlockOpenLabel, SystemErrorLabel([&] { WinSharedBlocks(false).Open(zName); }));
    if (c.Global) {
      EXPECT_EQ(kBlockOpenLabel, SystemErrorLabel([&] { WinSharedBlocks(true).Open(zName); }));
    }
  }
  // The system's and administrators' blocks are believed.
  zPlanted.clear();
  PlantBlock(zGlobal, "SY", "BA");
  EXPECT_EQ(kPlantedPid, WinSharedBlocks(true).Open(zName)->LockHolder());
}

TEST_F(WinSharedBlocksTest, AnInstanceRecordMadeBeforehandStopsTheCreation) {
  zPlanted.push_back(Plant(zGlobal + L".instance", "O:BUD:(A;;GA;;;WD)", kPlantedPid));
  EXPECT_EQ(kBlockCreateLabel, SystemErrorLabel([&] { WinSharedBlocks(true).Create(zName, ""); }));
}

TEST_F(WinSharedBlocksTest, ABackingFileThatIsALinkIsRefusedNotFollowed) {
  TempDir folder;
  const std::string target = folder / "precious";
  {
    UniqueHandle file(
        ::CreateFileW(Wide(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  }
  const std::string link = folder / "status.pid";
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  ::CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(), kUnprivileged);
  const DWORD attributes = ::GetFileAttributesW(Wide(link).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    GTEST_SKIP() << "this system made no symbolic link (wine does not; no developer mode)";
  EXPECT_EQ(kBlockFileLabel, SystemErrorLabel([&] { WinSharedBlocks(true).Create(zName, link); }));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(Wide(target).c_str()));
}

}  // namespace
}  // namespace ov8::platform
