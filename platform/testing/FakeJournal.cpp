/*
 * Keeps each journal write (priority, identifier, text) in call order under one mutex; Entries
 * hands tests a copy.
 */
#include "platform/testing/FakeJournal.h"

namespace ov8::platform {

void FakeJournal::Write(JournalPriority aPriority, const std::string& aIdentifier,
                        const std::string& aText) {
  std::lock_guard guard(zLock);
  zEntries.push_back({aPriority, aIdentifier, aText});
}

std::vector<FakeJournal::Entry> FakeJournal::Entries() const {
  std::lock_guard guard(zLock);
  return zEntries;
}

}  // namespace ov8::platform
