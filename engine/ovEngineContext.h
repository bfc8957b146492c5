#pragma once

// The engine's wiring: one object that the program builds at its start and hands by reference
// to the service host, the module and the search service.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/Env.h"
#include "platform/Http.h"
#include "platform/MessageQueue.h"
#include "serverlink/ovVariables.h"

namespace ov8 {

class TAppLog;
class TAppState;
class TOVcomms;
class TWebLinksAPI;

// What the engine needs of the library-server link: the server record and the server client.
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

// The link over a server client and the record it works on (the program's: the start-up's
// shared client). aComms must outlive the link.
class TOVcommsLink final : public EngineServerLink {
 public:
  explicit TOVcommsLink(TOVcomms& aComms) : zComms(aComms) {}
  void SetServerAddress(const std::string& aAddress) override;
  std::string ServerAddress() override;
  std::string KnownServer() override;
  void SetXMLport(int aPort) override;
  int XMLport() override;
  void SetSVRport(int aPort) override;
  bool CheckComms() override;
  bool XMLexternal(int aType, const std::string& aName, int aPort) override;
  std::int32_t LibVirtualID() override;
  std::string ServerAddressList() override;

 private:
  TOVcomms& zComms;
};

// The listener's open-connection cap for a process allowed aDescriptorLimit open descriptors
// (0: no limit known): a held search takes two (its connection and the upstream one), and a
// reserve stays for the log, settings files and the library-server link.
std::size_t EngineConnectionCap(std::size_t aDescriptorLimit);

// The engine listener's limits, threads and time-outs for a process allowed aDescriptorLimit
// open descriptors (0: no limit known). Its Address and Port are set by the module.
platform::HttpServerOptions EngineServerOptions(std::size_t aDescriptorLimit);

// The module's tuning, plain values that tests shorten.
struct EngineModuleOptions {
  // The queue whose timers drive the cycle; empty: the creating thread's queue.
  std::shared_ptr<platform::MessageQueue> Queue;
  // The interval of the first tick and of the ticks while no API key is set.
  std::chrono::milliseconds StartInterval{3000};
  // The length of one minute of the setting "Cycle".
  std::chrono::milliseconds CycleMinute{60000};
  // The listener's address; empty: every local address.
  std::string ListenAddress;
  // The listener's limits and threads; the program sets them from its descriptor limit.
  platform::HttpServerOptions Server = EngineServerOptions(0);
};

// What the engine program is, as its start-up found it.
struct TEngineProgram {
  std::string Name;          // file name without extension, for the usage text
  std::string Path;          // full path, the start of the service's command line
  std::string ComputerName;  // the domain of local accounts in the security listing
  std::uint32_t ProcessId = 0;
};

// Everything the engine works with. The program fills it once from its start-up (the
// process's Env, log, application state, WebLinks client, server link and paths); tests fill
// it with fakes. Every referenced object outlives every user of the context.
struct TEngineContext {
  platform::Env& Env;  // every OS facility; the listener runs on its HTTP
  TAppLog& Log;
  TAppState& State;
  TWebLinksAPI& WebLinks;
  EngineServerLink& Link;
  // The engine's stop as every wait of a run sees it: the run loop's wait between cycles and
  // the waits of the search for the library server end at once when it is requested, so that
  // a stop (SIGTERM, /STOP, systemctl stop) never waits for them. Requested by the run's stop
  // watcher; reset when a run starts.
  platform::StopSignal& Stop;
  // The settled folders and files: the settings files the tick reads, the run folders, the
  // settings file the service is given.
  TServerPaths Paths;
  TEngineProgram Program;
  EngineModuleOptions Module;
};

}  // namespace ov8
