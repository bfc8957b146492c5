// HTTP clients and listeners on Boost.Beast. Every exchange and every connection runs as a
// C++20 coroutine, so a connection waiting for its peer or for a late answer holds no thread.
// A listener's connection lives on one thread (its lane), and so does an exchange that its
// handler starts; a client's own threads share an io_context and run each exchange on a
// strand.
#include "platform/linux/LinuxHttp.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>  // before Asio: its awaitable uses std::exchange without including it

#include "platform/Error.h"

namespace ov8::platform {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

auto Capture(error_code& aError) { return asio::redirect_error(asio::use_awaitable, aError); }

// A connection's time limit. One timer watches a deadline that each read and write moves, so
// that moving it is a store and not a timer operation per read and write: the timer wakes
// when it falls due, and waits on when the deadline has moved later meanwhile. A deadline
// that passes closes the socket, and the operation waiting on it fails with a time-out.
// Used from the executor it was made with only.
class Watchdog final : public std::enable_shared_from_this<Watchdog> {
 public:
  Watchdog(const asio::any_io_executor& aEx, tcp::socket& aSocket)
      : zTimer(aEx), zSocket(&aSocket) {}

  void ExpiresAfter(Clock::duration aLimit) {
    const auto now = Clock::now();
    ExpiresAt(aLimit < Clock::time_point::max() - now ? now + aLimit : Clock::time_point::max());
  }

  void ExpiresAt(Clock::time_point aDeadline) {
    zDeadline = aDeadline;
    zExpired = false;
    if (aDeadline < zArmed) {
      zArmed = aDeadline;
      zTimer.expires_at(aDeadline);
      Wait();
    }
  }

  // No limit, until the next ExpiresAt: the timer, if armed, goes idle when it wakes.
  void Never() { zDeadline = Clock::time_point::max(); }

  // The outcome of an operation, as a time-out when the deadline cut it short.
  error_code Judge(error_code aError) const {
    return aError && zExpired ? error_code(beast::error::timeout) : aError;
  }

  // Before the socket goes.
  void Stop() {
    zStopped = true;
    zSocket = nullptr;
    zTimer.cancel();
  }

 private:
  void Wait() {
    zTimer.async_wait(
        [self = shared_from_this(), turn = ++zTurn](error_code) { self->Woken(turn); });
  }

  void Woken(std::uint64_t aTurn) {
    if (zStopped || aTurn != zTurn) return;  // stopped, or armed again since
    zArmed = Clock::time_point::max();
    if (zDeadline == Clock::time_point::max()) return;
    if (Clock::now() < zDeadline) {
      zArmed = zDeadline;
      zTimer.expires_at(zDeadline);
      Wait();
      return;
    }
    zExpired = true;
    error_code ignored;
    zSocket->close(ignored);
  }

  asio::steady_timer zTimer;
  tcp::socket* zSocket;
  Clock::time_point zDeadline = Clock::time_point::max();
  Clock::time_point zArmed = Clock::time_point::max();  // when the timer wakes next
  std::uint64_t zTurn = 0;
  bool zExpired = false;
  bool zStopped = false;
};

// A watchdog for as long as a connection's coroutine holds its socket.
class WatchdogScope final {
 public:
  explicit WatchdogScope(tcp::socket& aSocket)
      : zDog(std::make_shared<Watchdog>(aSocket.get_executor(), aSocket)) {}
  ~WatchdogScope() { zDog->Stop(); }
  WatchdogScope(const WatchdogScope&) = delete;
  WatchdogScope& operator=(const WatchdogScope&) = delete;

  Watchdog& operator*() const { return *zDog; }
  Watchdog* operator->() const { return zDog.get(); }

 private:
  std::shared_ptr<Watchdog> zDog;
};

// The io_context of the listener whose I/O thread this is; null on other threads.
thread_local asio::io_context* tListenerIo = nullptr;

// A fixed set of threads running one io_context until Join.
class IoThreads final {
 public:
  explicit IoThreads(int aCount) : zGuard(asio::make_work_guard(zIo)) {
    for (int i = 0; i < std::max(1, aCount); ++i) {
      zThreads.emplace_back([this] { zIo.run(); });
    }
  }
  ~IoThreads() { Join(); }
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  asio::io_context& Io() { return zIo; }

  bool IsIoThread() const {
    const auto self = std::this_thread::get_id();
    for (const auto& t : zThreads) {
      if (t.get_id() == self) return true;
    }
    return false;
  }

  void Join() {
    zIo.stop();
    for (auto& t : zThreads) {
      if (t.joinable()) t.join();
    }
  }

 private:
  asio::io_context zIo;
  asio::executor_work_guard<asio::io_context::executor_type> zGuard;
  std::vector<std::thread> zThreads;
};

// ---------------------------------------------------------------------------------------
// Client

struct Connection {
  std::unique_ptr<tcp::socket> Plain;
  std::unique_ptr<beast::ssl_stream<tcp::socket>> Tls;
  // Made on the executor of the exchange that uses the connection; kept in the pool only
  // where every later exchange runs on that same thread.
  std::shared_ptr<Watchdog> Dog;
  Clock::time_point IdleSince;
  // What came after an answer, kept for the next read.
  beast::flat_buffer Buffer;
  // The size of the last answer: answers from one server are much alike, and with room for
  // the next one it arrives in one read rather than a header's read and a body's.
  std::size_t LastAnswerBytes = 0;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (Dog) Dog->Stop();
  }

