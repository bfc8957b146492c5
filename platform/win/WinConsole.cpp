/*
 * Console input and output over the process's standard handles, where each call fetches the
 * current handle. A console gets UTF-16 through the console calls, while a redirected handle gets
 * the raw UTF-8 bytes. Writes hold one mutex so that lines from several threads do not interleave;
 * reads take no lock and work only on a console. NewWinConsole returns a new instance each time,
 * so the lock belongs to each instance.
 */
#include "platform/win/WinSupport.h"

#include <mutex>

#include "platform/win/WinBackends.h"

namespace ov8::platform {
namespace {

// GetConsoleMode succeeds only on a console handle, so a pipe, a file or a null handle gives
// false.
bool IsConsole(HANDLE aHandle) {
  DWORD mode = 0;
  return aHandle != nullptr && aHandle != INVALID_HANDLE_VALUE && ::GetConsoleMode(aHandle, &mode);
}

class WinConsole final : public Console {
 public:
  bool WriteLine(const std::string& aText) override {
    std::lock_guard guard(zWriteLock);
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
    if (IsConsole(out)) {
      // A console shows UTF-16 whatever its code page; a console line ends in CR LF.
      std::wstring line = win_support::Widen(aText) + L"\r\n";
      const wchar_t* data = line.data();
      std::size_t left = line.size();
      // WriteConsoleW may take fewer characters than asked, so the loop advances by the count it
      // reports until the whole line, CR LF included, is out. It returns false at the first
      // failure, and part of the line may already be shown by then.
      while (left > 0) {
        DWORD written = 0;
        if (!::WriteConsoleW(out, data, static_cast<DWORD>(left), &written, nullptr)) return false;
        data += written;
        left -= written;
      }
      return true;
    }
    // Redirected: the UTF-8 bytes as they are, so that a pipe or file reads like on Linux.
    std::string line = aText + "\n";
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      DWORD written = 0;
      if (!::WriteFile(out, data, static_cast<DWORD>(left), &written, nullptr)) return false;
      data += written;
      left -= written;
    }
    return true;
  }

  // Returns nullopt for redirected input, and at the end of input only when nothing was read; a
  // last line without LF is still returned.
  std::optional<std::string> ReadLine() override {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (!IsConsole(in)) return std::nullopt;
    std::wstring line;
    wchar_t c;
    for (;;) {
      DWORD got = 0;
      if (!::ReadConsoleW(in, &c, 1, &got, nullptr) || got == 0) {
        if (line.empty()) return std::nullopt;
        break;
      }
      if (c == L'\n') break;
      line += c;
    }
    // Console input ends lines in CR LF: typing ab and Enter reads L"ab\r\n", the loop stops at
    // the LF and this drops the CR, giving "ab".
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    return win_support::Narrow(line);
  }

  bool IsOutputTerminal() override { return IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE)); }
  bool IsInputTerminal() override { return IsConsole(::GetStdHandle(STD_INPUT_HANDLE)); }

 private:
  std::mutex zWriteLock;
};

}  // namespace

std::unique_ptr<Console> NewWinConsole() { return std::make_unique<WinConsole>(); }

}  // namespace ov8::platform
