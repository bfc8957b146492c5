#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ovSearch.h"
#include "platform/Env.h"
#include "platform/Http.h"
#include "platform/MessageQueue.h"

namespace ov8 {

class TAppLog;
class TAppState;
class TWebLinksAPI;

// What the engine module needs of the library-server link: the process-wide server record
// and server client. DefaultEngineServerLink() goes to them; tests put a fake in its place.
// Every method is called on the module's own thread only, except LibVirtualID, which the
// request threads call.
class EngineServerLink {
 public:
  virtual ~EngineServerLink() = default;
  // The server record's current server address (each tick sets KnownServer()).
  virtual void SetServerAddress(const std::string& aAddress) = 0;
  virtual std::string ServerAddress() = 0;
  // The server the engine last registered with, or the settings' "SVRip", or "127.0.0.1"
  // when neither is known: the address a check starts from.
  virtual std::string KnownServer() = 0;
  virtual void SetXMLport(int aPort) = 0;
  virtual int XMLport() = 0;
  virtual void SetSVRport(int aPort) = 0;
  // True when the library server answers; may ask the calling thread's queue to quit.
  virtual bool CheckComms() = 0;
  // True when the library server accepted the registration.
  virtual bool XMLexternal(int aType, const std::string& aName, int aPort) = 0;
  // The virtual library identifier of the server record. Safe from any thread.
  virtual std::int32_t LibVirtualID() = 0;
  // The library server's own addresses as its last configuration listed them (comma text).
  virtual std::string ServerAddressList() { return ServerAddress(); }
};

// The listener's open-connection cap for a process allowed aDescriptorLimit open descriptors
// (0: no limit known): a held search takes two (its connection and the upstream one), and a
// reserve stays for the log, settings files and the library-server link.
std::size_t EngineConnectionCap(std::size_t aDescriptorLimit);

// The process-wide link (the shared TOVcomms and TSvrInfo).
EngineServerLink& DefaultEngineServerLink();

// How a module is wired. Every member left at its default takes the process's own object, so
// the run routine creates a module with TDMztwlAPI(). Tests shorten the intervals and hand in
// fakes.
struct EngineModuleOptions {
  // The settings files; empty: ServerPaths().AddinIniFile and ServerPaths().CommsIniFile.
  std::string AddinIniFile;
  std::string CommsIniFile;
  // Paths named by the tick's log lines; empty: the running program and ServerPaths().LogFile.
  std::string ProgramPath;
  std::string LogFile;
  TAppLog* Log = nullptr;            // AppLog()
  TAppState* State = nullptr;        // AppState()
  TWebLinksAPI* WebLinks = nullptr;  // WebLinksAPI()
  EngineServerLink* Link = nullptr;  // DefaultEngineServerLink()
  platform::Env* Env = nullptr;      // platform::Env::Default(); its HTTP runs the listener
  // The queue whose timers drive the cycle; empty: the creating thread's queue.
  std::shared_ptr<platform::MessageQueue> Queue;
  // The interval of the first tick and of the ticks while no API key is set.
  std::chrono::milliseconds StartInterval{3000};
  // The length of one minute of the setting "Cycle".
  std::chrono::milliseconds CycleMinute{60000};
  // The listener's address; empty: every local address.
  std::string ListenAddress;
  // The listener's limits and threads (its Address and Port are set by the module).
  platform::HttpServerOptions Server = DefaultEngineServerOptions();

  static platform::HttpServerOptions DefaultEngineServerOptions();
};

// The engine's module: the settings the tick reads, the HTTP listener that answers "search"
// and the timer of the housekeeping cycle.
//
// Threads: create, use and destroy the module on one thread, whose message queue drives the
// timer (the run routine's thread). Status, Terminate and Pause may be read from any thread.
// The listener answers requests on its own I/O threads; a request waiting for the WebLinks
// API holds none of them.
class TDMztwlAPI final {
 public:
  // Fixes the add-in settings file, enters state 3 ("Initialising") and starts the timer
  // (first tick after StartInterval). The listener stays closed until a tick finds the
  // library server.
  explicit TDMztwlAPI(EngineModuleOptions aOptions = {});
  TDMztwlAPI(const TDMztwlAPI&) = delete;
  TDMztwlAPI& operator=(const TDMztwlAPI&) = delete;
  // Stops the timer and the listener.
  ~TDMztwlAPI();

  // The text of the application state: "Unknown", "Initialising", "Ready", "Closing" ...
  std::string Status() const;
  // Writes Status() to the log at level 1.
  void LogServiceStatus();
  // Enters state 1 ("Unknown").
  void ResetStatus();
  // Enters state 12 ("Closing").
  void ShutDown();

  // The housekeeping tick; the timer calls it. Never raises: a settings file that cannot be
  // written is logged and the cycle goes on.
  void TimerTimer();

  // The listener's request event. Answers through aResponder, later when the search waits
  // for the WebLinks API; never blocks.
  void HTTPsvrCommandGet(const platform::HttpRequest& aRequest,
                         std::shared_ptr<platform::HttpResponder> aResponder);

  // When set, the run loop ends. The module never sets it.
  std::atomic<bool> Terminate{false};
  // Mirrors the pause request of the shared status; the module does not act on it.
  std::atomic<bool> Pause{false};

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

  struct TImpl;
  std::unique_ptr<TImpl> zImpl;
};

}  // namespace ov8