  tcp::socket& Lowest() { return Tls ? beast::get_lowest_layer(*Tls) : *Plain; }
  void Watch(const asio::any_io_executor& aEx) {
    if (!Dog) Dog = std::make_shared<Watchdog>(aEx, Lowest());
  }
  void Unwatch() {
    if (Dog) Dog->Stop();
    Dog.reset();
  }
};

// The outcome of one request on one connection.
struct Roundtrip {
  bool Done = false;      // a whole answer arrived
  bool GotBytes = false;  // the peer sent something back
  bool Reusable = false;  // the connection may carry another request
  std::string Error;
};

// A read takes at most this much: the most that one read of a message by the parser takes.
constexpr std::size_t kMaxReadRoom = 64 * 1024;

// A string body that is filled by appending, so no byte is written twice: the stock string
// body zero-fills each piece before copying it in. A declared length is reserved at once, with
// room to spare behind it, so that parsers which read a little past the end (JSON) need no
// padded copy.
struct AppendedStringBody {
  using value_type = std::string;
  static constexpr std::size_t kSpareBytes = 64;

  static std::uint64_t size(const value_type& aBody) { return aBody.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& aBody) : zBody(aBody) {}

    void init(const boost::optional<std::uint64_t>& aLength, error_code& aError) {
      aError = {};
      if (!aLength) return;
      if (*aLength > zBody.max_size() - kSpareBytes) {
        aError = http::error::buffer_overflow;
        return;
      }
      zBody.reserve(static_cast<std::size_t>(*aLength) + kSpareBytes);
    }

    template <class Buffers>
    std::size_t put(const Buffers& aBuffers, error_code& aError) {
      aError = {};
      std::size_t taken = 0;
      for (const auto buffer : beast::buffers_range_ref(aBuffers)) {
        zBody.append(static_cast<const char*>(buffer.data()), buffer.size());
        taken += buffer.size();
      }
      return taken;
    }

    void finish(error_code& aError) { aError = {}; }

   private:
    value_type& zBody;
  };
};

// Runs the completion exactly once: normally with the answer, or with a failure when the
// client goes away while the exchange is still pending.
class CompletionOnce final {
 public:
  explicit CompletionOnce(HttpClient::Completion aDone) : zDone(std::move(aDone)) {}
  ~CompletionOnce() {
    if (zDone) {
      HttpResponse failed;
      failed.Error = "client closed";
      Run(std::move(failed));
    }
  }
  CompletionOnce(const CompletionOnce&) = delete;
  CompletionOnce& operator=(const CompletionOnce&) = delete;

  void Run(HttpResponse aResponse) {
    auto done = std::move(zDone);
    zDone = nullptr;
    if (done) done(std::move(aResponse));
  }

 private:
  HttpClient::Completion zDone;
};

class LinuxHttpClient;

// Live clients, so that a stopping listener can close the connections kept for it.
std::mutex gClientsLock;
std::set<LinuxHttpClient*> gClients;  // guarded by gClientsLock

class LinuxHttpClient final : public HttpClient {
 public:
  explicit LinuxHttpClient(const HttpClientOptions& aOptions)
      : zOptions(aOptions), zIo(aOptions.Threads) {
    std::lock_guard lock(gClientsLock);
    gClients.insert(this);
  }

  ~LinuxHttpClient() override {
    zIo.Join();
    {
      // Exchanges on listeners' threads still use this client.
      std::unique_lock lock(zForeignLock);
      zForeignGone.wait(lock, [this] { return zForeign == 0; });
    }
    // Held throughout, so that a listener stopping meanwhile keeps its io_context until its
    // connections are handed to it.
    std::lock_guard clients(gClientsLock);
    gClients.erase(this);
    std::lock_guard lock(zPoolLock);
    for (auto& [key, idle] : zPool) {
      // Kept for a listener's thread, which may still run and watch their time limits: they
      // are closed there.
      if (key.first != &zIo.Io() && !idle.empty()) {
        asio::post(*key.first, [gone = std::move(idle)] {});
      }
    }
    zPool.clear();
  }

  // Closes the connections kept for a listener's io_context, which is about to go.
  static void DropListener(asio::io_context* aIo) {
    std::lock_guard lock(gClientsLock);
    for (LinuxHttpClient* client : gClients) {
      std::lock_guard pool(client->zPoolLock);
      std::erase_if(client->zPool, [aIo](const auto& aEntry) { return aEntry.first.first == aIo; });
    }
  }

  HttpResponse Get(const std::string& aUrl) override {
    if (zIo.IsIoThread()) {
      HttpResponse refused;
      refused.Error = "blocking GET on the client's own I/O thread";
      return refused;
    }
    std::promise<HttpResponse> promise;
    auto answer = promise.get_future();
    Start(zIo.Io(), aUrl,
          [&promise](HttpResponse aResponse) { promise.set_value(std::move(aResponse)); });
    return answer.get();
  }

  void GetAsync(const std::string& aUrl, Completion aDone) override {
    asio::io_context* listener = zOptions.RunOnCallersListener ? tListenerIo : nullptr;
    Start(listener ? *listener : zIo.Io(), aUrl, std::move(aDone));
  }

 private:
  using PoolKey = std::pair<asio::io_context*, std::string>;

