#include <systemd/sd-journal.h>

#include "platform/SystemJournal.h"

namespace ov8::platform {

void WriteJournal(JournalPriority aPriority, const std::string& aIdentifier,
                  const std::string& aText) {
  (void)sd_journal_send("MESSAGE=%s", aText.c_str(), "PRIORITY=%d", static_cast<int>(aPriority),
                        "SYSLOG_IDENTIFIER=%s", aIdentifier.c_str(), nullptr);
}

}  // namespace ov8::platform
