/*
 * Parses program arguments into switches, their values and plain parameters, and keeps one lazily
 * built parser for the process. The constructor strips double quotes from each argument and
 * xxParse sorts the stored arguments; each setter of the switch character, value character or case
 * rule runs xxParse again so the lists match the current settings. SetProcessArguments stores
 * main's arguments and drops any built parser, and AppCMDline builds one from them on first use.
 */
#include "Utility/ocCMDline.h"

#include <memory>

#include "platform/SystemInfo.h"
#include "platform/Text.h"

namespace ov8 {
namespace {

bool IsSeparator(char c) {
  auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

std::vector<std::string> gProcessArguments;
std::unique_ptr<TocCMDline> gCMDline;

}  // namespace

TocCMDline::TocCMDline(std::vector<std::string> aArguments) {
  if (!aArguments.empty()) zCMD = aArguments[0];
  for (std::size_t i = 1; i < aArguments.size(); ++i) {
    std::string argument;
    for (char c : aArguments[i]) {
      if (c != '"') argument += c;
    }
    if (!argument.empty()) zArguments.push_back(argument);
  }
  xxParse();
}

std::vector<std::string> TocCMDline::SplitCommandLine(const std::string& aLine) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  const std::size_t end = aLine.size();
  while (at < end) {
    while (at < end && IsSeparator(aLine[at])) ++at;
    if (at >= end) break;
    // A pair of quotes where an argument would begin is skipped whole, so a "" b gives "a" and "b"
    // with no empty argument.
    if (aLine.compare(at, 2, "\"\"") == 0) {
      at += 2;
      continue;
    }
    std::string argument;
    bool quoted = false;
    // Separators end an argument only outside quotes; each quote toggles the state and is dropped,
    // so a "b c"d gives "a" and "b cd".
    while (at < end && (quoted || !IsSeparator(aLine[at]))) {
      if (aLine[at] == '"') {
        quoted = !quoted;
      } else {
        argument += aLine[at];
      }
      ++at;
    }
    arguments.push_back(argument);
  }
  return arguments;
}

void TocCMDline::xxParse() {
  zSwitches.clear();
  zValues.clear();
  zParameters.clear();
  for (const std::string& argument : zArguments) {
    if (argument.empty() || argument[0] != zSwitchChar) {
      zParameters.push_back(argument);
      continue;
    }
    // Name and value split at the first value character: "-port=80" gives "port" with "80",
    // "-a=b=c" gives "a" with "b=c", and "-v" gives "v" with an empty value.
    std::string name = argument.substr(1);
    std::string value;
    auto split = name.find(zValueChar);
    if (split != std::string::npos) {
      value = name.substr(split + 1);
      name.erase(split);
    }
    zSwitches.push_back(name);
    zValues.push_back(value);
  }
}

void TocCMDline::SetSwitchChar(char aValue) {
  zSwitchChar = aValue;
  xxParse();
}

void TocCMDline::SetSwitchValueChar(char aValue) {
  zValueChar = aValue;
  xxParse();
}

void TocCMDline::SetIgnoreSwitchCase(bool aValue) {
  zIgnoreCase = aValue;
  xxParse();
}

bool TocCMDline::xxSameName(const std::string& aLeft, const std::string& aRight) const {
  return zIgnoreCase ? platform::SameText(aLeft, aRight) : aLeft == aRight;
}

bool TocCMDline::HasSwitch(const std::string& s) const {
  for (const std::string& name : zSwitches) {
    if (xxSameName(name, s)) return true;
  }
  return false;
}

std::string TocCMDline::SwitchValue(const std::string& s, const std::string& aDefault) const {
  for (std::size_t i = 0; i < zSwitches.size(); ++i) {
    if (xxSameName(zSwitches[i], s)) return zValues[i];
  }
  return aDefault;
}

std::string TocCMDline::Parameter(int32_t n) const {
  if (n < 0 || n >= ParameterCount()) return "";
  return zParameters[static_cast<std::size_t>(n)];
}

std::string TocCMDline::SwitchCMDlineValue(const std::string& aSwitch,
                                           const std::string& aValue) const {
  return std::string(1, zSwitchChar) + aSwitch + zValueChar + aValue;
}

void SetProcessArguments(platform::SystemInfo& aInfo, int argc, const char* const* argv) {
  gProcessArguments.assign(argv, argv + argc);
  // Argument 0 is the program's full path, whatever the caller typed to start it.
  std::string path = aInfo.ProgramPath();
  if (gProcessArguments.empty()) gProcessArguments.emplace_back();
  if (!path.empty()) gProcessArguments[0] = path;
  // Drops any built parser so the next AppCMDline parses these arguments.
  gCMDline.reset();
}

TocCMDline& AppCMDline() {
  if (!gCMDline) gCMDline = std::make_unique<TocCMDline>(gProcessArguments);
  return *gCMDline;
}

}  // namespace ov8
