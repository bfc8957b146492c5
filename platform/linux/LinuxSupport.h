#pragma once

#include <optional>
#include <string>

namespace ov8::platform::linux_support {

// The environment variable, or nullopt when it is unset: the backend's one reading of the
// environment. secure_getenv, so that a set-user-id program never takes folders from its
// caller.
std::optional<std::string> Environment(const char* aName);
// The environment variable's value, or aFallback when it is unset or empty.
std::string EnvironmentOr(const char* aName, const std::string& aFallback);

// Owns a file descriptor and closes it.
class UniqueFd final {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int aFd) : zFd(aFd) {}
  UniqueFd(UniqueFd&& aOther) noexcept : zFd(aOther.Release()) {}
  UniqueFd& operator=(UniqueFd&& aOther) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int Get() const { return zFd; }
  bool Valid() const { return zFd >= 0; }
  int Release();

 private:
  int zFd = -1;
};

}  // namespace ov8::platform::linux_support
