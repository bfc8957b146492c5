#include "Utility/ocLog.h"

#include <fmt/format.h>

#include <cmath>
#include <iostream>

#include "Utility/ocSystemInfo.h"
#include "platform/Env.h"
#include "platform/PathText.h"
#include "platform/Text.h"

namespace ov8 {
namespace {

constexpr char kDC3 = '\x13';
// Lines kept in memory by a log without a limit (the file holds them all).
constexpr std::size_t kMemoryLines = 10'000;
// How long the file's lock may stay with another process before the administrator hears.
constexpr std::chrono::seconds kLockPatience{10};

// The lines of a log file; a last line without its end counts too.
std::vector<std::string> SplitLines(const std::string& aContent) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < aContent.size()) {
    std::size_t end = aContent.find('\n', at);
    if (end == std::string::npos) end = aContent.size();
    std::size_t stop = end > at && aContent[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(aContent.substr(at, stop - at));
    at = end + 1;
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& aLines) {
  std::string content;
  for (const std::string& line : aLines) {
    content += line;
    content += "\r\n";
  }
  return content;
}

std::vector<std::string> SplitAtDC3(const std::string& aText) {
  std::vector<std::string> pieces(1);
  for (char c : aText) {
    if (c == kDC3) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

// One UTF-8 character at aAt: its bytes and its code point. A byte that starts no valid
// sequence stands alone with its own value.
std::pair<std::string, std::uint32_t> NextCharacter(const std::string& aText, std::size_t aAt) {
  const platform::Utf8Sequence sequence = platform::ReadUtf8(aText, aAt);
  if (!sequence.Valid) return {std::string(1, aText[aAt]), static_cast<unsigned char>(aText[aAt])};
  return {aText.substr(aAt, sequence.Length), sequence.Code};
}

}  // namespace

TAppLog::TAppLog()
    : zConsoleEcho([] { return HasAppState() && AppState().AppMode() == amWinConsole; }) {}

TAppLog::TAppLog(platform::FileSystem& aFs, platform::Clock& aClock, platform::Console& aConsole,
                 std::function<bool()> aConsoleEcho)
    : zFs(&aFs), zClock(&aClock), zConsole(&aConsole), zConsoleEcho(std::move(aConsoleEcho)) {}

platform::FileSystem& TAppLog::Fs() const {
  return zFs ? *zFs : platform::Env::Default().GetFileSystem();
}
platform::Clock& TAppLog::Time() const {
  return zClock ? *zClock : platform::Env::Default().GetClock();
}
platform::Console& TAppLog::Terminal() const {
  return zConsole ? *zConsole : platform::Env::Default().GetConsole();
}

std::string TAppLog::xxStamp() {
  platform::LocalTime t = Time().LocalNow();
  return fmt::format("{:04} {:02} {:02} {:02}:{:02}:{:02}.{:03}", t.Year, t.Month, t.Day, t.Hour,
                     t.Minute, t.Second, t.Millisecond);
}

std::string TAppLog::xxIndent(int32_t aDepth) const {
  if (zTraceLevel < 0 || aDepth <= 0) return "";
  return std::string(static_cast<std::size_t>(aDepth * zTraceIndent), ' ');
}

void TAppLog::xxAdd(std::string aLine) {
  zLog.push_back(aLine);
  zPending.push_back(std::move(aLine));
  // Without a limit the file keeps everything; memory keeps the latest lines only.
  const std::size_t keep = zMaxLines > 0 ? static_cast<std::size_t>(zMaxLines) + 1 : kMemoryLines;
  if (zLog.size() > keep) zLog.erase(zLog.begin(), zLog.end() - static_cast<std::ptrdiff_t>(keep));
  if (zPending.size() > keep)
    zPending.erase(zPending.begin(), zPending.end() - static_cast<std::ptrdiff_t>(keep));
}

void TAppLog::xxWrite(int32_t aLevel, const std::string& aText) {
  const char* frame = aLevel < 1 ? kDoubleLine : aLevel == 1 ? kSingleLine : nullptr;
  if (frame != nullptr) xxAdd(frame);
  const bool echo = zConsoleEcho && zConsoleEcho();
  for (const std::string& piece : SplitAtDC3(aText)) {
    // A console that cannot be written to must not cost the line its place in the file.
    if (echo) Terminal().WriteLine(piece);
    xxAdd(fmt::format("{}  {}", xxStamp(), piece));
    if (zJournal) zJournal(aLevel, piece);
    if (zAlertEvent) zAlertEvent(aLevel, piece);
    if (zMaxLines > 0 && zLog.size() > static_cast<std::size_t>(zMaxLines)) {
      zLog.erase(zLog.begin(), zLog.end() - zMaxLines);
    }
  }
  if (frame != nullptr) xxAdd(frame);
  zPendingClosingFrame = frame != nullptr;
  xxSave();
}

void TAppLog::xxSave(std::unique_ptr<platform::FileLock> aHeld) {
  if (zPending.empty()) return;
  try {
    // Never waited for here: other threads, searches among them, wait for the log's lock
    // meanwhile. A lock held elsewhere leaves the lines pending for the next write or Flush.
    std::unique_ptr<platform::FileLock> lock = std::move(aHeld);
    if (!lock) {
      bool usable = true;
      try {
        lock = Fs().LockExclusive(zName, std::chrono::milliseconds(0));
      } catch (const std::exception&) {
        // Appending keeps a message whole by itself; a log without a usable lock still grows.
        if (zMaxLines > 0) throw;
        usable = false;
      }
      if (!lock && usable) return xxLockBusy();
    }
    if (zMaxLines > 0) {
      xxSaveReplacing();
    } else {
      xxSaveAppending();
    }
    zPending.clear();
    zWriteFailing = false;
    zLockBusySince.reset();
  } catch (const std::exception& e) {
    // The work that logs goes on; the lines wait in zPending for the next write.
    if (!zWriteFailing) {
      std::cerr << "Cannot write the log file " << zName << " (" << e.what()
                << "); its lines are kept until it can be written" << std::endl;
    }
    zWriteFailing = true;
  }
}

void TAppLog::xxLockBusy() {
  const auto now = Time().MonotonicNow();
  if (!zLockBusySince) {
    zLockBusySince = now;
    zLockBusySaid = false;
  } else if (!zLockBusySaid && now - *zLockBusySince >= kLockPatience) {
    // Said once a run of them, and not in the file, which is what cannot be had.
    std::cerr << "The log file " << zName
              << " stays locked by another process of this account; its lines are kept until "
                 "it can be written"
              << std::endl;
    zLockBusySaid = true;
  }
}

void TAppLog::xxSaveReplacing() {
  // The other writers' lines are read back under the lock that they write under too.
  std::vector<std::string> lines = SplitLines(Fs().ReadFile(zName).value_or(std::string()));
  lines.insert(lines.end(), zPending.begin(), zPending.end());
  const std::size_t keep = static_cast<std::size_t>(zMaxLines) + (zPendingClosingFrame ? 1 : 0);
  if (lines.size() > keep)
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(keep));
  Fs().ReplaceFile(zName, JoinLines(lines), platform::ReplaceOptions{false, true});
  zLog = std::move(lines);
}

void TAppLog::xxSaveAppending() { Fs().AppendFile(zName, JoinLines(zPending)); }

bool TAppLog::Flush(std::chrono::milliseconds aWait) {
  std::string name;
  {
    std::lock_guard guard(zLock);
    if (zPending.empty()) return true;
    name = zName;
  }
  // The wait for the file's lock happens outside the log's own lock.
  std::unique_ptr<platform::FileLock> lock;
  try {
    lock = Fs().LockExclusive(name, aWait);
  } catch (const std::exception&) {
  }
  std::lock_guard guard(zLock);
  xxSave(name == zName ? std::move(lock) : nullptr);
  if (!zPending.empty())
    std::cerr << "The log file " << zName << " could not be written in time; " << zPending.size()
              << " of its lines are not in it" << std::endl;
  return zPending.empty();
}

void TAppLog::Log(std::uint16_t AlertLevel, const std::string& txt) {
  std::lock_guard guard(zLock);
  if (zActive && AlertLevel <= zLevel) xxWrite(AlertLevel, txt);
}

void TAppLog::LogBin(std::uint16_t AlertLevel, const std::string& txt) {
  std::lock_guard guard(zLock);
  std::string line;
  int cells = 0;
  for (std::size_t at = 0; at < txt.size();) {
    auto [character, code] = NextCharacter(txt, at);
    at += character.size();
    const bool control = code < 32 || code == 127;
    line += fmt::format("{}{:>4}   ", control ? std::string_view(".") : character, code);
    if (++cells == 16) {
      Log(AlertLevel, line);
      line.clear();
      cells = 0;
    }
  }
  if (cells > 0) Log(AlertLevel, line);
}

void TAppLog::Debug(const std::string& txt) {
  std::lock_guard guard(zLock);
  xxWrite(1, fmt::format("~ {}", txt));
}

void TAppLog::DoubleLine() { Log(1, kDoubleLine); }

void TAppLog::Open() {
  std::lock_guard guard(zLock);
  zActive = true;
}

void TAppLog::Resume() { Open(); }

void TAppLog::Close() {
  std::lock_guard guard(zLock);
  zActive = false;
}

void TAppLog::Pause() { Close(); }

bool TAppLog::Active() const {
  std::lock_guard guard(zLock);
  return zActive;
}

void TAppLog::Clear() {
  std::lock_guard guard(zLock);
  bool wasActive = zActive;
  zActive = false;
  Fs().RemoveFile(zName);
  // The kept lines go into the new file with the next message.
  zPending = zLog;
  zActive = wasActive;
}

// The property writes take the lock too: they are cheap, and a reader on another thread then
// never sees a half-changed value.
int32_t TAppLog::MaxLines() const {
  std::lock_guard guard(zLock);
  return zMaxLines;
}

void TAppLog::SetMaxLines(int32_t aValue) {
  std::lock_guard guard(zLock);
  zMaxLines = aValue;
}

bool TAppLog::Unique() const {
  std::lock_guard guard(zLock);
  return zUnique;
}

void TAppLog::SetUnique(bool aValue) {
  std::lock_guard guard(zLock);
  zUnique = aValue;
}

std::uint16_t TAppLog::Level() const {
  std::lock_guard guard(zLock);
  return zLevel;
}

void TAppLog::SetLevel(std::uint16_t aValue) {
  std::lock_guard guard(zLock);
  if (aValue <= 9) zLevel = aValue;
}

std::string TAppLog::FileName() const {
  std::lock_guard guard(zLock);
  return zName;
}

void TAppLog::SetFileName(const std::string& aValue) {
  std::lock_guard guard(zLock);
  zActive = false;
  std::string folder = platform::ParentFolder(aValue);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  if (!folder.empty() && !Fs().IsDirectory(folder)) Fs().CreateDirectories(folder);
  std::string name = aValue;
  if (zUnique) {
    platform::LocalTime t = Time().LocalNow();
    name += fmt::format("_{:04}{:02}{:02}", t.Year, t.Month, t.Day);
  }
  name = platform::PathWithoutExtension(name) + ".log";
  // The kept lines go into a new file with its first message; the same file already has them.
  if (name != zName) zPending = zLog;
  zName = name;
}

TLogAlertEvent TAppLog::AlertEvent() const {
  std::lock_guard guard(zLock);
  return zAlertEvent;
}

void TAppLog::SetAlertEvent(TLogAlertEvent aEvent) {
  std::lock_guard guard(zLock);
  zAlertEvent = std::move(aEvent);
}

void TAppLog::SetJournal(TLogAlertEvent aJournal) {
  std::lock_guard guard(zLock);
  zJournal = std::move(aJournal);
}

void TAppLog::SetTracing(bool aValue) {
  std::lock_guard guard(zLock);
  zTracing = aValue;
}

void TAppLog::TraceOn() { SetTracing(true); }
void TAppLog::TraceOff() { SetTracing(false); }

void TAppLog::TraceInto(const std::string& method) {
  std::lock_guard guard(zLock);
  if (!zTracing) return;
  ++zTraceLevel;
  // The node goes on first, so that a failed write leaves depth and stack in step.
  zTraceStack.push_back({Time().Now(), method, zTraceLevel});
  xxWrite(99, fmt::format("{}>>> {}", xxIndent(zTraceLevel), method));
}

void TAppLog::TraceOutOf() {
  std::lock_guard guard(zLock);
  if (!zTracing || zTraceStack.empty()) return;
  TAppLogNode node = zTraceStack.back();
  zTraceStack.pop_back();
  try {
    auto spent = std::chrono::duration<double, std::milli>(Time().Now() - node.DT).count();
    xxWrite(99, fmt::format("{}<<< {} {{{}}}", xxIndent(node.Level), node.Name,
                            static_cast<long long>(std::llround(spent))));
  } catch (...) {
    // Closing a trace is called on the way out of failures; it must not add one.
  }
  --zTraceLevel;
}

void TAppLog::Trace(const std::string& txt) {
  std::lock_guard guard(zLock);
  if (!zTracing) return;
  std::string indent = zTraceStack.empty() ? "" : xxIndent(zTraceStack.back().Level);
  xxWrite(99, fmt::format("{}    {}", indent, txt));
}

std::vector<std::string> TAppLog::Lines() const {
  std::lock_guard guard(zLock);
  return zLog;
}

TAppLog& AppLog() {
  static TAppLog instance;
  return instance;
}

}  // namespace ov8
