#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

namespace ov8::testing {

// Sets an environment variable for the life of the object and restores the old value.
class ScopedEnvironment final {
 public:
  ScopedEnvironment(std::string aName, const std::string& aValue) : zName(std::move(aName)) {
    if (const char* old = std::getenv(zName.c_str())) zOld = old;
    Set(aValue);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    if (zOld) {
      Set(*zOld);
    } else {
#ifdef _WIN32
      ::_putenv_s(zName.c_str(), "");  // an empty value removes the variable there
#else
      ::unsetenv(zName.c_str());
#endif
    }
  }

 private:
  void Set(const std::string& aValue) {
#ifdef _WIN32
    ::_putenv_s(zName.c_str(), aValue.c_str());
#else
    ::setenv(zName.c_str(), aValue.c_str(), 1);
#endif
  }

  std::string zName;
  std::optional<std::string> zOld;
};

// A new empty folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder final {
 public:
  TemporaryFolder() {
#ifdef _WIN32
    // The folder is private to the account by the user's own temporary folder.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && zPath.empty(); ++attempt) {
      auto candidate = std::filesystem::temp_directory_path() /
                       ("ov8test." + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) zPath = candidate.string();
    }
    if (zPath.empty()) throw std::runtime_error("no temporary folder could be made");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "ov8test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    zPath = pattern;
#endif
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
