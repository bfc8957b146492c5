#include "engine/ovDMztwlAPI.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "Utility/ocClasses.h"
#include "Utility/ocINI.h"
#include "Utility/ocLog.h"
#include "Utility/ocSystemInfo.h"
#include "Utility/ocTextConv.h"
#include "Utility/ocWebLinksAPI.h"
#include "engine/ovSearch.h"
#include "engine/ovService.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "serverlink/ovVariables.h"

namespace ov8 {

namespace {

constexpr const char* kCommsSection = "OVsvr";
// What the engine registers as with the library server: an external web-links engine.
constexpr std::uint16_t kEngineType = 2;
}  // namespace

std::size_t EngineConnectionCap(std::size_t aDescriptorLimit) {
  constexpr std::size_t kReserve = 64;
  constexpr std::size_t kFloor = 16;
  // Beyond this the upstream's own limits, not ours, decide; and memory stays bounded.
  constexpr std::size_t kCeiling = 32'768;
  if (aDescriptorLimit == 0) return kCeiling;
  if (aDescriptorLimit <= kReserve + 2 * kFloor) return kFloor;
  return std::min(kCeiling, (aDescriptorLimit - kReserve) / 2);
}

platform::HttpServerOptions EngineModuleOptions::DefaultEngineServerOptions() {
  platform::HttpServerOptions options;
  // A search runs whole on its connection's thread: the WebLinks exchange it starts runs
  // there too, and so does the document. One thread serves hundreds of waiting searches, as
  // none of them holds it; a second lets searches go on while the first is held up by the
  // scheduler, which on a busy two-core machine is what the slowest answers wait for.
  options.Threads = 2;
  // But the second takes connections only once the first holds 64: a thread with a few
  // connections sleeps and is woken for nearly every request, and with its connections
  // spread over two threads the engine spent a tenth more processor time on each search
  // (and answered a tenth fewer) at 16 connections. With 64 a thread is seldom idle.
  options.ThreadFill = 64;
  options.MaxHeaderBytes = 16 * 1024;
  options.MaxBodyBytes = 64 * 1024;
  // The engine's start-up has raised the descriptor limit as far as it may go.
  options.MaxConnections = EngineConnectionCap(
      platform::Env::Default().GetProcessResources().DescriptorLimit());
  // Clients that open connections and send nothing, or a byte at a time, cannot keep the
  // library server out: each other address holds at most 64, a header must arrive within
  // 10 s, and a quarter of the connections (at most 128) are kept for the server (127.0.0.1,
  // ::1 and its listed addresses).
  options.MaxConnectionsPerAddress = 64;
  options.ReservedConnections = std::min<std::size_t>(128, options.MaxConnections / 4);
  options.HeaderTimeout = std::chrono::seconds(10);
  options.RequestTimeout = std::chrono::seconds(15);
  options.WriteTimeout = std::chrono::seconds(15);
  // A stop ends the engine within a second: answers still being made get half of it.
  options.StopGrace = std::chrono::milliseconds(500);
  return options;
}

struct TDMztwlAPI::TImpl {
  EngineModuleOptions Options;
  TAppLog* Log = nullptr;
  TAppState* State = nullptr;
  TWebLinksAPI* WebLinks = nullptr;
  EngineServerLink* Link = nullptr;
  platform::Http* Http = nullptr;
  platform::FileSystem* Fs = nullptr;
  std::shared_ptr<platform::MessageQueue> Queue;

  platform::TimerId Timer = 0;
  std::chrono::milliseconds Interval{0};
  std::int32_t CheckMin = kDefaultCycleMinutes;
  // The searches, with the settings the tick publishes. Declared before the listener, which
  // goes first.
  std::unique_ptr<TSearchService> Search;
  std::unique_ptr<platform::HttpServer> HTTPsvr;
  std::atomic<std::uint16_t> ListenerPort{0};

  // The API address the key was last said to travel to in clear: said once, and again when
  // the address changes.
  std::string ClearKeyWarned;