  // Counts an exchange running on a listener's threads for as long as its frame lives.
  class ForeignExchange final {
   public:
    explicit ForeignExchange(LinuxHttpClient* aClient) : zClient(aClient) {
      if (!zClient) return;
      std::lock_guard lock(zClient->zForeignLock);
      ++zClient->zForeign;
    }
    ~ForeignExchange() {
      if (!zClient) return;
      std::lock_guard lock(zClient->zForeignLock);
      if (--zClient->zForeign == 0) zClient->zForeignGone.notify_all();
    }
    ForeignExchange(const ForeignExchange&) = delete;
    ForeignExchange& operator=(const ForeignExchange&) = delete;

   private:
    LinuxHttpClient* zClient;
  };

  void Start(asio::io_context& aIo, const std::string& aUrl, Completion aDone) {
    auto once = std::make_shared<CompletionOnce>(std::move(aDone));
    HttpUrl url;
    if (!ParseHttpUrl(aUrl, url)) {
      HttpResponse bad;
      bad.Error = "not an http or https address: " + aUrl;
      asio::post(aIo, [once, bad]() mutable { once->Run(std::move(bad)); });
      return;
    }
    // A listener's lane is run by one thread, and so is a client of one thread: their
    // exchanges need no strand, whose executor is also too large to be passed around without
    // an allocation at every step.
    const bool oneThread = &aIo != &zIo.Io() || zOptions.Threads <= 1;
    const asio::any_io_executor ex = oneThread ? asio::any_io_executor(aIo.get_executor())
                                               : asio::any_io_executor(asio::make_strand(aIo));
    asio::co_spawn(ex, Exchange(&aIo, std::move(url), oneThread),
                   [once](std::exception_ptr aError, HttpResponse aResponse) {
                     if (aError) {
                       aResponse = HttpResponse{};
                       try {
                         std::rethrow_exception(aError);
                       } catch (const std::exception& e) {
                         aResponse.Error = e.what();
                       } catch (...) {
                         aResponse.Error = "unknown failure";
                       }
                     }
                     once->Run(std::move(aResponse));
                   });
  }

  // Connections belong to the io_context they were made on.
  static PoolKey KeyOf(asio::io_context* aIo, const HttpUrl& aUrl) {
    return {aIo, (aUrl.Tls ? "https://" : "http://") + aUrl.Host + ":" + std::to_string(aUrl.Port)};
  }

  std::unique_ptr<Connection> TakeIdle(const PoolKey& aKey) {
    std::lock_guard lock(zPoolLock);
    auto it = zPool.find(aKey);
    if (it == zPool.end()) return nullptr;
    const auto oldest = Clock::now() - zOptions.MaxIdleTime;
    while (!it->second.empty()) {
      auto conn = std::move(it->second.back());
      it->second.pop_back();
      if (conn->IdleSince >= oldest) return conn;
    }
    return nullptr;
  }

  void PutIdle(const PoolKey& aKey, std::unique_ptr<Connection> aConn) {
    aConn->IdleSince = Clock::now();
    std::lock_guard lock(zPoolLock);
    auto& idle = zPool[aKey];
    if (idle.size() < zOptions.MaxIdlePerHost) idle.push_back(std::move(aConn));
  }

  // Resolving, connecting and the TLS handshake share one deadline. The resolver cannot
  // be interrupted, so we wait for it on a timer rather than on the resolver itself.
  asio::awaitable<std::unique_ptr<Connection>> Connect(const HttpUrl& aUrl, std::string& aError) {
    auto ex = co_await asio::this_coro::executor;
    const auto deadline = Clock::now() + zOptions.ConnectTimeout;

    struct Resolution {
      explicit Resolution(const asio::any_io_executor& aEx) : Wake(aEx), Resolver(aEx) {}
      asio::steady_timer Wake;
      tcp::resolver Resolver;
      bool Done = false;
      error_code Error;
      tcp::resolver::results_type Endpoints;
    };
    auto res = std::make_shared<Resolution>(ex);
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
      aError = "time-out resolving " + aUrl.Host;
      co_return nullptr;
    }
    if (res->Error) {
      aError = "cannot resolve " + aUrl.Host + ": " + res->Error.message();
      co_return nullptr;
    }

