/*
 * Splits and joins path text by plain string search on kPathSeparators, without touching the file
 * system; most functions cut at the last separator.
 */
#include "platform/PathText.h"

namespace ov8::platform {

bool IsPathSeparator(char aChar) { return kPathSeparators.find(aChar) != std::string_view::npos; }

std::string ParentFolder(const std::string& aPath) {
  auto slash = aPath.find_last_of(kPathSeparators);
  if (slash == std::string::npos) return "";
  // A lone leading separator is the root.
  if (slash == 0) return aPath.substr(0, 1);
  // "C:\a" lies in the root "C:\", not in "C:" (the current folder of drive C).
  if (slash == 2 && kPathSeparators.size() > 1 && aPath[1] == ':') return aPath.substr(0, 3);
  return aPath.substr(0, slash);
}

std::string LastComponent(const std::string& aPath) {
  auto slash = aPath.find_last_of(kPathSeparators);
  // A trailing separator gives an empty name: "/a/" gives "".
  return slash == std::string::npos ? aPath : aPath.substr(slash + 1);
}

std::string JoinPath(const std::string& aFolder, const std::string& aName) {
  if (aFolder.empty()) return aName;
  if (IsPathSeparator(aFolder.back())) return aFolder + aName;
  return aFolder + "/" + aName;
}

std::string NameWithoutExtension(const std::string& aPath) {
  std::string name = LastComponent(aPath);
  auto dot = name.find_last_of('.');
  // A dot at 0 means a hidden name such as ".profile", which is kept whole.
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string PathWithoutExtension(const std::string& aPath) {
  const auto slash = aPath.find_last_of(kPathSeparators);
  const auto dot = aPath.find_last_of('.');
  // A dot before the last separator belongs to a folder, so nothing is cut; "/x/.profile" gives
  // "/x/".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return aPath;
  return aPath.substr(0, dot);
}

}  // namespace ov8::platform
