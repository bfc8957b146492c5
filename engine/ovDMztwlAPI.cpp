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
#include "platform/Descriptors.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "serverlink/ovVariables.h"

namespace ov8 {

namespace {

constexpr const char* kAddinSection = "OV8_ZTWLAPIservice";
constexpr const char* kCommsSection = "OVsvr";
constexpr std::chrono::milliseconds kReadyInterval{900'000};
// Longer targets are refused before any work: no search term needs them.
constexpr std::size_t kMaxTargetBytes = 8 * 1024;

bool IsServedMethod(const std::string& aMethod) {
  return aMethod == "GET" || aMethod == "HEAD" || aMethod == "POST";
}

platform::HttpAnswer PlainAnswer(int aStatus, std::string aBody) {
  platform::HttpAnswer answer;
  answer.Status = aStatus;
  answer.ContentType = "text/plain; charset=ISO-8859-1";
  answer.Body = std::move(aBody);
  return answer;
}

// The parameters of a request: the query's, then those of a form body.
QueryParams RequestParams(const platform::HttpRequest& aRequest) {
  const std::string contentType = aRequest.Header("Content-Type");
  const std::string charset = platform::HttpCharset(contentType);
  QueryParams params = ParseQueryParams(aRequest.Query, charset);
  const std::string_view type = std::string_view(contentType).substr(0, contentType.find(';'));
  if (aRequest.Method == "POST" && SameText(Trim(type), "application/x-www-form-urlencoded")) {
    QueryParams form = ParseQueryParams(aRequest.Body, charset);
    params.insert(params.end(), std::make_move_iterator(form.begin()),
                  std::make_move_iterator(form.end()));
  }
  return params;
}

// Logs searches refused for want of descriptors: at most one line every ten seconds, with the
// number refused since the last one, however many arrive at once.
void NoteRefusedSearch(TAppLog& aLog) {
  static std::atomic<std::int64_t> nextLine{0};
  static std::atomic<std::uint64_t> refused{0};
  ++refused;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t due = nextLine.load();
  if (now < due || !nextLine.compare_exchange_strong(due, now + 10'000)) return;
  try {
    aLog.Log(0, "   ERROR  : no descriptor left for the WebLinks connection; " +
                    std::to_string(refused.exchange(0)) + " search(es) answered 503");
  } catch (...) {
  }
}

}  // namespace

namespace {

// An IPv4 address as an IPv6 listener reports it ("::ffff:10.0.0.1") is that IPv4 address.
std::string_view PlainPeer(std::string_view aPeer) {
  constexpr std::string_view kMapped = "::ffff:";
  if (aPeer.size() > kMapped.size() && SameText(aPeer.substr(0, kMapped.size()), kMapped) &&
      aPeer.find('.') != std::string_view::npos) {
    aPeer.remove_prefix(kMapped.size());
  }
  return aPeer;
}

}  // namespace

bool PeerMaySearch(const std::string& aPeer, const std::vector<std::string>& aServerAddresses) {
  const std::string_view peer = PlainPeer(aPeer);
  if (peer.starts_with("127.") || peer == "::1") return true;
  for (const std::string& address : aServerAddresses) {
    if (!address.empty() && PlainPeer(address) == peer) return true;
  }
  return false;
}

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
  options.MaxHeaderBytes = 16 * 1024;
  options.MaxBodyBytes = 64 * 1024;
  // The engine's start-up has raised the descriptor limit as far as it may go.
  options.MaxConnections = EngineConnectionCap(platform::DescriptorLimit());
  // Clients that open connections and send nothing, or a byte at a time, cannot keep the
  // library server out: each other address holds at most 64, a header must arrive within
  // 10 s, and a quarter of the connections (at most 128) are kept for the server (loopback
  // and its listed addresses).
  options.MaxConnectionsPerAddress = 64;
  options.ReservedConnections = std::min<std::size_t>(128, options.MaxConnections / 4);
  options.HeaderTimeout = std::chrono::seconds(10);
  options.RequestTimeout = std::chrono::seconds(15);
  options.WriteTimeout = std::chrono::seconds(15);
  options.StopGrace = std::chrono::seconds(2);
  return options;
}

struct TDMztwlAPI::TImpl {
  EngineModuleOptions Options;
  TAppLog* Log = nullptr;
  TAppState* State = nullptr;
  TWebLinksAPI* WebLinks = nullptr;
  EngineServerLink* Link = nullptr;
  platform::Http* Http = nullptr;
  std::shared_ptr<platform::MessageQueue> Queue;

  platform::TimerId Timer = 0;
  std::chrono::milliseconds Interval{0};
  std::int32_t CheckMin = 15;
  // What requests read; the tick replaces the whole set.
  std::atomic<std::shared_ptr<const SearchSettings>> Settings{
      std::make_shared<const SearchSettings>()};
  // The library server's addresses as the last check found them: with loopback, the peers
  // the listener keeps room for, and with the setting "ServerOnly" the only ones answered.
  std::atomic<std::shared_ptr<const std::vector<std::string>>> ServerPeers{
      std::make_shared<const std::vector<std::string>>()};
  std::atomic<bool> ServerOnly{false};
  std::unique_ptr<platform::HttpServer> HTTPsvr;
  std::atomic<std::uint16_t> ListenerPort{0};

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
  m.Http = m.Options.Http ? m.Options.Http : &platform::DefaultHttp();
  m.Queue = m.Options.Queue ? m.Options.Queue : platform::ThreadMessageQueue();
  if (m.Options.AddinIniFile.empty()) m.Options.AddinIniFile = ServerPaths().AddinIniFile;
  if (m.Options.CommsIniFile.empty()) m.Options.CommsIniFile = ServerPaths().CommsIniFile;
  m.State->Enter(3);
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
  if (code == 6 || code == 7 || code == 13) return {};
  return TAppState::TextOf(code);
}

void TDMztwlAPI::LogServiceStatus() { zImpl->Log->Log(1, Status()); }

void TDMztwlAPI::ResetStatus() { zImpl->State->Enter(1); }

void TDMztwlAPI::ShutDown() { zImpl->State->Enter(12); }

void TDMztwlAPI::TimerTimer() {
  TImpl& m = *zImpl;
  TAppLog& log = *m.Log;
  const std::string line = TAppLog::kSingleLine;
  m.DisableTimer();
  try {
    m.Link->SetServerAddress("127.0.0.1");
    const int xmlPort = GetINIInteger(m.Options.CommsIniFile, kCommsSection, "XMLport", 16001);
    const int svrPort = GetINIInteger(m.Options.CommsIniFile, kCommsSection, "SVRport", 16002);
    m.Link->SetXMLport(xmlPort);
    m.Link->SetSVRport(svrPort);
    log.Log(2, "INI : " + m.Options.AddinIniFile);

    auto settings = std::make_shared<SearchSettings>();
    settings->DispName = GetINIString(m.Options.AddinIniFile, kAddinSection, "Name", "ZanteloAPI");
    settings->IDbase = 6'000'000;
    settings->EnginePort = static_cast<std::uint16_t>(xmlPort + 6);
    m.Settings.store(settings);
    const std::uint16_t enginePort = settings->EnginePort;
    m.CheckMin = std::max(2, GetINIInteger(m.Options.AddinIniFile, kAddinSection, "Cycle", 15));
    const std::string key = Trim(GetINIString(m.Options.AddinIniFile, kAddinSection, "APIkey", ""));
    const std::string url = Trim(GetINIString(m.Options.AddinIniFile, kAddinSection, "APIurl",
                                              TWebLinksAPI::kDefaultAPIurl));
    m.WebLinks->SetAPIkey(key);
    m.WebLinks->SetAPIurl(url);
    m.ServerOnly = GetINIBoolean(m.Options.AddinIniFile, kAddinSection, "ServerOnly", false);
    m.WebLinks->SetVerifyPeer(
        GetINIBoolean(m.Options.AddinIniFile, kAddinSection, "VerifyCertificate", true));

    if (key.empty()) {
      log.Log(1, "   ERROR  : Weblinks API key not specified");
    } else if (m.Link->CheckComms()) {
      auto peers = std::make_shared<std::vector<std::string>>();
      peers->push_back(m.Link->ServerAddress());
      for (const TCommaItem& item : SplitCommaText(m.Link->ServerAddressList())) {
        peers->push_back(item.Text);
      }
      m.ServerPeers.store(std::move(peers));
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
      const bool registered = m.Link->XMLexternal(2, settings->DispName, enginePort);
      log.Log(2, registered ? "  Registered OK" : "  Registeration FAILED");
      log.Log(2, line);
      xxActivateListener(enginePort);
      m.State->Enter(8);
      m.Interval = m.CheckMin * m.Options.CycleMinute;
    } else {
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
  // The listener goes before the module's other members.
  options.IsPreferredPeer = [&m](std::string_view aPeer) {
    return PeerMaySearch(std::string(aPeer), *m.ServerPeers.load());
  };
  m.HTTPsvr = m.Http->Listen(options, [this](const platform::HttpRequest& aRequest,
                                             std::shared_ptr<platform::HttpResponder> aResponder) {
    // What the listener answers by itself, before the request event.
    if (!IsServedMethod(aRequest.Method)) {
      platform::HttpAnswer answer = PlainAnswer(501, "Not Implemented");
      answer.Headers.emplace_back("Allow", "GET, HEAD, POST");
      aResponder->Send(std::move(answer));
      return;
    }
    if (zImpl->ServerOnly && !PeerMaySearch(aRequest.PeerAddress, *zImpl->ServerPeers.load())) {
      platform::HttpAnswer answer = PlainAnswer(403, "Forbidden");
      answer.CloseConnection = true;
      aResponder->Send(std::move(answer));
      return;
    }
    if (aRequest.Target.size() > kMaxTargetBytes) {
      platform::HttpAnswer answer = PlainAnswer(414, "URI Too Long");
      answer.CloseConnection = true;
      aResponder->Send(std::move(answer));
      return;
    }
    HTTPsvrCommandGet(aRequest, std::move(aResponder));
  });
  m.ListenerPort = aPort;
}

void TDMztwlAPI::HTTPsvrCommandGet(const platform::HttpRequest& aRequest,
                                   std::shared_ptr<platform::HttpResponder> aResponder) {
  TImpl& m = *zImpl;
  TAppLog* log = m.Log;
  EngineServerLink* link = m.Link;
  const std::string document = DocumentPath(aRequest.Path);
  // Closes once, on whichever thread the answer is made.
  std::shared_ptr<TTraceScope> trace;
  if (log->Tracing()) {
    trace = std::make_shared<TTraceScope>("GET: " + aRequest.PeerAddress + " : " + document, *log);
  }
  const std::string path = NormaliseDocumentPath(document);
  std::shared_ptr<const SearchSettings> settings = m.Settings.load();

  // Runs on this thread, or on the WebLinks client's when the search went out; touches
  // nothing of the module, which may be gone by then.
  auto answer = [log, link, settings, trace,
                 aResponder](std::vector<TWeblinkResult> aRecords) mutable {
    platform::HttpAnswer reply;
    try {
      const std::int32_t libID = aRecords.empty() ? 0 : link->LibVirtualID();
      reply.Body = ResultDocumentBody(aRecords, *settings, libID);
    } catch (const std::exception& e) {
      reply = PlainAnswer(500, e.what());
    }
    // The trace closes before the answer leaves, so that it is in the log by the time the
    // client has the answer.
    trace.reset();
    aResponder->Send(std::move(reply));
  };

  if (!SameText(path, "search")) {
    answer({});
    return;
  }
  std::string term;
  try {
    term = LowerCaseASCII(HTMLDecode(QueryParam(RequestParams(aRequest), "Q")));
  } catch (const std::exception& e) {
    aResponder->Send(PlainAnswer(500, e.what()));
    return;
  }
  // No descriptor left for the upstream connection: the search was never asked, and an empty
  // document would tell the library server there is nothing to find.
  auto busy = [log, trace, aResponder]() mutable {
    NoteRefusedSearch(*log);
    trace.reset();
    platform::HttpAnswer answer = PlainAnswer(503, "Service Unavailable");
    answer.Headers.emplace_back("Retry-After", "1");
    aResponder->Send(std::move(answer));
  };
  // The search runs whole on the thread of the request's connection: its upstream answer
  // arrives where the answer is written.
  m.WebLinks->SearchAsync(term, std::move(answer), aRequest.Executor, std::move(busy));
}

bool TDMztwlAPI::TimerEnabled() const { return zImpl->Timer != 0; }
std::chrono::milliseconds TDMztwlAPI::TimerInterval() const { return zImpl->Interval; }
std::uint16_t TDMztwlAPI::ListenerPort() const { return zImpl->ListenerPort.load(); }
std::string TDMztwlAPI::DispName() const { return zImpl->Settings.load()->DispName; }
std::int32_t TDMztwlAPI::CheckMin() const { return zImpl->CheckMin; }
std::int32_t TDMztwlAPI::IDbase() const { return zImpl->Settings.load()->IDbase; }
std::uint16_t TDMztwlAPI::EnginePort() const { return zImpl->Settings.load()->EnginePort; }

}  // namespace ov8
