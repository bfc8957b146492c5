/*
 * Answers the backend's questions about the host, the effective user and the running process, each
 * from the environment, the password database or a system call. A failed lookup yields an empty
 * string or list, or one processor for the count, rather than an error. The class is reachable
 * only through NewLinuxSystemInfo.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "platform/SystemInfo.h"
#include "platform/linux/LinuxBackends.h"
#include "platform/linux/LinuxSupport.h"

namespace ov8::platform {
namespace {

class LinuxSystemInfo final : public SystemInfo {
 public:
  std::optional<std::string> GetEnv(const std::string& aName) override {
    return linux_support::Environment(aName.c_str());
  }

  std::string UserName() override {
    struct passwd entry;
    struct passwd* found = nullptr;
    // 16384 bytes is all the room the entry gets; should getpwuid_r need more, it fails and the
    // name comes back empty, with no retry on a larger buffer.
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
      return "";
    }
    return found->pw_name;
  }

  bool IsElevated() override { return ::geteuid() == 0; }

  std::string HomeFolder() override {
    // HOME wins when set and not empty; an empty HOME falls through to the effective user's
    // password entry.
    if (auto home = GetEnv("HOME"); home && !home->empty()) return *home;
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
      return "";
    }
    return found->pw_dir;
  }

  std::string HostName() override {
    char name[HOST_NAME_MAX + 1] = {};
    // The zeroed array keeps its last byte zero, since gethostname may leave a truncated name
    // unterminated.
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
  }

  std::string MachineArchitecture() override {
    struct utsname names;
    if (::uname(&names) != 0) return "";
    return names.machine;
  }

  int OnlineProcessorCount() override {
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when the count is unknown; at least one processor is always reported.
    return count > 0 ? static_cast<int>(count) : 1;
  }

  std::string KernelRelease() override {
    struct utsname names;
    if (::uname(&names) != 0) return "";
    return names.release;
  }

  std::vector<std::string> LocalIPv4Addresses() override {
    // A non-empty OV8_LOCAL_IPV4 replaces the interface scan entirely.
    if (auto list = GetEnv("OV8_LOCAL_IPV4"); list && !list->empty())
      return SplitAddressList(*list);
    std::vector<std::string> outside;
    std::vector<std::string> loopback;
    struct ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return outside;
    for (struct ifaddrs* one = all; one != nullptr; one = one->ifa_next) {
      if (one->ifa_addr == nullptr || one->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      const auto* address = reinterpret_cast<const sockaddr_in*>(one->ifa_addr);
      if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
      ((one->ifa_flags & IFF_LOOPBACK) != 0 ? loopback : outside).push_back(text);
    }
    ::freeifaddrs(all);
    // Loopback addresses are given only when nothing else was found: a host with lo and eth0 gets
    // only eth0's address, one with lo alone gets 127.0.0.1.
    return outside.empty() ? loopback : outside;
  }

  std::string ProgramPath() override {
    std::vector<char> buffer(PATH_MAX + 1);
    // readlink writes no terminator, so the string is built from the returned length.
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return "";
    return std::string(buffer.data(), static_cast<std::size_t>(length));
  }

  std::string CurrentFolder() override {
    std::vector<char> buffer(PATH_MAX + 1);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return "";
    return buffer.data();
  }

  int ProcessId() override { return static_cast<int>(::getpid()); }
};

}  // namespace

std::unique_ptr<SystemInfo> NewLinuxSystemInfo() { return std::make_unique<LinuxSystemInfo>(); }

}  // namespace ov8::platform
