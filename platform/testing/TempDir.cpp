#include "platform/testing/TempDir.h"

#include <filesystem>

#include "platform/Error.h"

#ifdef _WIN32
#include <atomic>
#include <random>
#else
#include <cstdlib>
#endif

namespace ov8::platform {

TempDir::TempDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
#ifdef _WIN32
  // Private to the account by the user's own temporary folder.
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate =
        base / ("ov8test-" + std::to_string(random()) + "-" + std::to_string(counter++));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      zPath = candidate.string();
      return;
    }
  }
#else
  // mkdtemp makes it private to the account (mode 0700), as the runtime folders it stands in
  // for are.
  std::string pattern = (base / "ov8test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) {
    zPath = pattern;
    return;
  }
#endif
  throw EOV8Error("Unable to create a temporary folder under " + base.string());
}

TempDir::~TempDir() {
  std::error_code error;
  std::filesystem::remove_all(zPath, error);
}

}  // namespace ov8::platform
