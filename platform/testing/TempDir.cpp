#include "platform/testing/TempDir.h"

#include <atomic>
#include <filesystem>
#include <random>

#include "platform/Error.h"

namespace ov8::platform {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate =
        base / ("ov8test-" + std::to_string(random()) + "-" + std::to_string(counter++));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      zPath = candidate.string();
      return;
    }
  }
  throw EOV8Error("Unable to create a temporary folder under " + base.string());
}

TempDir::~TempDir() {
  std::error_code error;
  std::filesystem::remove_all(zPath, error);
}

}  // namespace ov8::platform