    auto conn = std::make_unique<Connection>();
    if (aUrl.Tls) {
      conn->Tls = std::make_unique<beast::ssl_stream<tcp::socket>>(ex, TlsContext());
      if (!SSL_set_tlsext_host_name(conn->Tls->native_handle(), aUrl.Host.c_str())) {
        aError = "cannot set the TLS server name";
        co_return nullptr;
      }
    } else {
      conn->Plain = std::make_unique<tcp::socket>(ex);
    }
    error_code ec;
    conn->Watch(ex);
    conn->Dog->ExpiresAt(deadline);
    co_await asio::async_connect(conn->Lowest(), res->Endpoints, Capture(ec));
    ec = conn->Dog->Judge(ec);
    if (ec) {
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
        aError = "TLS handshake with " + aUrl.Host + " failed: " + ec.message();
        co_return nullptr;
      }
    }
    co_return conn;
  }

  template <class Stream>
  asio::awaitable<Roundtrip> Send(Stream& aStream, Watchdog& aDog, beast::flat_buffer& buffer,
                                  std::size_t& aLastAnswer, const std::string& aRequest,
                                  HttpResponse& aResponse) {
    Roundtrip trip;
    error_code ec;
    aDog.ExpiresAfter(zOptions.ReadTimeout);
    co_await asio::async_write(aStream, asio::buffer(aRequest), Capture(ec));
    ec = aDog.Judge(ec);
    if (ec) {
      trip.Error =
          ec == beast::error::timeout ? "time-out sending" : "send failed: " + ec.message();
      co_return trip;
    }
    // Room for a usual header, or for the whole of an answer like the last; what does not fit
    // of a body of declared length is read straight into its string.
    constexpr std::size_t kHeaderRoom = 4 * 1024;
    buffer.reserve(std::clamp(aLastAnswer + kHeaderRoom, kHeaderRoom, kMaxReadRoom));
    http::response_parser<AppendedStringBody> parser;
    parser.header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(zOptions.MaxHeaderBytes, std::numeric_limits<std::uint32_t>::max())));
    parser.body_limit(zOptions.MaxBodyBytes);
    // The header first: the parser misses the body limit when a declared length arrives
    // together with the header, so the declared length is checked here.
    co_await http::async_read_header(aStream, buffer, parser, Capture(ec));
    ec = aDog.Judge(ec);
    if (!ec && parser.content_length() && *parser.content_length() > zOptions.MaxBodyBytes) {
      ec = http::error::body_limit;
    }
    std::string body;
    bool bodyRead = false;
    if (!ec && !parser.is_done() && parser.content_length() && !parser.chunked()) {
      // The declared length, read into the string in place: no pass through the read buffer
      // and the parser's copy for each piece.
      const auto length = static_cast<std::size_t>(*parser.content_length());
      body.reserve(length + AppendedStringBody::kSpareBytes);
      const std::size_t early = std::min(buffer.size(), length);
      body.append(static_cast<const char*>(buffer.data().data()), early);
      buffer.consume(early);
      if (early < length) {
        body.resize(length);
        co_await asio::async_read(aStream, asio::buffer(body.data() + early, length - early),
                                  Capture(ec));
        ec = aDog.Judge(ec);
        if (ec == asio::error::eof) ec = http::error::partial_message;
      }
      bodyRead = true;
    } else if (!ec && !parser.is_done()) {
      co_await http::async_read(aStream, buffer, parser, Capture(ec));
      ec = aDog.Judge(ec);
    }
    // Kept idle, the connection has no limit until its next request.
    aDog.Never();
    trip.GotBytes = parser.got_some() || buffer.size() > 0;
    if (ec) {
      if (ec == beast::error::timeout) {
        trip.Error = "time-out reading the answer";
      } else if (ec == http::error::body_limit) {
        trip.Error = "answer larger than " + std::to_string(zOptions.MaxBodyBytes) + " bytes";
      } else if (ec == http::error::header_limit) {
        trip.Error = "answer header too large";
      } else {
        trip.Error = "read failed: " + ec.message();
      }
      co_return trip;
    }
    auto& msg = parser.get();
    aResponse.Ok = true;
    aResponse.Status = static_cast<int>(msg.result_int());
    aResponse.Reason = std::string(msg.reason());
    for (const auto& field : msg) {
      aResponse.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    if (auto it = msg.find(http::field::content_type); it != msg.end()) {
      aResponse.ContentType = std::string(it->value());
    }
    aResponse.Body = bodyRead ? std::move(body) : std::move(msg.body());
    aLastAnswer = aResponse.Body.size();
    trip.Done = true;
    trip.Reusable = msg.keep_alive() && buffer.size() == 0;
    // The room goes back until the next answer: with many connections, rooms kept per
    // connection are cold by their next use, while the allocator hands back warm memory.
    if (buffer.size() == 0) buffer.shrink_to_fit();
    co_return trip;
  }

  // aOneThread: the exchange runs on the one thread that runs aIo, as every other exchange on
  // aIo does.
  asio::awaitable<HttpResponse> Exchange(asio::io_context* aIo, HttpUrl aUrl, bool aOneThread) {
    const ForeignExchange foreign(aIo == &zIo.Io() ? nullptr : this);
    HttpResponse response;
    const bool defaultPort = aUrl.Port == (aUrl.Tls ? 443 : 80);
    const std::string host =
        aUrl.Host.find(':') != std::string::npos ? "[" + aUrl.Host + "]" : aUrl.Host;
    // The request's text, written out once: it is the same on a second attempt.
    std::string request;
    request.reserve(96 + aUrl.Target.size() + host.size() + zOptions.UserAgent.size());
    request.append("GET ").append(aUrl.Target).append(" HTTP/1.1\r\nHost: ").append(host);
    if (!defaultPort) request.append(":").append(std::to_string(aUrl.Port));
    request.append("\r\nUser-Agent: ").append(zOptions.UserAgent).append("\r\nAccept: */*\r\n");
    if (!zOptions.ReuseConnections) request.append("Connection: close\r\n");
    request.append("\r\n");
    const PoolKey key = KeyOf(aIo, aUrl);

    // A kept-alive connection may have been closed by the server meanwhile; when it fails
    // before anything came back, the GET is sent once more on a new connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::unique_ptr<Connection> conn;
      if (zOptions.ReuseConnections) conn = TakeIdle(key);
      const bool pooled = conn != nullptr;
      if (!conn) {
        conn = co_await Connect(aUrl, response.Error);
        if (!conn) co_return response;
      }
      response = HttpResponse{};
      conn->Watch(co_await asio::this_coro::executor);
      // GCC miscompiles co_await inside a conditional expression; keep them in statements.
      Roundtrip trip;
      if (conn->Tls) {
        trip = co_await Send(*conn->Tls, *conn->Dog, conn->Buffer, conn->LastAnswerBytes, request,
                             response);
      } else {
        trip = co_await Send(*conn->Plain, *conn->Dog, conn->Buffer, conn->LastAnswerBytes, request,
                             response);
      }
      if (trip.Done) {
        if (zOptions.ReuseConnections && trip.Reusable) {
          // On a strand, the next exchange may run on another: its watchdog is its own.
          if (!aOneThread) conn->Unwatch();
          PutIdle(key, std::move(conn));
        }
        co_return response;
      }
      response.Error = std::move(trip.Error);
      if (!pooled || trip.GotBytes) co_return response;
    }
    co_return response;
  }

  const HttpClientOptions zOptions;
  // Made on the first https request: most clients speak plain http and never need OpenSSL.
  asio::ssl::context& TlsContext() {
    std::call_once(zSslMade, [this] {
      // No clean-up at exit: a detached worker's thread-exit handlers may still use OpenSSL's
      // locks while the process ends.
      OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
      zSsl = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
      if (zOptions.VerifyPeer) {
        zSsl->set_default_verify_paths();
        zSsl->set_verify_mode(asio::ssl::verify_peer);
      } else {
        zSsl->set_verify_mode(asio::ssl::verify_none);
      }
    });
    return *zSsl;
  }

  std::once_flag zSslMade;
  std::unique_ptr<asio::ssl::context> zSsl;
  std::mutex zPoolLock;
  std::map<PoolKey, std::vector<std::unique_ptr<Connection>>> zPool;
  std::mutex zForeignLock;
  std::condition_variable zForeignGone;
  int zForeign = 0;  // guarded by zForeignLock
  // Last member: its threads stop first, before the pool and the TLS context go.
  IoThreads zIo;
};

