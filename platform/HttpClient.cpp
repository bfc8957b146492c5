// The HTTP client on Boost.Beast: where an exchange runs, its connection (kept, or opened
// anew) and its second attempt; one request and its answer on a connection are
// HttpIo.cpp's. Every exchange runs as a C++20 coroutine on one I/O lane, whole: the
// lane of the caller's choice (a listener's, so that a search and its upstream answer stay on
// one thread) or one of the client's own.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/Clock.h"
#include "platform/HttpIo.h"
#include "platform/PerThread.h"
#include "platform/Text.h"

namespace ov8::platform {

namespace {

// Runs the completion exactly once: normally with the answer, or with a failure when the
// exchange is dropped unfinished (its lane went away).
class CompletionOnce final {
 public:
  explicit CompletionOnce(HttpClient::Completion aDone) : zDone(std::move(aDone)) {}
  ~CompletionOnce() {
    if (zDone) Fail("client closed");
  }
  CompletionOnce(CompletionOnce&& aOther) noexcept : zDone(std::move(aOther.zDone)) {
    aOther.zDone = nullptr;
  }
  CompletionOnce(const CompletionOnce&) = delete;
  CompletionOnce& operator=(const CompletionOnce&) = delete;

  void Run(HttpResponse aResponse) {
    auto done = std::move(zDone);
    zDone = nullptr;
    if (done) done(std::move(aResponse));
  }
  void Fail(std::string aError) {
    HttpResponse failed;
    failed.Error = std::move(aError);
    Run(std::move(failed));
  }

 private:
  HttpClient::Completion zDone;
};

std::atomic<std::uint64_t> gNextClientId{1};

// An address's start as one client reads it: the server, and the request's text around what
// follows the start. Made once for many exchanges, or for one.
struct ExchangeStart final {
  ExchangeStart(std::string aText, HttpUrl aUrl, const HttpClientOptions& aOptions,
                std::uint64_t aOwner)
      : Text(std::move(aText)), Url(std::move(aUrl)), Owner(aOwner) {
    const bool defaultPort = Url.Port == (Url.Tls ? 443 : 80);
    const std::string host =
        Url.Host.find(':') != std::string::npos ? "[" + Url.Host + "]" : Url.Host;
    Head.append("GET ").append(Url.Target);
    Tail.append(" HTTP/1.1\r\nHost: ").append(host);
    if (!defaultPort) Tail.append(":").append(std::to_string(Url.Port));
    Tail.append("\r\nUser-Agent: ").append(aOptions.UserAgent).append("\r\nAccept: */*\r\n");
    if (!aOptions.ReuseConnections) Tail.append("Connection: close\r\n");
    Tail.append("\r\n");
    Origin = (Url.Tls ? "https://" : "http://") + Url.Host + ":" + std::to_string(Url.Port);
  }

  // The request's text for aRest after the start's target.
  std::string Request(std::string_view aRest) const {
    std::string request;
    request.reserve(Head.size() + aRest.size() + Tail.size());
    request.append(Head).append(aRest).append(Tail);
    return request;
  }

  const std::string Text;     // the address's start, up to its query's "?"; empty for one exchange
  const HttpUrl Url;          // Target: the start's
  const std::uint64_t Owner;  // the client that read it
  std::string Head;           // "GET " and the target's start
  std::string Tail;           // from the version to the blank line
  std::string Origin;         // where its connections are kept: "http://host:port"
};

// The start of the last address a thread asked a client for: the addresses of one server's
// searches differ only in their query, and the next one with the same start is not read again.
struct LastStart {
  std::shared_ptr<const ExchangeStart> Start;
};

// Whether aRest, after an address's start that has its target, leaves the server and the
// target's start as they were: no fragment and no control character.
bool PlainRest(std::string_view aRest) {
  for (const char c : aRest) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '#') return false;
  }
  return true;
}

// What a stop cuts in one exchange: the wait for the name, the connection's socket. On the
// exchange's lane only.
struct ExchangeHalt {
  bool Stopped = false;
  std::weak_ptr<LaneTimer> Wake;
  std::weak_ptr<Watchdog> Dog;