  // The WebLinks API's settings, into aSettings and the WebLinks client.
  void ReadAPISettings(SearchSettings& aSettings) {
    const std::string& file = Options.AddinIniFile;
    const std::string key = Trim(GetINIString(*Fs, file, kAddinSection, "APIkey", ""));
    const std::string url =
        Trim(GetINIString(*Fs, file, kAddinSection, "APIurl", TWebLinksAPI::kDefaultAPIurl));
    WebLinks->SetAPIkey(key);
    WebLinks->SetAPIurl(url);
    aSettings.APIkey = key;
    aSettings.APIurl = url;
    aSettings.ServerOnly = GetINIBoolean(*Fs, file, kAddinSection, "ServerOnly", true);
    aSettings.VerifyPeer = GetINIBoolean(*Fs, file, kAddinSection, "VerifyCertificate", true);
    WebLinks->SetVerifyPeer(aSettings.VerifyPeer);
    // The plain address is the default and stays allowed, but the administrator must know
    // that anyone on the way can read the key.
    const std::string warning = ClearKeyWarning(url);
    if (warning.empty()) {
      ClearKeyWarned.clear();
    } else if (!key.empty() && url != ClearKeyWarned) {
      Log->Log(1, "   WARNING: " + warning);
      ClearKeyWarned = url;
    }
  }

