#include "platform/PathText.h"

namespace ov8::platform {

std::string ParentFolder(const std::string& aPath) {
  auto slash = aPath.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return aPath.substr(0, slash);
}

std::string LastComponent(const std::string& aPath) {
  auto slash = aPath.find_last_of('/');
  return slash == std::string::npos ? aPath : aPath.substr(slash + 1);
}

std::string JoinPath(const std::string& aFolder, const std::string& aName) {
  if (aFolder.empty()) return aName;
  if (aFolder.back() == '/') return aFolder + aName;
  return aFolder + "/" + aName;
}

std::string NameWithoutExtension(const std::string& aPath) {
  std::string name = LastComponent(aPath);
  auto dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string PathWithoutExtension(const std::string& aPath) {
  const auto slash = aPath.find_last_of('/');
  const auto dot = aPath.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return aPath;
  return aPath.substr(0, dot);
}

}  // namespace ov8::platform
