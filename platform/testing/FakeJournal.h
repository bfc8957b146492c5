#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/SystemJournal.h"

namespace ov8::platform {

// A system journal for tests: keeps every line written. Thread-safe.
class FakeJournal final : public SystemJournal {
 public:
  struct Entry {
    JournalPriority Priority;
    std::string Identifier;
    std::string Text;
    bool operator==(const Entry&) const = default;
  };

  void Write(JournalPriority aPriority, const std::string& aIdentifier,
             const std::string& aText) override;

  std::vector<Entry> Entries() const;

 private:
  mutable std::mutex zLock;
  std::vector<Entry> zEntries;
};

}  // namespace ov8::platform
