#include "platform/win/WinFileSystem.h"

#include <aclapi.h>

#include <atomic>
#include <random>

#include "platform/PathText.h"
#include "platform/win/WinAccessLists.h"
#include "platform/win/WinFileLock.h"
#include "platform/win/WinKnownFolders.h"
#include "platform/win/WinSupport.h"

namespace ov8::platform {
namespace {

using win_support::FileTimeToUnixMs;
using win_support::FoldedPath;
using win_support::Narrow;
using win_support::ThrowSystemError;
using win_support::UniqueHandle;
using win_support::UnixMsToFileTime;
using win_support::Widen;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string ParentOf(const std::string& aPath) {
  std::string parent = ParentFolder(aPath);
  return parent.empty() ? "." : parent;
}

bool IsMissing(DWORD aCode) {
  return aCode == ERROR_FILE_NOT_FOUND || aCode == ERROR_PATH_NOT_FOUND ||
         aCode == ERROR_INVALID_NAME;
}

// Another process (a reader, a virus scanner) may hold the file for a moment without
// sharing its deletion; such a replace is tried again a few times before it fails.
bool IsTransient(DWORD aCode) {
  return aCode == ERROR_ACCESS_DENIED || aCode == ERROR_SHARING_VIOLATION ||
         aCode == ERROR_LOCK_VIOLATION;
}

DirEntry EntryFrom(const std::string& aName, DWORD aAttributes, DWORD aSizeHigh, DWORD aSizeLow,
                   const FILETIME& aWritten) {
  DirEntry entry;
  entry.Name = aName;
  entry.IsDirectory = (aAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry.Size = entry.IsDirectory ? 0 : (static_cast<std::uint64_t>(aSizeHigh) << 32) | aSizeLow;
  entry.ModifiedUnixMs = FileTimeToUnixMs(aWritten);
  return entry;
}

std::string TempNameFor(const std::string& aPath) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  return ParentOf(aPath) + "/." + LastComponent(aPath) + ".tmp" +
         std::to_string(::GetCurrentProcessId()) + "." + std::to_string(counter++) + "." +
         std::to_string(random() % 100000);
}

// Temporary files that writers which died mid-write left beside aPath: ".NAME.tmpPID.*" of a
// process that no longer runs.
void RemoveStaleTemporaries(const std::string& aPath) {
  const std::string folder = ParentOf(aPath);
  const std::string prefix = "." + LastComponent(aPath) + ".tmp";
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileExW(Widen(folder + "/" + prefix + "*").c_str(), FindExInfoBasic,
                                     &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = Narrow(found.cFileName);
    const std::size_t dot = name.find('.', prefix.size());
    if (name.compare(0, prefix.size(), prefix) != 0 || dot == std::string::npos) continue;
    const std::string digits = name.substr(prefix.size(), dot - prefix.size());
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const DWORD pid = static_cast<DWORD>(std::stoul(digits));
    if (pid == ::GetCurrentProcessId()) continue;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process != nullptr) {
      DWORD code = 0;
      const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
      ::CloseHandle(process);
      if (running) continue;
    } else if (::GetLastError() != ERROR_INVALID_PARAMETER) {
      continue;  // it may run under another account
    }
    ::DeleteFileW(Widen(folder + "/" + name).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// The access list a replacement is born with. An existing file keeps its list when that
// admits nobody but the system, administrators and the writer (a file closed by an
// administrator, or a private one); any other list is dropped, since whoever could make the
// file may have opened it to all. Otherwise a folder closed to users passes its list on,
// written out so that the file stays closed wherever it goes; a private file elsewhere
// admits its account, the system account and administrators only; anything else takes its
// folder's list as the system gives it.
class ReplacementSecurity final {
 public:
  ReplacementSecurity(const std::string& aPath, const ReplaceOptions& aOptions) {
    const std::string label = "Unable to write " + aPath;
    const win_access::SidBytes user = win_access::CurrentUserSid(label);
    PSID writer = const_cast<unsigned char*>(user.data());
    zKept = KeptList(aPath, writer);
    if (zKept.Valid()) return;
    win_access::LocalDescriptor folder = win_access::AccessListOf(ParentOf(aPath));
    if (win_access::ClosedToUsers(folder.List()))
      zKept = win_access::InheritedFileDescriptor(folder.List(), writer, label);
    if (!zKept.Valid() && aOptions.Private) zPrivate.emplace(label);
  }

  SECURITY_ATTRIBUTES* Get() { return zPrivate ? zPrivate->Get() : zKept.Attributes(); }

 private:
  // The old file's list when it is closed; read from the file itself, never through a link.
  static win_access::LocalDescriptor KeptList(const std::string& aPath, PSID aWriter) {
    UniqueHandle old(
        ::CreateFileW(Widen(aPath).c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION facts{};
    if (!old.Valid() || !::GetFileInformationByHandle(old.Get(), &facts) ||
        (facts.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      return {};
    }
    win_access::LocalDescriptor list = win_access::AccessListOf(old.Get());
    if (!win_access::AdmitsOnlySystemAdministratorsAnd(list.List(), aWriter)) return {};
    return list;
  }

  win_access::LocalDescriptor zKept;
  std::optional<win_support::OwnerOnlySecurity> zPrivate;
};

class WinFileSystem final : public FileSystem {
 public:
  explicit WinFileSystem(std::string aProtectedRoot) : zProtectedRoot(std::move(aProtectedRoot)) {}

  bool Exists(const std::string& aPath) override {
    return ::GetFileAttributesW(Widen(aPath).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  bool IsDirectory(const std::string& aPath) override {
    DWORD attributes = ::GetFileAttributesW(Widen(aPath).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  bool CreateDirectories(const std::string& aPath) override {
    if (aPath.empty()) return false;
    if (IsDirectory(aPath)) return true;
    std::string parent = ParentOf(aPath);
    if (parent != aPath && !IsDirectory(parent) && !CreateDirectories(parent)) return false;
    win_access::LocalDescriptor security;
    if (IsBelowProtectedRoot(aPath)) security = DataTreeSecurity(aPath);
    if (::CreateDirectoryW(Widen(aPath).c_str(), security.Attributes())) return true;
    // Another process may have made it in the meantime.
    return ::GetLastError() == ERROR_ALREADY_EXISTS && IsDirectory(aPath);
  }

  std::optional<std::string> ReadFile(const std::string& aPath) override {
    // Shared for deletion too, so that a writer may replace the file while it is read.
    UniqueHandle file(::CreateFileW(Widen(aPath).c_str(), GENERIC_READ, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
      DWORD code = ::GetLastError();
      if (IsMissing(code)) return std::nullopt;
      ThrowSystemError("Unable to open", aPath, code);
    }
    std::string content;
    char buffer[65536];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr)) {
        ThrowSystemError("Unable to read", aPath, ::GetLastError());
      }
      if (got == 0) break;
      content.append(buffer, got);
    }
    return content;
  }

  void ReplaceFile(const std::string& aPath, const std::string& aContent,
                   const ReplaceOptions& aOptions) override {
    const std::string temp = TempNameFor(aPath);
    const std::wstring wideTemp = Widen(temp);
    // Born with its final list, so that nobody reads the content in passing.
    ReplacementSecurity security(aPath, aOptions);
    UniqueHandle file(::CreateFileW(wideTemp.c_str(), GENERIC_WRITE, 0, security.Get(), CREATE_NEW,
                                    FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (!file.Valid()) ThrowSystemError("Unable to write", aPath, ::GetLastError());
    try {
      std::size_t done = 0;
      while (done < aContent.size()) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(aContent.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file.Get(), aContent.data() + done, chunk, &written, nullptr)) {
          ThrowSystemError("Unable to write", aPath, ::GetLastError());
        }
        done += written;
      }
      // The data must be on disk before the move makes it the file.
      if (!::FlushFileBuffers(file.Get()))
        ThrowSystemError("Unable to write", aPath, ::GetLastError());
      file = UniqueHandle();
      ::SetFileAttributesW(wideTemp.c_str(), FILE_ATTRIBUTE_NORMAL);
      MoveReplacing(temp, aPath, "Unable to replace");
    } catch (...) {
      file = UniqueHandle();
      ::DeleteFileW(wideTemp.c_str());
      throw;
    }
    if (aOptions.RemoveStaleTemporaries) RemoveStaleTemporaries(aPath);
  }

  void AppendFile(const std::string& aPath, const std::string& aContent) override {
    UniqueHandle file(::CreateFileW(Widen(aPath).c_str(), FILE_APPEND_DATA, kShareAll, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) ThrowSystemError("Unable to write", aPath, ::GetLastError());
    DWORD written = 0;
    if (!::WriteFile(file.Get(), aContent.data(), static_cast<DWORD>(aContent.size()), &written,
                     nullptr) ||
        written != aContent.size()) {
      ThrowSystemError("Unable to write", aPath, ::GetLastError());
    }
  }

  bool RemoveFile(const std::string& aPath) override {
    return ::DeleteFileW(Widen(aPath).c_str()) != 0;
  }

  void Rename(const std::string& aFrom, const std::string& aTo) override {
    MoveReplacing(aFrom, aTo, "Unable to rename " + aFrom + " to");
  }

  std::vector<DirEntry> ListDirectory(const std::string& aPath) override {
    std::vector<DirEntry> entries;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileExW(Widen(aPath + "/*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return entries;
    do {
      std::string name = Narrow(found.cFileName);
      if (name == "." || name == "..") continue;
      entries.push_back(EntryFrom(name, found.dwFileAttributes, found.nFileSizeHigh,
                                  found.nFileSizeLow, found.ftLastWriteTime));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return entries;
  }

  std::optional<DirEntry> Stat(const std::string& aPath) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(Widen(aPath).c_str(), GetFileExInfoStandard, &data)) {
      return std::nullopt;
    }
    return EntryFrom(LastComponent(aPath), data.dwFileAttributes, data.nFileSizeHigh,
                     data.nFileSizeLow, data.ftLastWriteTime);
  }

  void SetModifiedTime(const std::string& aPath, std::int64_t aUnixMs) override {
    UniqueHandle file(::CreateFileW(Widen(aPath).c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.Valid()) ThrowSystemError("Unable to set the time of", aPath, ::GetLastError());
    FILETIME written = UnixMsToFileTime(aUnixMs);
    if (!::SetFileTime(file.Get(), nullptr, nullptr, &written)) {
      ThrowSystemError("Unable to set the time of", aPath, ::GetLastError());
    }
  }

  std::unique_ptr<FileLock> LockExclusive(const std::string& aPath,
                                          std::chrono::milliseconds aWait) override {
    return WinLockFileExclusive(aPath, aWait);
  }

  bool RemoveOldLockFile(const std::string& aPath) override { return WinRemoveOldLockFile(aPath); }

 private:
  bool IsBelowProtectedRoot(const std::string& aPath) const {
    if (zProtectedRoot.empty()) return false;
    const std::string path = FoldedPath(aPath);
    const std::string root = FoldedPath(zProtectedRoot);
    return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '\\';
  }

  // The process's own account gets the service account's share: the folder is made by the
  // service itself, or by an administrator whom INSTALL later replaces with the account.
  static win_access::LocalDescriptor DataTreeSecurity(const std::string& aPath) {
    const std::string label = "Unable to create " + aPath;
    const win_access::SidBytes self = win_access::CurrentUserSid(label);
    return win_access::DataTreeDescriptor(&self, true, label);
  }

  static void MoveReplacing(const std::string& aFrom, const std::string& aTo,
                            const std::string& aOperation) {
    const std::wstring from = Widen(aFrom);
    const std::wstring to = Widen(aTo);
    for (int attempt = 0;; ++attempt) {
      if (::MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return;
      }
      DWORD code = ::GetLastError();
      if (!IsTransient(code) || attempt == 50) ThrowSystemError(aOperation, aTo, code);
      ::Sleep(20);
    }
  }

  // Folders made below it get the data tree's list.
  const std::string zProtectedRoot;
};

}  // namespace

std::unique_ptr<FileSystem> NewWinFileSystem() {
  return NewWinFileSystem(WinKnownFolder(SpecialFolder::CommonData));
}

std::unique_ptr<FileSystem> NewWinFileSystem(const std::string& aProtectedRoot) {
  return std::make_unique<WinFileSystem>(aProtectedRoot);
}

}  // namespace ov8::platform
