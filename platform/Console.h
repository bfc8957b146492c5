#pragma once

#include <optional>
#include <string>

namespace ov8::platform {

// The process's standard output and input, as UTF-8 text.
// Output calls are safe from several threads (each call is written whole).
class Console {
 public:
  virtual ~Console() = default;

  // Writes aText and a line end ("\n") to standard output and flushes it. False when the
  // writing failed (output closed, disk full); nothing is raised.
  virtual bool WriteLine(const std::string& aText) = 0;

  // Waits for one line from standard input and returns it without its line end. Returns
  // nullopt at once when standard input is closed, at its end, or not a terminal, so that a
  // program without a console never hangs waiting for a key.
  virtual std::optional<std::string> ReadLine() = 0;

  // Whether standard output is a terminal (not redirected).
  virtual bool IsOutputTerminal() = 0;
  // Whether standard input is a terminal (ReadLine waits only then).
  virtual bool IsInputTerminal() = 0;
};

}  // namespace ov8::platform
