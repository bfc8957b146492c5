#pragma once

#include <string>

namespace ov8::platform {

// A fresh folder under the system's temporary folder, private to the account, removed with
// everything in it when the object goes. For tests of real backends and of the programs.
class TempDir final {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return zPath; }
  // Path() + "/" + aName.
  std::string operator/(const std::string& aName) const { return zPath + "/" + aName; }

 private:
  std::string zPath;
};

}  // namespace ov8::platform