// ---------------------------------------------------------------------------------------
// Server

// Where one request's answer meets the connection waiting for it. Holds no I/O object, so
// a responder kept past the server's end touches nothing that is gone.
struct AnswerSlot final : std::enable_shared_from_this<AnswerSlot> {
  std::mutex Lock;
  bool Done = false;
  bool Aborted = false;
  HttpAnswer Answer;
  asio::steady_timer* Waiter = nullptr;  // set while the connection waits; guarded by Lock

  void Complete(std::optional<HttpAnswer> aAnswer) {
    std::lock_guard lock(Lock);
    if (Done) return;
    Done = true;
    if (aAnswer) {
      Answer = std::move(*aAnswer);
    } else {
      Aborted = true;
    }
    if (Waiter) {
      // On the connection's own thread (a search answered where it ran) the wait ends at
      // once; from elsewhere, the timer is left to that thread.
      const asio::any_io_executor waiterExecutor = Waiter->get_executor();
      if (tListenerIo != nullptr &&
          &asio::query(waiterExecutor, asio::execution::context) == tListenerIo) {
        Waiter->cancel();
        return;
      }
      asio::post(waiterExecutor, [self = shared_from_this()] {
        std::lock_guard inner(self->Lock);
        if (self->Waiter) self->Waiter->cancel();
      });
    }
  }
};

class LinuxHttpResponder final : public HttpResponder {
 public:
  explicit LinuxHttpResponder(std::shared_ptr<AnswerSlot> aSlot) : zSlot(std::move(aSlot)) {}
  ~LinuxHttpResponder() override {
    HttpAnswer lost;
    lost.Status = 500;
    lost.Body = "no answer";
    zSlot->Complete(std::move(lost));
  }
  void Send(HttpAnswer aAnswer) override { zSlot->Complete(std::move(aAnswer)); }
  void Abort() override { zSlot->Complete(std::nullopt); }

 private:
  std::shared_ptr<AnswerSlot> zSlot;
};

// A listener allocates and frees bodies of tens of kilobytes at a high rate. By default the
// allocator hands such memory back to the system and faults it in again for the next answer,
// and unmapping it interrupts every other thread of the process. Keep it instead: the process
// then stays at the size of its busiest moment.
void KeepFreedMemory() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
  });
}

// One io_context run by one thread. A connection lives on one lane, with its timers and the
// exchanges it starts, so a request and its answer are never handed between threads.
struct IoLane {
  asio::io_context Io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Work{
      asio::make_work_guard(Io)};

  static std::vector<std::unique_ptr<IoLane>> Make(int aCount) {
    std::vector<std::unique_ptr<IoLane>> lanes;
    for (int i = 0; i < std::max(1, aCount); ++i) lanes.push_back(std::make_unique<IoLane>());
    return lanes;
  }
};

// A connection as Stop sees it: closable from outside while its coroutine lives.
struct SessionLink {
  tcp::socket* Stream = nullptr;  // guarded by the server's lock
  bool Reading = false;           // waiting for (the rest of) a request
};

