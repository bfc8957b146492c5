/*
 * Writes messages to the systemd journal through a SystemJournal that NewLinuxJournal creates.
 */
#include <systemd/sd-journal.h>

#include "platform/linux/LinuxBackends.h"

namespace ov8::platform {
namespace {

class LinuxJournal final : public SystemJournal {
 public:
  // The priority goes in as its integer value, and a failed send is ignored.
  void Write(JournalPriority aPriority, const std::string& aIdentifier,
             const std::string& aText) override {
    (void)sd_journal_send("MESSAGE=%s", aText.c_str(), "PRIORITY=%d", static_cast<int>(aPriority),
                          "SYSLOG_IDENTIFIER=%s", aIdentifier.c_str(), nullptr);
  }
};

}  // namespace

std::unique_ptr<SystemJournal> NewLinuxJournal() { return std::make_unique<LinuxJournal>(); }

}  // namespace ov8::platform
