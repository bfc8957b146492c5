// The engine's command line and the unit INSTALL writes from it: switches and parameters
// survive being written out and parsed again, and no value reaches the unit as a line of
// its own.
#include <cstdint>
#include <string>
#include <vector>

#include "Utility/ocCMDline.h"
#include "engine/ovServiceInstall.h"
#include "platform/ServiceManager.h"
#include "platform/Error.h"
#include "platform/linux/LinuxServiceManager.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace ov8;
using fuzz::Require;

namespace {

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

  // INSTALL: the unit has its own lines only, whatever the values.
  platform::ServiceDefinition service;
  service.Name = "OV8_ZTWLAPIservice";
  service.DisplayName = "ZanteloAPI";
  service.CommandLine = ServiceCommandLine(arguments.front(), "/var/opt/Orvanta/v8/Config/a.ini",
                                           cmd.SwitchValue("F", ""), cmd.SwitchValue("O", ""));
  service.Account = cmd.SwitchValue("U", "");
  std::string unit;
  try {
    unit = platform::UnitFileText(service);
  } catch (const EOV8Error&) {
    return 0;  // refused: nothing written
  }
  std::vector<std::string> keys;
  for (std::size_t at = 0; at < unit.size();) {
    std::size_t end = unit.find('\n', at);
    if (end == std::string::npos) end = unit.size();
    const std::string line = unit.substr(at, end - at);
    if (!line.empty()) keys.push_back(line.substr(0, line.find('=')));
    at = end + 1;
  }
  std::vector<std::string> expected{"[Unit]",    "Description", "[Service]", "Type",
                                    "ExecStart", "[Install]",   "WantedBy"};
  if (!service.Account.empty()) expected.insert(expected.begin() + 5, "User");
  Require(keys == expected, "the unit has its own lines only", unit);
  return 0;
}
