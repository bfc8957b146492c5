/*
 * Reads the environment through secure_getenv, and ties a file descriptor to a UniqueFd that
 * closes it when destroyed or assigned over. Release hands the descriptor out and leaves -1, which
 * both close checks skip.
 */
#include "platform/linux/LinuxSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace ov8::platform::linux_support {

std::optional<std::string> Environment(const char* aName) {
  const char* value = ::secure_getenv(aName);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string EnvironmentOr(const char* aName, const std::string& aFallback) {
  std::optional<std::string> value = Environment(aName);
  return value && !value->empty() ? *value : aFallback;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& aOther) noexcept {
  // A self-move would otherwise close the descriptor it is about to keep.
  if (this != &aOther) {
    if (zFd >= 0) ::close(zFd);
    zFd = aOther.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (zFd >= 0) ::close(zFd);
}

int UniqueFd::Release() {
  int fd = zFd;
  zFd = -1;
  return fd;
}

}  // namespace ov8::platform::linux_support
