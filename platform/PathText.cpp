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

}  // namespace ov8::platform