  void Fire() {
    Stopped = true;
    if (auto wake = Wake.lock()) wake->cancel();
    if (auto dog = Dog.lock()) dog->Cut();
  }
};

constexpr const char* kStopped = "stopped";

// Sends the server's name (SNI) and, when certificates are checked, makes the handshake fail
// unless the certificate names aHost: a chain that a trusted authority signed proves nothing
// when it was signed for someone else. An address is checked against the certificate's
// address entries and is no server name.
bool NameTheServer(SSL* aSsl, const std::string& aHost, bool aVerify) {
  error_code notAddress;
  asio::ip::make_address(aHost, notAddress);
  if (notAddress && !SSL_set_tlsext_host_name(aSsl, aHost.c_str())) return false;
  if (!aVerify) return true;
  if (!notAddress) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(aSsl), aHost.c_str()) == 1;
  SSL_set_hostflags(aSsl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set1_host(aSsl, aHost.c_str()) == 1;
}

// Why a handshake failed: a refused certificate by OpenSSL's own reason ("hostname mismatch",
// "certificate has expired"), which the bare error does not carry. Unchecked (aVerified
// false), a certificate's faults are no reason.
std::string HandshakeFailure(beast::ssl_stream<LaneSocket>& aTls, const error_code& aError,
                             bool aVerified) {
  const long verdict = SSL_get_verify_result(aTls.native_handle());
  if (!aVerified || verdict == X509_V_OK || aError == beast::error::timeout)
    return aError.message();
  return std::string("certificate refused: ") + X509_verify_cert_error_string(verdict);
}

// What a client's exchanges share, wherever they run. Held by each exchange, so that one
// running on a listener's lane may outlive the client object.
class ClientCore final {
 public:
  explicit ClientCore(const HttpClientOptions& aOptions) : zOptions(aOptions) {}
  ~ClientCore() = default;

  std::uint64_t Id() const { return zId; }
  const HttpClientOptions& Options() const { return zOptions; }

  LaneTask<HttpResponse> Exchange(IoLane& aLane, const ExchangeStart& aStart, std::string aRequest);

  // Where connections were kept for later, outside the client's own lanes.
  void NoteLane(IoLane& aLane, const std::shared_ptr<IoLane>& aShared) {
    std::lock_guard lock(zLanesLock);
    for (const auto& known : zForeignLanes) {
      if (known.lock().get() == &aLane) return;
    }
    zForeignLanes.push_back(aShared);
  }
  std::vector<std::weak_ptr<IoLane>> ForeignLanes() {
    std::lock_guard lock(zLanesLock);
    return zForeignLanes;
  }

 private:
  // aNoDescriptor: set when the failure was for want of a descriptor.
  LaneTask<std::unique_ptr<Connection>> Connect(const HttpUrl& aUrl, ExchangeHalt& aHalt,
                                                std::string& aError, bool& aNoDescriptor);
  asio::ssl::context& TlsContext();

  const HttpClientOptions zOptions;
  const std::uint64_t zId = gNextClientId++;
  std::once_flag zSslMade;
  std::unique_ptr<asio::ssl::context> zSsl;
  std::mutex zLanesLock;
  std::vector<std::weak_ptr<IoLane>> zForeignLanes;  // guarded by zLanesLock
};

// Made on the first https request: most clients speak plain http and never need OpenSSL.
asio::ssl::context& ClientCore::TlsContext() {
  std::call_once(zSslMade, [this] {
    // No clean-up at exit: a detached worker's thread-exit handlers may still use OpenSSL's
    // locks while the process ends.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    zSsl = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    if (zOptions.VerifyPeer) {
      if (zOptions.TrustFile.empty()) {
        zSsl->set_default_verify_paths();
      } else {
        // A trust file that cannot be read leaves nothing trusted: every handshake fails and
        // says why, rather than this call raising on a client's thread.
        error_code ignored;
        zSsl->load_verify_file(zOptions.TrustFile, ignored);
      }
      zSsl->set_verify_mode(asio::ssl::verify_peer);
    } else {
      zSsl->set_verify_mode(asio::ssl::verify_none);
    }
  });
  return *zSsl;
}

