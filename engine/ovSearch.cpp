#include "engine/ovSearch.h"

#include <chrono>

#include "Utility/ocFailureLog.h"
#include "Utility/ocLog.h"
#include "Utility/ocTextConv.h"
#include "engine/ovEngineContext.h"
#include "platform/Clock.h"
#include "platform/Text.h"

namespace ov8 {

namespace {

// Longer targets are refused before any work: no search term needs them.
constexpr std::size_t kMaxTargetBytes = 8 * 1024;

// NormaliseDocumentPath(aDocument) is "search" (any case), without making it.
bool IsSearchDocument(std::string_view aDocument) {
  if (!aDocument.empty() && (aDocument.front() == '/' || aDocument.front() == '\\')) {
    aDocument.remove_prefix(1);
  }
  return SameText(aDocument, "search");
}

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

// The first parameter named aName of a request: the query's, then those of a form body.
std::string RequestParam(const platform::HttpRequest& aRequest, std::string_view aName) {
  const std::string contentType = aRequest.Header("Content-Type");
  const std::string charset = platform::HttpCharset(contentType);
  if (auto value = FindQueryParam(aRequest.Query, charset, aName)) return std::move(*value);
  const std::string_view type = std::string_view(contentType).substr(0, contentType.find(';'));
  if (aRequest.Method == "POST" && SameText(TrimView(type), "application/x-www-form-urlencoded")) {
    if (auto value = FindQueryParam(aRequest.Body, charset, aName)) return std::move(*value);
  }
  return {};
}

// A refusal the client hears of (a 503) but the administrator would not: logged at most one
// line every ten seconds, with the number refused since the last one, however many arrive
// at once.
class TRefusalLine final {
 public:
  constexpr TRefusalLine(std::string_view aWhy, std::string_view aCounted)
      : zWhy(aWhy), zCounted(aCounted) {}

