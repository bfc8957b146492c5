#pragma once

#include <string>

namespace ov8::platform {

// Priorities of the system journal (the syslog numbers).
enum class JournalPriority { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// The system's journal (on Windows the application event log). Safe from several threads.
class SystemJournal {
 public:
  virtual ~SystemJournal() = default;

  // Sends one line under aIdentifier (the journal's SYSLOG_IDENTIFIER, the event source).
  // Nothing happens when there is no journal; failures are ignored, as a lost journal line
  // must not stop the work it reports.
  virtual void Write(JournalPriority aPriority, const std::string& aIdentifier,
                     const std::string& aText) = 0;
};

}  // namespace ov8::platform
