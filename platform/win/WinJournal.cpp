// The system journal on Windows: the application event log.
#include "platform/win/WinSupport.h"

#include "platform/win/WinBackends.h"

namespace ov8::platform {
namespace {

class WinJournal final : public SystemJournal {
 public:
  // A source is registered and released on every call, so no handle is kept between writes; when
  // registration fails, the entry is dropped without an error.
  void Write(JournalPriority aPriority, const std::string& aIdentifier,
             const std::string& aText) override {
    HANDLE source = ::RegisterEventSourceW(nullptr, win_support::Widen(aIdentifier).c_str());
    if (source == nullptr) return;
    // Error and Warning map to their own event types; every other priority is logged as
    // information.
    const WORD type = aPriority == JournalPriority::Error     ? EVENTLOG_ERROR_TYPE
                      : aPriority == JournalPriority::Warning ? EVENTLOG_WARNING_TYPE
                                                              : EVENTLOG_INFORMATION_TYPE;
    const std::wstring text = win_support::Widen(aText);
    // The text goes in as the event's single insertion string, with event ID and category 0.
    const wchar_t* strings[] = {text.c_str()};
    ::ReportEventW(source, type, 0, 0, nullptr, 1, 0, strings, nullptr);
    ::DeregisterEventSource(source);
  }
};

}  // namespace

std::unique_ptr<SystemJournal> NewWinJournal() { return std::make_unique<WinJournal>(); }

}  // namespace ov8::platform