// Resolving, connecting and the TLS handshake share one deadline. The resolver cannot be
// interrupted, so we wait for it on a timer rather than on the resolver itself.
LaneTask<std::unique_ptr<Connection>> ClientCore::Connect(const HttpUrl& aUrl, ExchangeHalt& aHalt,
                                                          std::string& aError,
                                                          bool& aNoDescriptor) {
  auto ex = co_await asio::this_coro::executor;
  const auto deadline = SteadyClock::now() + zOptions.ConnectTimeout;

  struct Resolution {
    explicit Resolution(const LaneExecutor& aEx) : Wake(aEx), Resolver(aEx) {}
    LaneTimer Wake;
    LaneResolver Resolver;
    bool Done = false;
    error_code Error;
    tcp::resolver::results_type Endpoints;
  };
  auto res = std::make_shared<Resolution>(ex);
  aHalt.Wake = std::shared_ptr<LaneTimer>(res, &res->Wake);
  res->Wake.expires_at(deadline);
  res->Resolver.async_resolve(
      aUrl.Host, std::to_string(aUrl.Port),
      asio::bind_executor(ex, [res](error_code aEc, tcp::resolver::results_type aEndpoints) {
        res->Done = true;
        res->Error = aEc;
        res->Endpoints = std::move(aEndpoints);
        res->Wake.cancel();
      }));
  if (!res->Done) {
    error_code ignored;
    co_await res->Wake.async_wait(Capture(ignored));
  }
  if (!res->Done) {
    res->Resolver.cancel();
    aError = aHalt.Stopped ? kStopped : "time-out resolving " + aUrl.Host;
    co_return nullptr;
  }
  if (res->Error) {
    aError = "cannot resolve " + aUrl.Host + ": " + res->Error.message();
    co_return nullptr;
  }

  auto conn = std::make_unique<Connection>();
  if (aUrl.Tls) {
    conn->Tls = std::make_unique<beast::ssl_stream<LaneSocket>>(ex, TlsContext());
    if (!NameTheServer(conn->Tls->native_handle(), aUrl.Host, zOptions.VerifyPeer)) {
      aError = "cannot set the TLS server name";
      co_return nullptr;
    }
  } else {
    conn->Plain = std::make_unique<LaneSocket>(ex);
  }
  error_code ec;
  conn->Watch();
  aHalt.Dog = conn->Dog;
  if (aHalt.Stopped) {
    aError = kStopped;
    co_return nullptr;
  }
  conn->Dog->ExpiresAt(deadline);
  co_await asio::async_connect(conn->Lowest(), res->Endpoints, Capture(ec));
  ec = conn->Dog->Judge(ec);
  if (ec) {
    aNoDescriptor =
        ec == asio::error::no_descriptors || ec == std::errc::too_many_files_open_in_system;
    aError = (ec == beast::error::timeout ? "time-out connecting to " : "cannot connect to ") +
             aUrl.Host + ":" + std::to_string(aUrl.Port) +
             (ec == beast::error::timeout ? std::string() : ": " + ec.message());
    co_return nullptr;
  }
  conn->Lowest().set_option(tcp::no_delay(true), ec);
  if (conn->Tls) {
    co_await conn->Tls->async_handshake(asio::ssl::stream_base::client, Capture(ec));
    ec = conn->Dog->Judge(ec);
    if (ec) {
      aError = "TLS handshake with " + aUrl.Host +
               " failed: " + HandshakeFailure(*conn->Tls, ec, zOptions.VerifyPeer);
      co_return nullptr;
    }
  }
  co_return conn;
}