class LinuxHttpServer final : public HttpServer {
 public:
  LinuxHttpServer(const HttpServerOptions& aOptions, HttpHandler aHandler)
      : zOptions(aOptions), zHandler(std::move(aHandler)) {
    KeepFreedMemory();
    error_code ec;
    const auto address = aOptions.Address.empty() ? asio::ip::address(asio::ip::address_v6::any())
                                                  : asio::ip::make_address(aOptions.Address, ec);
    if (ec) throw EOV8Error("listen: bad address \"" + aOptions.Address + "\": " + ec.message());
    tcp::endpoint endpoint(address, aOptions.Port);
    zAcceptor.open(endpoint.protocol(), ec);
    if (!ec && address.is_v6() && address.is_unspecified()) {
      zAcceptor.set_option(asio::ip::v6_only(false), ec);
    }
    if (!ec) zAcceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) zAcceptor.bind(endpoint, ec);
    if (!ec) zAcceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      throw EOV8Error("listen on " + (aOptions.Address.empty() ? "*" : aOptions.Address) + ":" +
                      std::to_string(aOptions.Port) + " failed: " + ec.message());
    }
    zPort = zAcceptor.local_endpoint().port();
    asio::co_spawn(zAcceptorStrand, AcceptLoop(), asio::detached);
    for (const auto& lane : zLanes) {
      zThreads.emplace_back([io = &lane->Io] {
        tListenerIo = io;
        io->run();
      });
    }
  }

  ~LinuxHttpServer() override { Stop(); }

  std::uint16_t Port() const override { return zPort; }

  void Stop() override {
    if (zStopped.exchange(true)) return;
    zStopping = true;
    asio::post(zAcceptorStrand, [this] {
      error_code ignored;
      zAcceptor.close(ignored);
    });
    CloseSessions(/*aOnlyReading=*/true);
    {
      std::unique_lock lock(zLock);
      zSessionsGone.wait_for(lock, zOptions.StopGrace, [this] { return zSessions.empty(); });
    }
    CloseSessions(/*aOnlyReading=*/false);
    for (const auto& lane : zLanes) lane->Work.reset();
    {
      std::unique_lock lock(zLock);
      zSessionsGone.wait_for(lock, std::chrono::milliseconds(500),
                             [this] { return zSessions.empty(); });
    }
    for (const auto& lane : zLanes) lane->Io.stop();
    for (auto& t : zThreads) {
      if (t.joinable()) t.join();
    }
    for (const auto& lane : zLanes) LinuxHttpClient::DropListener(&lane->Io);
  }

 private:
  void CloseSessions(bool aOnlyReading) {
    std::lock_guard lock(zLock);
    for (const auto& link : zSessions) {
      if (!link->Stream || (aOnlyReading && !link->Reading)) continue;
      asio::post(link->Stream->get_executor(), [this, link] {
        std::lock_guard inner(zLock);
        error_code ignored;
        if (link->Stream) link->Stream->close(ignored);
      });
    }
  }

  asio::awaitable<void> AcceptLoop() {
    for (;;) {
      error_code ec;
      tcp::socket socket = co_await zAcceptor.async_accept(NextLane(), Capture(ec));
      if (zStopping || ec == asio::error::operation_aborted) co_return;
      if (ec) {
        // Out of descriptors or similar: pause rather than spin.
        asio::steady_timer pause(zAcceptorStrand, std::chrono::milliseconds(50));
        co_await pause.async_wait(Capture(ec));
        continue;
      }
      auto ex = socket.get_executor();
      if (zConnections.fetch_add(1) >= zOptions.MaxConnections) {
        asio::co_spawn(ex, Refuse(std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(ex, Session(std::move(socket)), asio::detached);
      }
    }
  }

  asio::awaitable<void> Refuse(tcp::socket aSocket) {
    tcp::socket stream(std::move(aSocket));
    const WatchdogScope dog(stream);
    http::response<http::string_body> res{http::status::service_unavailable, 11};
    res.set(http::field::server, zOptions.ServerName);
    res.set(http::field::content_type, "text/plain");
    res.body() = "too many connections";
    res.keep_alive(false);
    res.prepare_payload();
    error_code ec;
    dog->ExpiresAfter(std::chrono::seconds(2));
    co_await http::async_write(stream, res, Capture(ec));
    stream.shutdown(tcp::socket::shutdown_both, ec);
    --zConnections;
  }

  asio::awaitable<void> WriteError(tcp::socket& aStream, Watchdog& aDog, http::status aStatus,
                                   const char* aText) {
    http::response<http::string_body> res{aStatus, 11};
    res.set(http::field::server, zOptions.ServerName);
    res.set(http::field::content_type, "text/plain");
    res.body() = aText;
    res.keep_alive(false);
    res.prepare_payload();
    error_code ec;
    aDog.ExpiresAfter(zOptions.WriteTimeout);
    co_await http::async_write(aStream, res, Capture(ec));
  }

  asio::awaitable<void> Session(tcp::socket aSocket) {
    tcp::socket stream(std::move(aSocket));
    error_code ec;
    stream.set_option(tcp::no_delay(true), ec);
    auto endpoint = stream.remote_endpoint(ec);
    std::string peer;
    std::uint16_t peerPort = 0;
    if (!ec) {
      peerPort = endpoint.port();
      auto address = endpoint.address();
      if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
      }
      peer = address.to_string();
    }
    auto link = std::make_shared<SessionLink>();
    link->Stream = &stream;
    link->Reading = true;
    {
      std::lock_guard lock(zLock);
      zSessions.insert(link);
    }
    // Runs also when the frame is destroyed with the io_context at the server's end.
    struct Unregister {
      LinuxHttpServer* Server;
      std::shared_ptr<SessionLink> Link;
      ~Unregister() {
        std::lock_guard lock(Server->zLock);
        Link->Stream = nullptr;
        Server->zSessions.erase(Link);
        --Server->zConnections;
        Server->zSessionsGone.notify_all();
      }
    } unregister{this, link};
    const WatchdogScope dog(stream);

    if (!zStopping) co_await Serve(stream, *dog, peer, peerPort, *link);
    stream.shutdown(tcp::socket::shutdown_send, ec);
    if (!zStopping) co_await Drain(stream, *dog, *link);
    stream.close(ec);
  }

  // Closing a socket that still holds unread bytes resets the connection, and the peer may
  // then lose the answer just written (an error answer to a request that was not read to
  // its end, above all). So read what the peer still sends, for a short while, first.
  asio::awaitable<void> Drain(tcp::socket& aStream, Watchdog& aDog, SessionLink& aLink) {
    SetReading(aLink, true);
    aDog.ExpiresAfter(std::chrono::seconds(1));
    std::array<char, 4096> sink;
    std::size_t total = 0;
    error_code ec;
    while (!ec && total < 256 * 1024 && !zStopping) {
      total += co_await aStream.async_read_some(asio::buffer(sink), Capture(ec));
    }
  }

  asio::awaitable<void> Serve(tcp::socket& aStream, Watchdog& aDog, const std::string& aPeer,
                              std::uint16_t aPeerPort, SessionLink& aLink) {
    beast::flat_buffer buffer;
    for (;;) {
      error_code ec;
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(
          zOptions.MaxHeaderBytes, std::numeric_limits<std::uint32_t>::max())));
      parser.body_limit(zOptions.MaxBodyBytes);
      SetReading(aLink, true);
      if (zStopping) co_return;
      aDog.ExpiresAfter(zOptions.RequestTimeout);
      // The header first, for the same body-limit reason as in the client.
      co_await http::async_read_header(aStream, buffer, parser, Capture(ec));
      ec = aDog.Judge(ec);
      if (!ec && parser.content_length() && *parser.content_length() > zOptions.MaxBodyBytes) {
        ec = http::error::body_limit;
      }
      // A request without a body is whole with its header; reading on would only come back
      // through the queue.
      if (!ec && !parser.is_done()) {
        co_await http::async_read(aStream, buffer, parser, Capture(ec));
        ec = aDog.Judge(ec);
      }
      // A search may take longer than a request may take to arrive.
      aDog.Never();
      SetReading(aLink, false);
      if (ec == http::error::body_limit) {
        co_await WriteError(aStream, aDog, http::status::payload_too_large,
                            "request body too large");
        co_return;
      }
      if (ec == http::error::header_limit) {
        co_await WriteError(aStream, aDog, http::status::request_header_fields_too_large,
                            "request header too large");
        co_return;
      }
      // A time-out has closed the connection already: a slow client gets no answer.
      if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        co_await WriteError(aStream, aDog, http::status::bad_request, "bad request");
        co_return;
      }
      if (ec) co_return;

      auto& msg = parser.get();
      HttpRequest request;
      request.Method = std::string(msg.method_string());
      request.Target = std::string(msg.target());
      const std::size_t question = request.Target.find('?');
      request.Path = request.Target.substr(0, question);
      if (question != std::string::npos) request.Query = request.Target.substr(question + 1);
      for (const auto& field : msg) {
        request.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      request.Body = std::move(msg.body());
      request.PeerAddress = aPeer;
      request.PeerPort = aPeerPort;
      request.Version = msg.version();
      const bool keepAlive = msg.keep_alive();
      const bool head = msg.method() == http::verb::head;

      auto slot = std::make_shared<AnswerSlot>();
      {
        auto responder = std::make_shared<LinuxHttpResponder>(slot);
        try {
          zHandler(request, responder);
        } catch (const std::exception& e) {
          HttpAnswer failed;
          failed.Status = 500;
          failed.ContentType = "text/plain";
          failed.Body = e.what();
          responder->Send(std::move(failed));
        }
      }
      {
        asio::steady_timer waiter(aStream.get_executor(), asio::steady_timer::time_point::max());
        bool done;
        {
          std::lock_guard lock(slot->Lock);
          slot->Waiter = &waiter;
          done = slot->Done;
        }
        struct ClearWaiter {
          AnswerSlot& Slot;
          ~ClearWaiter() {
            std::lock_guard lock(Slot.Lock);
            Slot.Waiter = nullptr;
          }
        } clear{*slot};
        if (!done) co_await waiter.async_wait(Capture(ec));
      }
      if (slot->Aborted) co_return;

      HttpAnswer& answer = slot->Answer;
      const bool keepOpen = keepAlive && !answer.CloseConnection && !zStopping;
      if (IsPlainAnswer(answer) && !head) {
        // The usual answer's head is written here, as the general path below would write it,
        // without building a message for it.
        const std::string text = PlainAnswerHead(answer, request.Version, keepOpen);
        const std::array<asio::const_buffer, 2> pieces{asio::buffer(text),
                                                       asio::buffer(answer.Body)};
        aDog.ExpiresAfter(zOptions.WriteTimeout);
        co_await asio::async_write(aStream, pieces, Capture(ec));
        if (ec || !keepOpen) co_return;
        continue;
      }
      http::response<http::string_body> res;
      res.version(request.Version);
      // Beast refuses codes outside three digits; such an answer is the handler's failure.
      const bool validStatus = answer.Status >= 100 && answer.Status <= 999;
      res.result(validStatus ? static_cast<unsigned>(answer.Status) : 500u);
      res.set(http::field::server, zOptions.ServerName);
      if (!answer.ContentType.empty()) res.set(http::field::content_type, answer.ContentType);
      bool lengthGiven = false;
      for (const auto& [name, value] : answer.Headers) {
        res.insert(name, value);
        if (beast::iequals(name, "Content-Length")) lengthGiven = true;
      }
      res.body() = std::move(answer.Body);
      if (!lengthGiven) res.prepare_payload();
      res.keep_alive(keepOpen);
      aDog.ExpiresAfter(zOptions.WriteTimeout);
      if (head) {
        http::response_serializer<http::string_body> serializer{res};
        co_await http::async_write_header(aStream, serializer, Capture(ec));
      } else {
        co_await http::async_write(aStream, res, Capture(ec));
      }
      if (ec || !keepOpen) co_return;
    }
  }

  // Connections are dealt to the lanes in turn.
  asio::io_context& NextLane() { return zLanes[zNextLane++ % zLanes.size()]->Io; }

  // An answer with a status that carries a body, a content type and no headers of its own.
  static bool IsPlainAnswer(const HttpAnswer& aAnswer) {
    const int status = aAnswer.Status;
    return status >= 200 && status <= 999 && status != 204 && status != 304 &&
           aAnswer.Headers.empty() && !aAnswer.ContentType.empty();
  }

  std::string PlainAnswerHead(const HttpAnswer& aAnswer, unsigned aVersion, bool aKeepOpen) const {
    const auto status = static_cast<http::status>(aAnswer.Status);
    const std::string_view type = TrimmedField(aAnswer.ContentType);
    const std::string_view server = TrimmedField(zOptions.ServerName);
    const std::string_view reason = http::obsolete_reason(status);
    std::string head;
    head.reserve(96 + type.size() + server.size() + reason.size());
    head.append("HTTP/")
        .append(std::to_string(aVersion / 10))
        .append(".")
        .append(std::to_string(aVersion % 10))
        .append(" ")
        .append(std::to_string(aAnswer.Status))
        .append(" ")
        .append(reason)
        .append("\r\nServer: ")
        .append(server)
        .append("\r\nContent-Type: ")
        .append(type)
        .append("\r\nContent-Length: ")
        .append(std::to_string(aAnswer.Body.size()))
        .append("\r\n");
    if (aVersion >= 11 && !aKeepOpen) head.append("Connection: close\r\n");
    if (aVersion < 11 && aKeepOpen) head.append("Connection: keep-alive\r\n");
    head.append("\r\n");
    return head;
  }

  // A field value as a message keeps it: without blanks and tabs at its ends.
  static std::string_view TrimmedField(std::string_view aValue) {
    while (!aValue.empty() && (aValue.front() == ' ' || aValue.front() == '\t')) {
      aValue.remove_prefix(1);
    }
    while (!aValue.empty() && (aValue.back() == ' ' || aValue.back() == '\t')) {
      aValue.remove_suffix(1);
    }
    return aValue;
  }

  void SetReading(SessionLink& aLink, bool aReading) {
    std::lock_guard lock(zLock);
    aLink.Reading = aReading;
  }

  const HttpServerOptions zOptions;
  const HttpHandler zHandler;
  std::uint16_t zPort = 0;
  std::atomic<bool> zStopping{false};
  std::atomic<bool> zStopped{false};
  std::atomic<std::size_t> zConnections{0};
  // Declared before the io_context: connection frames that it destroys unregister here.
  std::mutex zLock;
  std::condition_variable zSessionsGone;
  std::set<std::shared_ptr<SessionLink>> zSessions;  // guarded by zLock
  std::vector<std::unique_ptr<IoLane>> zLanes{IoLane::Make(zOptions.Threads)};
  std::atomic<std::size_t> zNextLane{0};
  asio::strand<asio::io_context::executor_type> zAcceptorStrand{
      asio::make_strand(zLanes.front()->Io)};
  tcp::acceptor zAcceptor{zLanes.front()->Io};
  std::vector<std::thread> zThreads;
};

class LinuxHttp final : public Http {
 public:
  std::unique_ptr<HttpClient> NewClient(const HttpClientOptions& aOptions) override {
    return std::make_unique<LinuxHttpClient>(aOptions);
  }
  std::unique_ptr<HttpServer> Listen(const HttpServerOptions& aOptions,
                                     HttpHandler aHandler) override {
    return std::make_unique<LinuxHttpServer>(aOptions, std::move(aHandler));
  }
};

std::atomic<Http*> gDefaultHttp{nullptr};

}  // namespace

Http& LinuxHttpBackend() {
  static LinuxHttp backend;
  return backend;
}

Http& DefaultHttp() {
  Http* http = gDefaultHttp.load();
  return http ? *http : LinuxHttpBackend();
}

void SetDefaultHttp(Http* aHttp) { gDefaultHttp.store(aHttp); }

}  // namespace ov8::platform
