// The engine's command line and the unit INSTALL writes from it: switches and parameters
// survive being written out and parsed again, and no value reaches the unit as a line of
// its own.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Utility/ocCMDline.h"
#include "engine/ovServiceInstall.h"
#include "platform/Error.h"
#include "platform/ServiceManager.h"
#include "platform/linux/LinuxServiceManager.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace ov8;
using fuzz::Require;

namespace {

std::vector<std::string> Lines(const std::string& aText) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < aText.size();) {
    std::size_t end = aText.find('\n', at);
    if (end == std::string::npos) end = aText.size();
    if (end > at) lines.push_back(aText.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::set<std::string> Keys(const std::string& aUnit) {
  std::set<std::string> keys;
  for (const std::string& line : Lines(aUnit)) keys.insert(line.substr(0, line.find('=')));
  return keys;
}

// The arguments systemd makes of an ExecStart= value: words split at blanks, double quotes
// grouping, a backslash taking the next character as it is; then in each word "%%" is "%"
// and "$$" is "$" (a single one would be a specifier or a variable, which we never write).
std::vector<std::string> SystemdArguments(const std::string& aValue) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < aValue.size()) {
    if (aValue[i] == ' ') {
      ++i;
      continue;
    }
    std::string raw;
    bool quoted = false;
    for (; i < aValue.size() && (quoted || aValue[i] != ' '); ++i) {
      if (aValue[i] == '"') {
        quoted = !quoted;
      } else if (aValue[i] == '\\' && i + 1 < aValue.size()) {
        raw += aValue[++i];
      } else {
        raw += aValue[i];
      }
    }
    Require(!quoted, "quotes are closed", aValue);
    std::string word;
    for (std::size_t j = 0; j < raw.size(); ++j) {
      if (raw[j] == '%' || raw[j] == '$') {
        Require(j + 1 < raw.size() && raw[j + 1] == raw[j], "no specifier or variable", aValue);
        ++j;
      }
      word += raw[j];
    }
    words.push_back(word);
  }
  return words;
}

TocCMDline Engine(std::vector<std::string> aArguments) {
  TocCMDline cmd(std::move(aArguments));
  cmd.SetSwitchChar('/');
  cmd.SetSwitchValueChar(':');
  return cmd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  std::vector<std::string> arguments = fuzz::SplitInput(aData, aSize, 8);
  arguments.insert(arguments.begin(), "/opt/ov8/OV8_Zantelo");
  const TocCMDline cmd = Engine(arguments);
  Require(cmd.Switches().size() == cmd.Values().size(), "one value per switch");

  // Written out again, the switches and parameters read the same. A switch's name cannot
  // hold the value character and is not empty, as the parser splits it.
  std::vector<std::string> rebuilt{arguments.front()};
  for (std::size_t i = 0; i < cmd.Switches().size(); ++i) {
    rebuilt.push_back(cmd.SwitchCMDlineValue(cmd.Switches()[i], cmd.Values()[i]));
  }
  for (int i = 0; i < cmd.ParameterCount(); ++i) rebuilt.push_back(cmd.Parameter(i));
  const TocCMDline again = Engine(rebuilt);
  Require(again.Switches() == cmd.Switches(), "switches read back");
  Require(again.Values() == cmd.Values(), "values read back");
  Require(again.ParameterCount() == cmd.ParameterCount(), "parameters read back");
  for (int i = 0; i < cmd.ParameterCount(); ++i) {
    Require(again.Parameter(i) == cmd.Parameter(i), "a parameter reads back", cmd.Parameter(i));
  }

  // INSTALL: the unit has its own lines only, and systemd starts the program with exactly
  // the intended arguments, whatever the values hold.
  const std::string program = "/opt/ov8/OV8 Zantelo";
  const platform::ServiceDefinition service =
      EngineServiceDefinition(cmd, program, "/var/opt/Orvanta/v8/Config/a b.ini", "/var/opt/d");
  std::string unit;
  try {
    unit = platform::UnitFileText(service);
  } catch (const EOV8Error&) {
    return 0;  // refused: nothing written
  }
  const std::set<std::string> ownKeys = Keys(platform::UnitFileText(
      EngineServiceDefinition(Engine({program, "/U:svc"}), program, "/a", "/var/opt/d")));
  std::string execStart;
  for (const std::string& line : Lines(unit)) {
    const std::string key = line.substr(0, line.find('='));
    Require(ownKeys.count(key) == 1 || key == "ReadWritePaths", "a line of the unit's own", line);
    if (key == "ExecStart") {
      Require(execStart.empty(), "one ExecStart=", unit);
      execStart = line.substr(key.size() + 1);
    }
  }
  Require(SystemdArguments(execStart) == service.Arguments, "systemd starts what was meant",
          execStart);
  return 0;
}
