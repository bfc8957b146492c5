#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SystemInfo.h"

namespace ov8 {

// Splits a command line into switches with optional values and plain parameters.
// Not safe to change from one thread while another reads it.
class TocCMDline final {
 public:
  // aArguments[0] is the program's path; the rest are parsed. Each further element is one
  // argument as the operating system passed it: double quotes in it are dropped (a quoted
  // stretch may stand anywhere in an argument), and an element that is empty after that is
  // left out. Defaults: switch "-", value "=", names ignoring case.
  explicit TocCMDline(std::vector<std::string> aArguments);

  // Splits one command-line text by the rules of a command line: characters 1 to 32 separate
  // (runs count as one), double quotes group and are dropped, "" where an argument would begin
  // is skipped, no escapes.
  static std::vector<std::string> SplitCommandLine(const std::string& aLine);

  const std::string& CMD() const { return zCMD; }
  int32_t ParameterCount() const { return static_cast<int32_t>(zParameters.size()); }
  int32_t SwitchCount() const { return static_cast<int32_t>(zSwitches.size()); }

  char SwitchChar() const { return zSwitchChar; }
  void SetSwitchChar(char aValue);
  char SwitchValueChar() const { return zValueChar; }
  void SetSwitchValueChar(char aValue);
  bool IgnoreSwitchCase() const { return zIgnoreCase; }
  void SetIgnoreSwitchCase(bool aValue);

  bool HasSwitch(const std::string& s) const;
  // The value of the first switch named s (even when empty), else aDefault.
  std::string SwitchValue(const std::string& s, const std::string& aDefault) const;
  // Plain parameter n from 0; empty when out of range.
  std::string Parameter(int32_t n) const;
  // SwitchChar + aSwitch + SwitchValueChar + aValue.
  std::string SwitchCMDlineValue(const std::string& aSwitch, const std::string& aValue) const;

  // The switch names and values, in command-line order (for reports and tests).
  const std::vector<std::string>& Switches() const { return zSwitches; }
  const std::vector<std::string>& Values() const { return zValues; }

 private:
  void xxParse();
  bool xxSameName(const std::string& aLeft, const std::string& aRight) const;

  std::string zCMD;
  bool zIgnoreCase = true;
  char zSwitchChar = '-';
  char zValueChar = '=';
  std::vector<std::string> zSwitches;
  std::vector<std::string> zValues;
  std::vector<std::string> zParameters;
  std::vector<std::string> zArguments;  // arguments from 1 on, as split
};

// The process's parser, over the arguments given to SetProcessArguments.
TocCMDline& AppCMDline();
// Records the process's arguments (main's argc/argv; argument 0 becomes the program's full
// path, as aInfo gives it); call before AppCMDline().
void SetProcessArguments(platform::SystemInfo& aInfo, int argc, const char* const* argv);

}  // namespace ov8
