/*
 * Runs a shell command for tests and captures its output and exit code; ShellQuote wraps text as
 * one single-quoted shell word.
 */
#include "platform/testing/RunCommand.h"

#include <sys/wait.h>

#include <cstdio>

namespace ov8::platform {

CommandResult RunCommand(const std::string& aCommand) {
  CommandResult result;
  // The parentheses let the redirections cover a whole command list, and stderr joins the captured
  // output.
  std::string command = "(" + aCommand + ") </dev/null 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) {
    result.Output.append(buffer, got);
  }
  int status = ::pclose(pipe);
  if (status != -1 && WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  return result;
}

std::string ShellQuote(const std::string& aText) {
  std::string quoted = "'";
  for (char c : aText) {
    // Ends the quote, adds an escaped quote, then reopens it, so it's becomes 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace ov8::platform
