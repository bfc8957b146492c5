#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace ov8::testing {

// Sets an environment variable for the life of the object and restores the old value.
class ScopedEnvironment final {
 public:
  ScopedEnvironment(std::string aName, const std::string& aValue) : zName(std::move(aName)) {
    if (const char* old = std::getenv(zName.c_str())) zOld = old;
    ::setenv(zName.c_str(), aValue.c_str(), 1);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    if (zOld) {
      ::setenv(zName.c_str(), zOld->c_str(), 1);
    } else {
      ::unsetenv(zName.c_str());
    }
  }

 private:
  std::string zName;
  std::optional<std::string> zOld;
};

// A new empty folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder final {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ov8test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    zPath = pattern;
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(zPath, ignored);
  }

  const std::string& Path() const { return zPath; }

 private:
  std::string zPath;
};

}  // namespace ov8::testing
