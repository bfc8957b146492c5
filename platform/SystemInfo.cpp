/*
 * Finds the base folders the programs build on, and splits the comma list of local addresses. For
 * each folder, an environment override that is set and not empty comes first, read through
 * Setting. Without one, Windows asks the system's known folders, while other systems use fixed
 * machine-wide paths or a folder under the home folder. Trailing separators are cut from
 * overrides, home and known folders, so callers can append "/name".
 */
#include "platform/SystemInfo.h"

#include "platform/PathText.h"

#ifdef _WIN32
#include "platform/win/WinKnownFolders.h"
#endif

namespace ov8::platform {
namespace {

std::string WithoutTrailingSlashes(std::string aPath) {
  // A lone root and a separator right after a drive colon stay, so "/" and "C:/" remain roots,
  // while "/home/u//" becomes "/home/u".
  while (aPath.size() > 1 && IsPathSeparator(aPath.back()) && aPath[aPath.size() - 2] != ':') {
    aPath.pop_back();
  }
  return aPath;
}

// An environment variable that is set and not empty.
std::optional<std::string> Setting(SystemInfo& aInfo, const char* aName) {
  auto value = aInfo.GetEnv(aName);
  // An empty value counts as unset, so callers fall back to their default instead of returning an
  // empty path.
  if (value && value->empty()) return std::nullopt;
  return value;
}

#ifndef _WIN32
std::string UnderHome(SystemInfo& aInfo, const char* aVariable, const char* aBelowHome) {
  if (auto set = Setting(aInfo, aVariable)) return WithoutTrailingSlashes(*set);
  std::string home = WithoutTrailingSlashes(aInfo.HomeFolder());
  // Without a home folder the result is empty, as FindSpecialFolder promises; a home of "/" gives
  // "/Documents", not "//Documents".
  if (home.empty()) return "";
  return home == "/" ? std::string("/") + aBelowHome : home + "/" + aBelowHome;
}
#endif

}  // namespace

#ifdef _WIN32
// The variables move the folders as on Linux (tests point them at temporary folders);
// without them the system's known folders count.
std::string FindSpecialFolder(SystemInfo& aInfo, SpecialFolder aFolder) {
  const char* variable = nullptr;
  switch (aFolder) {
    case SpecialFolder::ProgramFiles:
      variable = "OV8_PROGRAM_FILES";
      break;
    case SpecialFolder::CommonData:
      variable = "OV8_COMMON_DATA";
      break;
    case SpecialFolder::UserRoamingData:
      variable = "XDG_CONFIG_HOME";
      break;
    case SpecialFolder::Documents:
      variable = "XDG_DOCUMENTS_DIR";
      break;
    case SpecialFolder::Pictures:
      variable = "XDG_PICTURES_DIR";
      break;
    case SpecialFolder::Videos:
      variable = "XDG_VIDEOS_DIR";
      break;
    case SpecialFolder::Music:
      variable = "XDG_MUSIC_DIR";
      break;
  }
  // The switch names a variable for all seven folders, so it stays null only for a value outside
  // the enumeration.
  if (variable != nullptr) {
    if (auto set = Setting(aInfo, variable)) return WithoutTrailingSlashes(*set);
  }
  return WithoutTrailingSlashes(WinKnownFolder(aFolder));
}
#else
std::string FindSpecialFolder(SystemInfo& aInfo, SpecialFolder aFolder) {
  switch (aFolder) {
    case SpecialFolder::ProgramFiles:
      if (auto set = Setting(aInfo, "OV8_PROGRAM_FILES")) return WithoutTrailingSlashes(*set);
      return "/etc/opt";
    case SpecialFolder::CommonData:
      // Machine-wide whoever asks, as on the original platform: the service under any
      // account and the manager never read different settings.
      if (auto set = Setting(aInfo, "OV8_COMMON_DATA")) return WithoutTrailingSlashes(*set);
      return "/var/opt";
    case SpecialFolder::UserRoamingData:
      return UnderHome(aInfo, "XDG_CONFIG_HOME", ".config");
    case SpecialFolder::Documents:
      return UnderHome(aInfo, "XDG_DOCUMENTS_DIR", "Documents");
    case SpecialFolder::Pictures:
      return UnderHome(aInfo, "XDG_PICTURES_DIR", "Pictures");
    case SpecialFolder::Videos:
      return UnderHome(aInfo, "XDG_VIDEOS_DIR", "Videos");
    case SpecialFolder::Music:
      return UnderHome(aInfo, "XDG_MUSIC_DIR", "Music");
  }
  // Reached only for a value outside the enumeration; empty means the folder is unknown.
  return "";
}
#endif

std::vector<std::string> SplitAddressList(const std::string& aList) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // Using <= also reads the text after the last comma as an item, even when it is empty, so "a,
  // ,b," yields "a" and "b", and "" yields nothing.
  while (start <= aList.size()) {
    std::size_t comma = aList.find(',', start);
    if (comma == std::string::npos) comma = aList.size();
    std::string item = aList.substr(start, comma - start);
    auto first = item.find_first_not_of(" \t");
    auto last = item.find_last_not_of(" \t");
    // An item of blanks only has no non-blank byte and is dropped; others lose their leading and
    // trailing blanks and tabs.
    if (first != std::string::npos) items.push_back(item.substr(first, last - first + 1));
    start = comma + 1;
  }
  return items;
}

}  // namespace ov8::platform
