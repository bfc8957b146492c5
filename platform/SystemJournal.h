#pragma once

#include <string>

namespace ov8::platform {

// Priorities of the system journal (the syslog numbers).
enum class JournalPriority { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// Sends one line to the system journal under aIdentifier (the journal's SYSLOG_IDENTIFIER).
// Nothing happens when there is no journal; failures are ignored, as a lost journal line
// must not stop the work it reports. Safe from several threads.
void WriteJournal(JournalPriority aPriority, const std::string& aIdentifier,
                  const std::string& aText);

}  // namespace ov8::platform
