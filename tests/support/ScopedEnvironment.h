#pragma once

#include <cstdlib>
#include <optional>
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

}  // namespace ov8::testing