  void Note(TAppLog& aLog) {
    ++zRefused;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    std::int64_t due = zNextLine.load();
    if (now < due || !zNextLine.compare_exchange_strong(due, now + 10'000)) return;
    try {
      aLog.Log(0, "   ERROR  : " + std::string(zWhy) + "; " + std::to_string(zRefused.exchange(0)) +
                      " " + std::string(zCounted));
    } catch (...) {
    }
  }

 private:
  const std::string_view zWhy;
  const std::string_view zCounted;
  std::atomic<std::int64_t> zNextLine{0};
  std::atomic<std::uint64_t> zRefused{0};
};

constinit TRefusalLine gNoDescriptorLine{"no descriptor left for the WebLinks connection",
                                         "search(es) answered 503"};
constinit TRefusalLine gTooManyConnectionsLine{
    "too many connections (the cap, or one address's share)", "connection(s) refused"};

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

TSearchService::TSearchService(TEngineContext& aContext)
    : zLog(aContext.Log),
      zWebLinks(aContext.WebLinks),
      zClock(aContext.Env.GetClock()),
      zRefusals(aContext.Log, aContext.Env.GetClock()) {
  Publish(SearchSettings{});
}

void TSearchService::Publish(const SearchSettings& aSettings) {
  std::lock_guard lock(zPublishLock);
  if (!zKept.empty() && zKept.back()->Settings == aSettings) return;
  zKept.push_back(std::make_shared<const TSearchSnapshot>(aSettings, zWebLinks));
  zCurrent.store(zKept.back().get(), std::memory_order_release);
}

platform::HttpHandler TSearchService::ListenerHandler() {
  return [this](const platform::HttpRequest& aRequest,
                std::shared_ptr<platform::HttpResponder> aResponder) {
    if (!IsServedMethod(aRequest.Method)) {
      platform::HttpAnswer answer = PlainAnswer(501, "Not Implemented");
      answer.Headers.emplace_back("Allow", "GET, HEAD, POST");
      aResponder->Send(std::move(answer));
      return;
    }
    if (aRequest.Target.size() > kMaxTargetBytes) {
      platform::HttpAnswer answer = PlainAnswer(414, "URI Too Long");
      answer.CloseConnection = true;
      aResponder->Send(std::move(answer));
      return;
    }
    Handle(aRequest, std::move(aResponder));
  };
}

std::function<void(std::string_view aPeer)> TSearchService::RefusalNote() {
  return [this](std::string_view) { gTooManyConnectionsLine.Note(zLog); };
}

std::function<bool(std::string_view aPeer)> TSearchService::PreferredPeerTest() {
  // The library server's own addresses, and the loopback address a server on this computer
  // uses; other loopback addresses count as other clients.
  return [this](std::string_view aPeer) {
    if (aPeer == "127.0.0.1" || aPeer == "::1") return true;
    for (const std::string& address : Current().Settings.ServerPeers) {
      if (address == aPeer) return true;
    }
    return false;
  };
}

void TSearchService::Handle(const platform::HttpRequest& aRequest,
                            std::shared_ptr<platform::HttpResponder> aResponder) {
  const std::string document = DocumentPath(aRequest.Path);
  // Closes once, on whichever thread the answer is made.
  std::shared_ptr<TTraceScope> trace;
  if (zLog.Tracing()) {
    trace = std::make_shared<TTraceScope>("GET: " + aRequest.PeerAddress + " : " + document, zLog);
  }
  // The request's own snapshot, kept for as long as it runs.
  std::shared_ptr<const TSearchSnapshot> snapshot = Current().shared_from_this();

  // Touches nothing of the unit, which may be gone by the time the answer is made; the clock
  // is the Env's, which outlives the listener.
  auto answer = [snapshot, trace, aResponder,
                 clock = &zClock](std::span<const TWeblinkView> aRecords) mutable {
    platform::HttpAnswer reply;
    try {
      reply.Body = snapshot->Writer.Body(aRecords, AnswerStamp(*clock));
    } catch (const std::exception& e) {
      reply = PlainAnswer(500, e.what());
    }
    // The trace closes before the answer leaves, so that it is in the log by the time the
    // client has the answer.
    trace.reset();
    aResponder->Send(std::move(reply));
  };

  if (!IsSearchDocument(document)) {
    answer({});
    return;
  }
  // Only a search spends the key and the quota: the other documents stay open to everyone.
  const SearchSettings& settings = snapshot->Settings;
  if (settings.ServerOnly && !PeerMaySearch(aRequest.PeerAddress, settings.ServerPeers)) {
    zRefusals.Report("search refused", "search from " + aRequest.PeerAddress +
                                           " refused: not the library server (setting ServerOnly)");
    trace.reset();
    platform::HttpAnswer refused = PlainAnswer(403, "Forbidden");
    refused.CloseConnection = true;
    aResponder->Send(std::move(refused));
    return;
  }
  std::string term;
  try {
    term = LowerCaseASCII(HTMLDecode(RequestParam(aRequest, "Q")));
  } catch (const std::exception& e) {
    aResponder->Send(PlainAnswer(500, e.what()));
    return;
  }
  // No descriptor left for the upstream connection: the search was never asked, and an empty
  // document would tell the library server there is nothing to find.
  auto busy = [log = &zLog, trace, aResponder]() mutable {
    gNoDescriptorLine.Note(*log);
    trace.reset();
    platform::HttpAnswer refused = PlainAnswer(503, "Service Unavailable");
    refused.Headers.emplace_back("Retry-After", "1");
    aResponder->Send(std::move(refused));
  };
  // The search runs whole on the thread of the request's connection: its upstream answer
  // arrives where the answer is written.
  zWebLinks.SearchAsync(snapshot->SearchStart, settings.VerifyPeer, term, std::move(answer),
                        aRequest.Executor, std::move(busy));
}

}  // namespace ov8
