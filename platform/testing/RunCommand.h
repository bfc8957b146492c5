#pragma once

#include <string>

namespace ov8::platform {

struct CommandResult {
  int ExitCode = -1;   // -1 when the command could not be started or did not exit normally
  std::string Output;  // RunCommand: standard output and error together; RunProgram: output
};

// Runs aCommand with /bin/sh, standard input from /dev/null, and waits for it. For process
// tests that start the real programs.
CommandResult RunCommand(const std::string& aCommand);

// aText in single quotes for /bin/sh.
std::string ShellQuote(const std::string& aText);

}  // namespace ov8::platform
