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

struct TDMztwlAPI::TImpl {
  explicit TImpl(TEngineContext& aContext)
      : Context(aContext),
        Options(aContext.Module),
        Log(aContext.Log),
        Link(aContext.Link),
        Queue(Options.Queue ? Options.Queue : platform::ThreadMessageQueue()) {}

  TEngineContext& Context;
  const EngineModuleOptions& Options;
  TAppLog& Log;
  EngineServerLink& Link;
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

  platform::FileSystem& Fs() const { return Context.Env.GetFileSystem(); }

  // The WebLinks API's settings, into aSettings: the searches read them from the snapshot
  // alone, so the key is held there and nowhere else.
  void ReadAPISettings(SearchSettings& aSettings) {
    const std::string& file = Context.Paths.AddinIniFile;
    aSettings.APIkey = Trim(GetINIString(Fs(), file, kAddinSection, "APIkey", ""));
    aSettings.APIurl =
        Trim(GetINIString(Fs(), file, kAddinSection, "APIurl", TWebLinksAPI::kDefaultAPIurl));
    aSettings.ServerOnly = GetINIBoolean(Fs(), file, kAddinSection, "ServerOnly", true);
    aSettings.VerifyPeer = GetINIBoolean(Fs(), file, kAddinSection, "VerifyCertificate", true);
    // The plain address is the default and stays allowed, but the administrator must know
    // that anyone on the way can read the key.
    const std::string warning = ClearKeyWarning(aSettings.APIurl);
    if (warning.empty()) {
      ClearKeyWarned.clear();
    } else if (!aSettings.APIkey.empty() && aSettings.APIurl != ClearKeyWarned) {
      Log.Log(1, "   WARNING: " + warning);
      ClearKeyWarned = aSettings.APIurl;
    }
  }

  // The settings of the tick that the library server does not give: the add-in file's, the
  // ports of the communications file. Sets the link's ports and CheckMin.
  SearchSettings ReadSettings() {
    const std::string& addin = Context.Paths.AddinIniFile;
    const std::string& comms = Context.Paths.CommsIniFile;
    const int xmlPort = GetINIInteger(Fs(), comms, kCommsSection, "XMLport", kDefaultXMLport);
    const int svrPort = GetINIInteger(Fs(), comms, kCommsSection, "SVRport", kDefaultSVRport);
    Link.SetXMLport(xmlPort);
    Link.SetSVRport(svrPort);
    Log.Log(2, "INI : " + addin);
    // The snapshot the requests will read: the previous one's values where this tick does
    // not reach them (the library server's, when it does not answer).
    SearchSettings settings = Search->Current().Settings;
    settings.DispName = GetINIString(Fs(), addin, kAddinSection, "Name", "ZanteloAPI");
    settings.IDbase = kIDbase;
    settings.EnginePort = static_cast<std::uint16_t>(xmlPort + kEnginePortOffset);
    CheckMin =
        std::max(2, GetINIInteger(Fs(), addin, kAddinSection, "Cycle", kDefaultCycleMinutes));
    ReadAPISettings(settings);
    return settings;
  }

  void EnableTimer(TDMztwlAPI* aModule) {
    Timer = Queue->SetTimer(Interval, [aModule] { aModule->TimerTimer(); });
  }
  void DisableTimer() {
    if (Timer != 0) Queue->KillTimer(Timer);
    Timer = 0;
  }
};

TDMztwlAPI::TDMztwlAPI(TEngineContext& aContext) : zImpl(std::make_unique<TImpl>(aContext)) {
  TImpl& m = *zImpl;
  m.Search = std::make_unique<TSearchService>(aContext);
  aContext.State.Enter(asInitialising);
  m.Interval = m.Options.StartInterval;
  m.EnableTimer(this);
}

TDMztwlAPI::~TDMztwlAPI() {
  zImpl->DisableTimer();
  if (zImpl->HTTPsvr) zImpl->HTTPsvr->Stop();
}

std::string TDMztwlAPI::Status() const {
  const std::uint16_t code = zImpl->Context.State.State();
  // Codes the engine never enters have no text.
  if (code == asBackingUp || code == asRestoring || code == asShutdown) return {};
  return TAppState::TextOf(code);
}

void TDMztwlAPI::LogServiceStatus() { zImpl->Log.Log(1, Status()); }

void TDMztwlAPI::ResetStatus() { zImpl->Context.State.Enter(asUnknown); }

void TDMztwlAPI::ShutDown() { zImpl->Context.State.Enter(asClosing); }

void TDMztwlAPI::TimerTimer() {
  TImpl& m = *zImpl;
  m.DisableTimer();
  try {
    // The server registered with first: a local user on 127.0.0.1 must not take its place.
    m.Link.SetServerAddress(m.Link.KnownServer());
    SearchSettings settings = m.ReadSettings();
    if (settings.APIkey.empty()) {
      m.Search->Publish(settings);
      m.Log.Log(1, "   ERROR  : Weblinks API key not specified");
    } else if (m.Link.CheckComms()) {
      xxGoLive(settings);
    } else {
      m.Search->Publish(settings);
      m.Log.Log(0, "OVv8 Server did NOT respond");
      m.Interval *= 2;
    }
  } catch (const std::exception& e) {
    // A settings file that cannot be written, or a port that cannot be bound: say so and try
    // again at the next tick rather than stop the cycle for good.
    try {
      m.Log.Log(0, std::string("   ERROR  : ") + e.what());
    } catch (...) {
    }
  }
  m.EnableTimer(this);
}

void TDMztwlAPI::xxGoLive(SearchSettings& aSettings) {
  TImpl& m = *zImpl;
  aSettings.ServerPeers.assign({m.Link.ServerAddress()});
  for (const TCommaItem& item : SplitCommaText(m.Link.ServerAddressList())) {
    aSettings.ServerPeers.push_back(item.Text);
  }
  aSettings.LibVirtualID = m.Link.LibVirtualID();
  const std::uint16_t enginePort = aSettings.EnginePort;
  xxLogLiveSettings(enginePort);
  const std::string line = TAppLog::kSingleLine;
  const bool registered = m.Link.XMLexternal(kEngineType, aSettings.DispName, enginePort);
  m.Log.Log(2, registered ? "  Registered OK" : "  Registeration FAILED");
  m.Log.Log(2, line);
  m.Search->Publish(aSettings);
  xxActivateListener(enginePort);
  m.Context.State.Enter(asReady);
  m.Interval = m.CheckMin * m.Options.CycleMinute;
}

void TDMztwlAPI::xxLogLiveSettings(std::uint16_t aEnginePort) {
  TImpl& m = *zImpl;
  TAppLog& log = m.Log;
  const std::string line = TAppLog::kSingleLine;
  log.Log(2, line);
  log.Log(2, "   EXE      : " + m.Context.Program.Path);
  log.Log(2, "   INI      : " + m.Context.Paths.AddinIniFile);
  log.Log(2, "   LOG      : " + log.FileName());
  log.Log(2, "   OV8-SVR  : " + m.Link.ServerAddress());
  log.Log(2, "   OV8-Port : " + std::to_string(m.Link.XMLport()));
  log.Log(2, line);
  log.Log(2, "   Weblinks");
  log.Log(2, "      port  : " + std::to_string(aEnginePort));
  log.Log(2, line);
  if (log.Tracing()) log.Log(1, line);
  log.Log(2, line);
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
  m.HTTPsvr = m.Context.Env.GetHttp().Listen(options, m.Search->ListenerHandler());
  m.ListenerPort = aPort;
}

TSearchService& TDMztwlAPI::Search() { return *zImpl->Search; }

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