LaneTask<HttpResponse> ClientCore::Exchange(IoLane& aLane, const ExchangeStart& aStart,
                                            std::string aRequest) {
  HttpResponse response;
  // The request's text is the same on a second attempt.
  const std::string& request = aRequest;
  const std::string& origin = aStart.Origin;

  auto halt = std::make_shared<ExchangeHalt>();
  StopSignal::Subscription onStop;
  if (zOptions.Stop) {
    // The stop comes on another thread; what it cuts lives on this lane.
    onStop = zOptions.Stop->OnRequest([&aLane, halt] { aLane.Post([halt] { halt->Fire(); }); });
  }
  // Whatever the exchange leaves behind (a kept connection) is no longer the stop's to cut.
  struct Disarm {
    ExchangeHalt& Halt;
    ~Disarm() {
      Halt.Wake.reset();
      Halt.Dog.reset();
    }
  } disarm{*halt};
  const auto stopped = [&response] {
    response = HttpResponse{};
    response.Error = kStopped;
    response.Stopped = true;
    return response;
  };

  // A kept-alive connection may have been closed by the server meanwhile; when it fails
  // before anything came back, the GET is sent once more on a new connection.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (halt->Stopped || (zOptions.Stop && zOptions.Stop->Requested())) co_return stopped();
    std::unique_ptr<Connection> conn;
    if (zOptions.ReuseConnections) {
      conn = aLane.TakeIdle(zId, origin, SteadyClock::now() - zOptions.MaxIdleTime);
    }
    const bool pooled = conn != nullptr;
    if (pooled) {
      halt->Dog = conn->Dog;
    } else {
      conn = co_await Connect(aStart.Url, *halt, response.Error, response.NoDescriptor);
      if (halt->Stopped) co_return stopped();
      if (!conn) co_return response;
    }
    response = HttpResponse{};
    Roundtrip trip = co_await RoundtripOn(*conn, request, zOptions, response);
    if (trip.Done) {
      if (zOptions.ReuseConnections && trip.Reusable) {
        aLane.PutIdle(zId, origin, std::move(conn), zOptions.MaxIdlePerHost);
      }
      co_return response;
    }
    if (halt->Stopped) co_return stopped();
    response.Error = std::move(trip.Error);
    if (!pooled || trip.GotBytes) co_return response;
  }
  co_return response;
}

class AsioHttpClient final : public HttpClient {
 public:
  explicit AsioHttpClient(const HttpClientOptions& aOptions)
      : zCore(std::make_shared<ClientCore>(aOptions)), zLanes(IoLane::Make(aOptions.Threads)) {}

  ~AsioHttpClient() override {
    // Exchanges still running on other lanes finish there; what this client kept on them goes.
    for (const auto& weak : zCore->ForeignLanes()) {
      if (auto lane = weak.lock()) {
        asio::post(lane->Io(), [lane = lane.get(), id = zCore->Id()] { lane->DropIdle(id); });
      }
    }
    // Exchanges left on the client's own lanes fail as their frames go.
    for (const auto& lane : zLanes) lane->Stop();
    zLanes.clear();
  }

  HttpResponse Get(const std::string& aUrl) override {
    for (const auto& lane : zLanes) {
      if (lane->IsCurrent()) {
        HttpResponse refused;
        refused.Error = "blocking GET on the client's own I/O thread";
        return refused;
      }
    }
    // A mutex and condition variable rather than a future: the future's wait is a bare
    // futex call, which the thread sanitizer does not see as a wait, and it then holds back
    // a stop signal's handler on this thread until the answer is in.
    struct Answer {
      std::mutex Lock;
      std::condition_variable Arrived;
      std::optional<HttpResponse> Response;
    };
    auto answer = std::make_shared<Answer>();
    GetAsync(
        aUrl,
        [answer](HttpResponse aResponse) {
          {
            std::lock_guard lock(answer->Lock);
            answer->Response = std::move(aResponse);
          }
          answer->Arrived.notify_all();
        },
        HttpExecutor());
    std::unique_lock lock(answer->Lock);
    answer->Arrived.wait(lock, [&answer] { return answer->Response.has_value(); });
    return std::move(*answer->Response);
  }

  void GetAsync(const std::string& aUrl, Completion aDone, HttpExecutor aOn) override {
    if (auto start = StartOf(aUrl)) {
      std::string request = start->Request(std::string_view(aUrl).substr(start->Text.size()));
      Start(std::move(start), std::move(request), std::move(aDone), std::move(aOn));
      return;
    }
    HttpUrl url;
    if (!ParseHttpUrl(aUrl, url)) {
      auto once = std::make_shared<CompletionOnce>(std::move(aDone));
      asio::post(PickLane(aOn)->Io(),
                 [once, aUrl] { once->Fail("not an http or https address: " + aUrl); });
      return;
    }
    auto start = std::make_shared<const ExchangeStart>(std::string(), std::move(url),
                                                       zCore->Options(), zCore->Id());
    std::string request = start->Request({});
    Start(std::move(start), std::move(request), std::move(aDone), std::move(aOn));
  }

