// The socket headers go before <windows.h>; the adapter list needs them.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include "platform/win/WinSupport.h"

#include <shlobj.h>

#include <vector>

#include "platform/win/WinBackends.h"
#include "platform/win/WinKnownFolders.h"

namespace ov8::platform {
namespace {

using win_support::Narrow;
using win_support::Widen;

// Asks the shell for a known folder and converts it to UTF-8, giving empty text on any failure;
// the returned buffer is freed on both paths, and CoTaskMemFree accepts null.
std::string KnownFolderPath(REFKNOWNFOLDERID aId) {
  PWSTR path = nullptr;
  std::string result;
  if (SUCCEEDED(::SHGetKnownFolderPath(aId, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) {
    result = Narrow(path);
  }
  ::CoTaskMemFree(path);
  return result;
}

class WinSystemInfo final : public SystemInfo {
 public:
  // Starts at 256 characters and grows to the size the call reports, which counts the terminating
  // null; a length below the buffer size is the value itself. Zero means either an unset variable
  // (nullopt) or one set to empty text; the last error, cleared beforehand, tells them apart.
  std::optional<std::string> GetEnv(const std::string& aName) override {
    const std::wstring name = Widen(aName);
    std::vector<wchar_t> buffer(256);
    for (;;) {
      ::SetLastError(ERROR_SUCCESS);
      DWORD length =
          ::GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      if (length < buffer.size()) return Narrow(std::wstring_view(buffer.data(), length));
      buffer.resize(length);
    }
  }

  // Room for 256 characters plus the null; on success size counts the null, hence size - 1. Any
  // failure, including a name that does not fit, gives empty text.
  std::string UserName() override {
    wchar_t name[257];
    DWORD size = 257;
    if (!::GetUserNameW(name, &size) || size == 0) return "";
    return Narrow(std::wstring_view(name, size - 1));
  }

  bool IsElevated() override { return win_support::ProcessIsElevated(); }

  std::string HomeFolder() override {
    // USERPROFILE wins when set and not empty; otherwise the shell's profile folder.
    if (auto profile = GetEnv("USERPROFILE"); profile && !profile->empty()) return *profile;
    return KnownFolderPath(FOLDERID_Profile);
  }

  std::string HostName() override {
    wchar_t name[256];
    DWORD size = 256;
    // Unlike GetUserNameW, size here holds the length without the null on success.
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return "";
    return Narrow(std::wstring_view(name, size));
  }

  // GetNativeSystemInfo reports the machine's processor even to a 32-bit process under WOW64;
  // unlisted architectures give empty text.
  std::string MachineArchitecture() override {
    SYSTEM_INFO info;
    ::GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
      case PROCESSOR_ARCHITECTURE_AMD64:
        return "x86_64";
      case PROCESSOR_ARCHITECTURE_ARM64:
        return "aarch64";
      case PROCESSOR_ARCHITECTURE_ARM:
        return "arm";
      case PROCESSOR_ARCHITECTURE_INTEL:
        return "i686";
      default:
        return "";
    }
  }

  int OnlineProcessorCount() override {
    // Counts active processors in all processor groups, never fewer than 1.
    DWORD count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count > 0 ? static_cast<int>(count) : 1;
  }

  std::string KernelRelease() override {
    // GetVersionEx answers what the program's manifest admits; the kernel's own call does not.
    using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return "";
    auto call = reinterpret_cast<RtlGetVersionCall>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    if (call == nullptr) return "";
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    // RtlGetVersion returns zero for success; major 10, minor 0, build 19045 would give
    // "10.0.19045".
    if (call(&version) != 0) return "";
    return std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) +
           "." + std::to_string(version.dwBuildNumber);
  }

  std::vector<std::string> LocalIPv4Addresses() override {
    // OV8_LOCAL_IPV4, when set and not empty, replaces the adapter query entirely.
    if (auto list = GetEnv("OV8_LOCAL_IPV4"); list && !list->empty()) {
      return SplitAddressList(*list);
    }
    std::vector<std::string> outside;
    std::vector<std::string> loopback;
    ULONG size = 16384;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // On ERROR_BUFFER_OVERFLOW the call writes the size it needs into size, so each retry resizes
    // to that. After four overflows the result is not NO_ERROR and the empty list is returned.
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
      buffer.resize(size);
      result = ::GetAdaptersAddresses(
          AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
          nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) return outside;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
      // Only adapters that are up count; loopback addresses are kept apart and returned only when
      // no other IPv4 address was found.
      if (adapter->OperStatus != IfOperStatusUp) continue;
      for (auto* one = adapter->FirstUnicastAddress; one != nullptr; one = one->Next) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(one->Address.lpSockaddr);
        if (address == nullptr || address->sin_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
        (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK ? loopback : outside).push_back(text);
      }
    }
    return outside.empty() ? loopback : outside;
  }

  std::string ProgramPath() override {
    std::vector<wchar_t> buffer(MAX_PATH);
    // A truncated name fills the whole buffer, so only a length below the size is complete;
    // otherwise the buffer doubles and the call repeats.
    for (;;) {
      DWORD length =
          ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) return "";
      if (length < buffer.size()) return Narrow(std::wstring_view(buffer.data(), length));
      buffer.resize(buffer.size() * 2);
    }
  }

  std::string CurrentFolder() override {
    // The first call returns the size needed including the null, the second the length without it.
    // Anything not below needed, such as a folder change between the calls, gives empty text.
    DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return "";
    std::vector<wchar_t> buffer(needed);
    DWORD length = ::GetCurrentDirectoryW(needed, buffer.data());
    if (length == 0 || length >= needed) return "";
    return Narrow(std::wstring_view(buffer.data(), length));
  }

  int ProcessId() override { return static_cast<int>(::GetCurrentProcessId()); }
};

}  // namespace

// A SpecialFolder value not listed here falls through to empty text.
std::string WinKnownFolder(SpecialFolder aFolder) {
  switch (aFolder) {
    case SpecialFolder::ProgramFiles:
      return KnownFolderPath(FOLDERID_ProgramFiles);
    case SpecialFolder::CommonData:
      return KnownFolderPath(FOLDERID_ProgramData);
    case SpecialFolder::UserRoamingData:
      return KnownFolderPath(FOLDERID_RoamingAppData);
    case SpecialFolder::Documents:
      return KnownFolderPath(FOLDERID_Documents);
    case SpecialFolder::Pictures:
      return KnownFolderPath(FOLDERID_Pictures);
    case SpecialFolder::Videos:
      return KnownFolderPath(FOLDERID_Videos);
    case SpecialFolder::Music:
      return KnownFolderPath(FOLDERID_Music);
  }
  return "";
}

std::unique_ptr<SystemInfo> NewWinSystemInfo() { return std::make_unique<WinSystemInfo>(); }

}  // namespace ov8::platform
