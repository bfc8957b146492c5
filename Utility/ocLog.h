#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/FileSystem.h"

namespace ov8 {

// Called for each message line (without its time stamp), under the log's lock, on the thread
// that logs. It may log again on that thread but must not wait for another thread that logs.
using TLogAlertEvent = std::function<void(int32_t Level, const std::string& msg)>;

// One open traced operation.
struct TAppLogNode {
  std::chrono::system_clock::time_point DT;
  std::string Name;
  int32_t Level = 0;
};

// The application log: a list of lines kept in memory, each message line stamped with the local
// date and time, and after every message written to one file (CR LF line ends, UTF-8). In
// console mode every message line is echoed to the console without its stamp.
//
// Several processes may write one file (a service and its control commands, a restarted
// service). With a line limit the file is replaced whole at every message, under a lock
// shared across processes, after reading back what the other writers put there: it holds the
// last MaxLines lines of all of them in time order, each message whole, and a reader never
// sees half a file. Without a limit (the /O: log) each message is appended once, so its cost
// does not depend on the file's size. Either way a file that someone moved or truncated is
// never rewritten from memory.
//
// Levels: lower is more important; 0 is framed by 60 "=", 1 by 60 "-". Messages above the
// threshold (Level) are dropped; Debug and the trace operations write whatever the threshold.
//
// Every operation is safe from several threads: each message is written whole under one lock,
// which the holding thread may take again. Logging never raises for the file: when it cannot
// be written (full disk, permissions), the lines stay in memory and reach the file with the
// next successful write, and the first failure of a run of them is said once on standard
// error; the work that logs goes on.
class TAppLog final {
 public:
  static constexpr const char* kSingleLine =
      "------------------------------------------------------------";
  static constexpr const char* kDoubleLine =
      "============================================================";

  // A log on the default platform, asked for at each write (so that the process's log follows
  // a test's Env); echoes to the console while the process's run mode is amWinConsole.
  TAppLog();
  // A log on the given platform; aConsoleEcho says whether to echo now (nullptr: never).
  TAppLog(platform::FileSystem& aFs, platform::Clock& aClock, platform::Console& aConsole,
          std::function<bool()> aConsoleEcho);
  TAppLog(const TAppLog&) = delete;
  TAppLog& operator=(const TAppLog&) = delete;

  // Writes txt at AlertLevel when the log is active and AlertLevel <= Level(). DC3 (code 19)
  // characters split txt into several lines.
  void Log(std::uint16_t AlertLevel, const std::string& txt);
  // A dump of txt, 16 cells a line, each cell the character, its code right-aligned in 4 and
  // 3 blanks; through Log. Control characters show as ".", so the dump never breaks a line.
  void LogBin(std::uint16_t AlertLevel, const std::string& txt);
  // "~ " + txt at level 1, whether or not active, whatever the threshold.
  void Debug(const std::string& txt);
  void DoubleLine();

  void Open();
  void Resume();
  void Close();
  void Pause();
  bool Active() const;
  // Deletes the file; the kept lines go into the file again with the next message.
  void Clear();

  int32_t MaxLines() const;
  // At most this many lines are kept (plus a closing frame line); 0 or less: no limit.
  void SetMaxLines(int32_t aValue);
  bool Unique() const;
  void SetUnique(bool aValue);
  std::uint16_t Level() const;
  // Sets the threshold when aValue is 0 to 9; ignores anything else.
  void SetLevel(std::uint16_t aValue);
  std::string FileName() const;
  // Makes the log inactive; creates the name's folder when missing; with Unique appends
  // "_yyyymmdd"; sets the extension to ".log".
  void SetFileName(const std::string& aValue);
  TLogAlertEvent AlertEvent() const;
  void SetAlertEvent(TLogAlertEvent aEvent);
  // Receives every message line like the alert event, and trace lines (level 99) too; the
  // engine sends them to the system journal in service mode. nullptr: none.
  void SetJournal(TLogAlertEvent aJournal);
  // Read without the lock: every search asks.
  bool Tracing() const { return zTracing.load(std::memory_order_relaxed); }
  void SetTracing(bool aValue);

  void TraceOn();
  void TraceOff();
  // Opens a traced operation: ">>> method", indented by depth. Level 99, only while Tracing.
  void TraceInto(const std::string& method);
  // Closes the innermost: "<<< name {ms}". Raises nothing.
  void TraceOutOf();
  // A line inside the innermost traced operation.
  void Trace(const std::string& txt);

  // Writes the lines still pending (their file's lock was held by another process), waiting
  // up to aWait for that lock without keeping other threads from logging meanwhile. True when
  // none is left. Called when the program ends.
  bool Flush(std::chrono::milliseconds aWait);

  // A copy of the kept lines, oldest first: the file as this process last wrote it, or its
  // own latest lines when it has no limit.
  std::vector<std::string> Lines() const;

 private:
  void xxWrite(int32_t aLevel, const std::string& aText);
  void xxAdd(std::string aLine);
  void xxSave(std::unique_ptr<platform::FileLock> aHeld = nullptr);
  void xxLockBusy();
  void xxSaveReplacing();
  void xxSaveAppending();
  std::string xxStamp();
  std::string xxIndent(int32_t aDepth) const;

  // The parts given, or nullptr for the default Env's.
  platform::FileSystem& Fs() const;
  platform::Clock& Time() const;
  platform::Console& Terminal() const;

  platform::FileSystem* zFs = nullptr;
  platform::Clock* zClock = nullptr;
  platform::Console* zConsole = nullptr;
  std::function<bool()> zConsoleEcho;

  std::vector<std::string> zLog;
  // Lines not in the file yet, oldest first; whether the last message ended with a frame.
  std::vector<std::string> zPending;
  bool zPendingClosingFrame = false;
  bool zWriteFailing = false;
  // Since when the file's lock has been held by another process at every write; whether
  // that was said.
  std::optional<std::chrono::steady_clock::time_point> zLockBusySince;
  bool zLockBusySaid = false;
  TLogAlertEvent zJournal;
  int32_t zMaxLines = 0;
  bool zUnique = false;
  std::string zName = "Log.Log";
  std::uint16_t zLevel = 9;
  bool zActive = false;
  TLogAlertEvent zAlertEvent;
  mutable std::recursive_mutex zLock;
  std::vector<TAppLogNode> zTraceStack;
  std::atomic<bool> zTracing{false};  // written under zLock
  int32_t zTraceIndent = 2;
  int32_t zTraceLevel = -1;
};

// The process's log, created inactive on first use.
TAppLog& AppLog();

// Brackets a traced operation: opens it when made, closes it on every way out.
class TTraceScope final {
 public:
  explicit TTraceScope(const std::string& aMethod, TAppLog& aLog = AppLog()) : zLog(aLog) {
    zLog.TraceInto(aMethod);
  }
  ~TTraceScope() { zLog.TraceOutOf(); }
  TTraceScope(const TTraceScope&) = delete;
  TTraceScope& operator=(const TTraceScope&) = delete;

 private:
  TAppLog& zLog;
};

}  // namespace ov8