 private:
  // The start of aUrl up to its query's last value (or the query itself, when it has none),
  // read once for the calling thread's addresses with that start; null when aUrl has no query
  // or what follows the start is not plain (then aUrl is read whole).
  std::shared_ptr<const ExchangeStart> StartOf(const std::string& aUrl) {
    const std::size_t query = aUrl.find('?');
    if (query == std::string::npos) return nullptr;
    const std::size_t lastValue = aUrl.rfind('=');
    const std::size_t end = lastValue != std::string::npos && lastValue > query ? lastValue : query;
    if (!PlainRest(std::string_view(aUrl).substr(end + 1))) return nullptr;
    const std::string_view start = std::string_view(aUrl).substr(0, end + 1);
    std::shared_ptr<const ExchangeStart>& last = PerThread<LastStart>().Start;
    if (last && last->Owner == zCore->Id() && last->Text == start) return last;
    HttpUrl url;
    if (start.find('#') != std::string_view::npos || !ParseHttpUrl(start, url)) return nullptr;
    last = std::make_shared<const ExchangeStart>(std::string(start), std::move(url),
                                                 zCore->Options(), zCore->Id());
    return last;
  }

  const std::shared_ptr<IoLane>& NextLane() { return zLanes[zNext++ % zLanes.size()]; }

  // The lane an exchange for aOn runs on; null when aOn's has gone with its listener.
  std::shared_ptr<IoLane> LaneFor(const HttpExecutor& aOn, bool& aForeign) {
    aForeign = false;
    if (auto lane = aOn.Lane().lock()) {
      aForeign = true;
      return lane;
    }
    if (!aOn.Given()) return NextLane();
    return nullptr;
  }
  // Where a failure for aOn is told.
  std::shared_ptr<IoLane> PickLane(const HttpExecutor& aOn) {
    bool foreign = false;
    auto lane = LaneFor(aOn, foreign);
    return lane ? lane : NextLane();
  }

  void Start(std::shared_ptr<const ExchangeStart> aStart, std::string aRequest, Completion aDone,
             const HttpExecutor& aOn) {
    bool foreign = false;
    const std::shared_ptr<IoLane> lane = LaneFor(aOn, foreign);
    if (!lane) {
      // The lane it was to run on has gone with its listener.
      auto once = std::make_shared<CompletionOnce>(std::move(aDone));
      asio::post(NextLane()->Io(), [once] { once->Fail("listener stopped"); });
      return;
    }
    if (foreign) zCore->NoteLane(*lane, lane);
    // The frame holds the completion: a frame destroyed unfinished (its lane gone) fails it.
    asio::co_spawn(lane->Io(),
                   RunExchange(zCore, *lane, std::move(aStart), std::move(aRequest),
                               CompletionOnce(std::move(aDone))),
                   asio::detached);
  }

  // Holds the core and the start for as long as the exchange runs, on whichever lane, and
  // hands the answer over where it arrived.
  static LaneTask<void> RunExchange(std::shared_ptr<ClientCore> aCore, IoLane& aLane,
                                    std::shared_ptr<const ExchangeStart> aStart,
                                    std::string aRequest, CompletionOnce aOnce) {
    HttpResponse response;
    try {
      response = co_await aCore->Exchange(aLane, *aStart, std::move(aRequest));
    } catch (const std::exception& e) {
      response = HttpResponse{};
      response.Error = e.what();
    } catch (...) {
      response = HttpResponse{};
      response.Error = "unknown failure";
    }
    aOnce.Run(std::move(response));
  }

  std::shared_ptr<ClientCore> zCore;
  std::vector<std::shared_ptr<IoLane>> zLanes;
  std::atomic<std::size_t> zNext{0};
};

}  // namespace

std::unique_ptr<HttpClient> NewAsioHttpClient(const HttpClientOptions& aOptions) {
  return std::make_unique<AsioHttpClient>(aOptions);
}

}  // namespace ov8::platform