  void EnableTimer(TDMztwlAPI* aModule) {
    Timer = Queue->SetTimer(Interval, [aModule] { aModule->TimerTimer(); });
  }
  void DisableTimer() {
    if (Timer != 0) Queue->KillTimer(Timer);
    Timer = 0;
  }
};

TDMztwlAPI::TDMztwlAPI(EngineModuleOptions aOptions) : zImpl(std::make_unique<TImpl>()) {
  TImpl& m = *zImpl;
  m.Options = std::move(aOptions);
  m.Log = m.Options.Log ? m.Options.Log : &AppLog();
  m.State = m.Options.State ? m.Options.State : &AppState();
  m.WebLinks = m.Options.WebLinks ? m.Options.WebLinks : &WebLinksAPI();
  m.Link = m.Options.Link ? m.Options.Link : &DefaultEngineServerLink();
  platform::Env& env = m.Options.Env ? *m.Options.Env : platform::Env::Default();
  m.Http = &env.GetHttp();
  m.Fs = &env.GetFileSystem();
  m.Queue = m.Options.Queue ? m.Options.Queue : platform::ThreadMessageQueue();
  m.Search = std::make_unique<TSearchService>(*m.Log, *m.WebLinks, env.GetClock());
  if (m.Options.AddinIniFile.empty()) m.Options.AddinIniFile = ServerPaths().AddinIniFile;
  if (m.Options.CommsIniFile.empty()) m.Options.CommsIniFile = ServerPaths().CommsIniFile;
  m.State->Enter(asInitialising);
  m.Interval = m.Options.StartInterval;
  m.EnableTimer(this);
}

TDMztwlAPI::~TDMztwlAPI() {
  zImpl->DisableTimer();
  if (zImpl->HTTPsvr) zImpl->HTTPsvr->Stop();
}

std::string TDMztwlAPI::Status() const {
  const std::uint16_t code = zImpl->State->State();
  // Codes the engine never enters have no text.
  if (code == asBackingUp || code == asRestoring || code == asShutdown) return {};
  return TAppState::TextOf(code);
}

void TDMztwlAPI::LogServiceStatus() { zImpl->Log->Log(1, Status()); }

void TDMztwlAPI::ResetStatus() { zImpl->State->Enter(asUnknown); }

void TDMztwlAPI::ShutDown() { zImpl->State->Enter(asClosing); }

void TDMztwlAPI::TimerTimer() {
  TImpl& m = *zImpl;
  TAppLog& log = *m.Log;
  const std::string line = TAppLog::kSingleLine;
  m.DisableTimer();
  try {
    // The server registered with first: a local user on 127.0.0.1 must not take its place.
    m.Link->SetServerAddress(m.Link->KnownServer());
    const int xmlPort =
        GetINIInteger(*m.Fs, m.Options.CommsIniFile, kCommsSection, "XMLport", kDefaultXMLport);
    const int svrPort =
        GetINIInteger(*m.Fs, m.Options.CommsIniFile, kCommsSection, "SVRport", kDefaultSVRport);
    m.Link->SetXMLport(xmlPort);
    m.Link->SetSVRport(svrPort);
    log.Log(2, "INI : " + m.Options.AddinIniFile);

    // The snapshot the requests will read: the previous one's values where this tick does
    // not reach them (the library server's, when it does not answer).
    SearchSettings settings = m.Search->Current().Settings;
    settings.DispName =
        GetINIString(*m.Fs, m.Options.AddinIniFile, kAddinSection, "Name", "ZanteloAPI");
    settings.IDbase = kIDbase;
    settings.EnginePort = static_cast<std::uint16_t>(xmlPort + kEnginePortOffset);
    const std::uint16_t enginePort = settings.EnginePort;
    m.CheckMin = std::max(2, GetINIInteger(*m.Fs, m.Options.AddinIniFile, kAddinSection, "Cycle",
                                           kDefaultCycleMinutes));
    m.ReadAPISettings(settings);
    const std::string& key = settings.APIkey;

    if (key.empty()) {
      m.Search->Publish(settings);
      log.Log(1, "   ERROR  : Weblinks API key not specified");
    } else if (m.Link->CheckComms()) {
      settings.ServerPeers.assign({m.Link->ServerAddress()});
      for (const TCommaItem& item : SplitCommaText(m.Link->ServerAddressList())) {
        settings.ServerPeers.push_back(item.Text);
      }
      settings.LibVirtualID = m.Link->LibVirtualID();
      const std::string program =
          m.Options.ProgramPath.empty() ? AppInfo().ProgramPath : m.Options.ProgramPath;
      const std::string logFile = m.Options.LogFile.empty() ? log.FileName() : m.Options.LogFile;
      log.Log(2, line);
      log.Log(2, "   EXE      : " + program);
      log.Log(2, "   INI      : " + m.Options.AddinIniFile);
      log.Log(2, "   LOG      : " + logFile);
      log.Log(2, "   OV8-SVR  : " + m.Link->ServerAddress());
      log.Log(2, "   OV8-Port : " + std::to_string(m.Link->XMLport()));
      log.Log(2, line);
      log.Log(2, "   Weblinks");
      log.Log(2, "      port  : " + std::to_string(enginePort));
      log.Log(2, line);
      if (log.Tracing()) log.Log(1, line);
      log.Log(2, line);
      const bool registered = m.Link->XMLexternal(kEngineType, settings.DispName, enginePort);
      log.Log(2, registered ? "  Registered OK" : "  Registeration FAILED");
      log.Log(2, line);
      m.Search->Publish(settings);
      xxActivateListener(enginePort);
      m.State->Enter(asReady);
      m.Interval = m.CheckMin * m.Options.CycleMinute;
    } else {
      m.Search->Publish(settings);
      log.Log(0, "OVv8 Server did NOT respond");
      m.Interval *= 2;
    }
  } catch (const std::exception& e) {
    // A settings file that cannot be written, or a port that cannot be bound: say so and try
    // again at the next tick rather than stop the cycle for good.
    try {
      log.Log(0, std::string("   ERROR  : ") + e.what());
    } catch (...) {
    }
  }
  m.EnableTimer(this);
}

void TDMztwlAPI::xxActivateListener(std::uint16_t aPort) {
  TImpl& m = *zImpl;
  if (m.HTTPsvr) {
    if (m.ListenerPort.load() == aPort) return;
    // The library server has moved its XML port: follow it, so that the port announced by
    // the registration is the one that answers.
    m.HTTPsvr->Stop();
    m.HTTPsvr.reset();
    m.ListenerPort = 0;
  }
  platform::HttpServerOptions options = m.Options.Server;
  options.Address = m.Options.ListenAddress;
  options.Port = aPort;
  // The listener goes before the search unit.
  options.IsPreferredPeer = m.Search->PreferredPeerTest();
  options.OnRefused = m.Search->RefusalNote();
  m.HTTPsvr = m.Http->Listen(options, m.Search->ListenerHandler());
  m.ListenerPort = aPort;
}

void TDMztwlAPI::HTTPsvrCommandGet(const platform::HttpRequest& aRequest,
                                   std::shared_ptr<platform::HttpResponder> aResponder) {
  zImpl->Search->Handle(aRequest, std::move(aResponder));
}

bool TDMztwlAPI::TimerEnabled() const { return zImpl->Timer != 0; }
std::chrono::milliseconds TDMztwlAPI::TimerInterval() const { return zImpl->Interval; }
std::uint16_t TDMztwlAPI::ListenerPort() const { return zImpl->ListenerPort.load(); }
std::string TDMztwlAPI::DispName() const { return zImpl->Search->Current().Settings.DispName; }
std::int32_t TDMztwlAPI::CheckMin() const { return zImpl->CheckMin; }
std::int32_t TDMztwlAPI::IDbase() const { return zImpl->Search->Current().Settings.IDbase; }
std::uint16_t TDMztwlAPI::EnginePort() const {
  return zImpl->Search->Current().Settings.EnginePort;
}

}  // namespace ov8
