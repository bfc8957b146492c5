/*
 * Writes whole lines to standard output and reads lines from standard input, both straight through
 * the raw descriptors. One mutex keeps the lines of concurrent WriteLine callers from
 * interleaving. Reading is offered only when standard input is a terminal.
 */
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/Console.h"
#include "platform/linux/LinuxBackends.h"

namespace ov8::platform {
namespace {

class LinuxConsole final : public Console {
 public:
  bool WriteLine(const std::string& aText) override {
    // The newline is added before the lock is taken, so the text and its newline go out together
    // under one lock.
    std::string line = aText + "\n";
    std::lock_guard guard(zWriteLock);
    // Straight to the descriptor: nothing is buffered, so a line is out when this returns.
    const char* data = line.data();
    std::size_t left = line.size();
    // write may take only part of the line, so the loop moves past what was written. An
    // interrupted call is retried, and any other error returns false, possibly with part of the
    // line already out.
    while (left > 0) {
      ssize_t written = ::write(STDOUT_FILENO, data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    return true;
  }

  std::optional<std::string> ReadLine() override {
    if (!IsInputTerminal()) return std::nullopt;
    std::string line;
    char c;
    for (;;) {
      ssize_t got = ::read(STDIN_FILENO, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      // At end of input or on an error, a last line that has no newline is still returned; nothing
      // read gives nullopt.
      if (got <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
      if (c == '\n') break;
      line += c;
    }
    // Strips a carriage return left by CRLF input, so "a\r\n" yields "a".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  bool IsOutputTerminal() override { return ::isatty(STDOUT_FILENO) == 1; }
  bool IsInputTerminal() override { return ::isatty(STDIN_FILENO) == 1; }

 private:
  std::mutex zWriteLock;
};

}  // namespace

std::unique_ptr<Console> NewLinuxConsole() { return std::make_unique<LinuxConsole>(); }

}  // namespace ov8::platform
