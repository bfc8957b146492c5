#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ovEngineContext.h"
#include "engine/ovSearch.h"
#include "engine/ovService.h"
#include "platform/Http.h"

namespace ov8 {

// The engine's module: the settings the tick reads, the HTTP listener that answers "search"
// and the timer of the housekeeping cycle.
//
// Threads: create, use and destroy the module on one thread, whose message queue drives the
// timer (the run routine's thread). Status, Terminate and Pause may be read from any thread.
// It works with the context's log, state, WebLinks client, server link, paths and Env, which
// must outlive it.
// The listener answers requests on its own I/O threads; a request waiting for the WebLinks
// API holds none of them.
class TDMztwlAPI final : public TEngineModule {
 public:
  // Enters state 3 ("Initialising") and starts the timer (first tick after the context's
  // StartInterval). The listener stays closed until a tick finds the library server.
  explicit TDMztwlAPI(TEngineContext& aContext);
  TDMztwlAPI(const TDMztwlAPI&) = delete;
  TDMztwlAPI& operator=(const TDMztwlAPI&) = delete;
  // Stops the timer and the listener.
  ~TDMztwlAPI() override;

  // The text of the application state: "Unknown", "Initialising", "Ready", "Closing" ...
  std::string Status() const override;
  // Writes Status() to the log at level 1.
  void LogServiceStatus() override;
  // Enters state 1 ("Unknown").
  void ResetStatus() override;
  // Enters state 12 ("Closing").
  void ShutDown() override;
  // Runs TimerTimer at once.
  void Reload() override { TimerTimer(); }

  // The housekeeping tick; the timer calls it. Never raises: a settings file that cannot be
  // written is logged and the cycle goes on.
  void TimerTimer();

  // Mirrors the pause request of the shared status; the module does not act on it.
  bool Pause() const override { return zPause.load(); }
  void SetPause(bool aPause) override { zPause = aPause; }
  // The module never asks the run loop to end.
  bool Terminate() const override { return false; }

  // The searches the listener hands its requests to, with the settings the last tick published.
  TSearchService& Search();

  // State seen by tests and the bench host.
  bool TimerEnabled() const;
  std::chrono::milliseconds TimerInterval() const;
  // The port the listener is bound to; 0 while it is closed.
  std::uint16_t ListenerPort() const;
  // The values the last tick set.
  std::string DispName() const;
  std::int32_t CheckMin() const;
  std::int32_t IDbase() const;
  std::uint16_t EnginePort() const;

 private:
  // Opens the listener on aPort, or moves it there when it listens elsewhere.
  void xxActivateListener(std::uint16_t aPort);

  // Publishes the settings of a tick that found the library server, registers and listens.
  void xxGoLive(SearchSettings& aSettings);
  void xxLogLiveSettings(std::uint16_t aEnginePort);

  struct TImpl;
  std::unique_ptr<TImpl> zImpl;
  std::atomic<bool> zPause{false};
};

}  // namespace ov8
