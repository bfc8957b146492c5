#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov8::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

class IoLane;
class StopSignal;

// One I/O thread as a place for work to run: the one a listener's request arrived on
// (HttpRequest::Executor), for an exchange that should answer there. A weak handle: it keeps
// nothing alive, may be copied and kept, and names nothing once that thread has stopped.
// Empty: no thread in particular.
class HttpExecutor {
 public:
  HttpExecutor() = default;
  explicit HttpExecutor(std::weak_ptr<IoLane> aLane) : zLane(std::move(aLane)), zGiven(true) {}
  // Whether a thread was named (it may have stopped since).
  bool Given() const { return zGiven; }
  const std::weak_ptr<IoLane>& Lane() const { return zLane; }

 private:
  std::weak_ptr<IoLane> zLane;
  bool zGiven = false;
};

// A message's body: its bytes, owned as a std::string owns them. A body's room may come from
// the bytes that bodies destroyed earlier on the same thread left behind, and goes back there
// when it is destroyed, so that a thread which makes and drops many bodies of like size reuses
// warm memory rather than allocating it anew.
class HttpBody : public std::string {
 public:
  HttpBody() = default;
  HttpBody(const char* aText) : std::string(aText) {}
  HttpBody(std::string aText) noexcept : std::string(std::move(aText)) {}
  HttpBody(const HttpBody&) = default;
  HttpBody(HttpBody&&) noexcept = default;
  HttpBody& operator=(const HttpBody&) = default;
  HttpBody& operator=(HttpBody&&) noexcept = default;
  using std::string::operator=;
  ~HttpBody() {
    if (capacity() > kOwnRoom) KeepRoom();
  }

  // A body to be written over, with room for at least aRoom bytes: the bytes it holds (as
  // many as its size says) mean nothing, so a writer that sets its size to what it wrote
  // need not fill them first.
  static HttpBody WithRoom(std::size_t aRoom);

 private:
  // Room a string has without an allocation of its own: nothing to keep.
  static constexpr std::size_t kOwnRoom = 15;
  void KeepRoom();
};

// ---------------------------------------------------------------------------------------
// Client

// A budget of answer bytes that may be in flight at once (received and not yet handed
// over), shared by the clients given it: whatever peers send, and however many exchanges
// run, their bodies together never hold more. Safe from any thread.
class HttpByteBudget final {
 public:
  explicit HttpByteBudget(std::size_t aBytes) : zLimit(aBytes) {}
  HttpByteBudget(const HttpByteBudget&) = delete;
  HttpByteBudget& operator=(const HttpByteBudget&) = delete;

  // Takes aBytes; false, taking nothing, when that would pass the limit.
  bool Take(std::size_t aBytes);
  void Give(std::size_t aBytes);
  std::size_t Limit() const { return zLimit; }
  std::size_t InUse() const { return zInUse.load(); }
  // The most ever in use at once.
  std::size_t Peak() const { return zPeak.load(); }

 private:
  const std::size_t zLimit;
  std::atomic<std::size_t> zInUse{0};
  std::atomic<std::size_t> zPeak{0};
};

struct HttpClientOptions {
  // Resolving the name, connecting and, for https, the TLS handshake must end within this.
  std::chrono::milliseconds ConnectTimeout{5000};
  // From sending the request to the last byte of the answer. An answer that trickles or
  // never ends fails when this runs out.
  std::chrono::milliseconds ReadTimeout{10000};
  // Larger answers fail as transport failures; nothing bigger is ever held in memory.
  std::size_t MaxBodyBytes = 16 * 1024 * 1024;
  // Shared by several clients: an answer whose body does not fit into what is left of it
  // fails as a transport failure ("answer budget used up"). None: no budget.
  std::shared_ptr<HttpByteBudget> Budget = nullptr;
  std::size_t MaxHeaderBytes = 16 * 1024;
  // Keeps connections open for the next request to the same scheme, host and port when
  // the server allows it. Off: every request opens and closes its own connection.
  bool ReuseConnections = true;
  // Idle connections kept per scheme, host and port; more are closed.
  std::size_t MaxIdlePerHost = 128;
  // An idle connection older than this is not reused (servers drop idle connections).
  std::chrono::milliseconds MaxIdleTime{20000};
  // https: whether the server's certificate is checked against the system's trust store and
  // must name the address's host (a name, or an IP address among its addresses); a refused
  // certificate fails the handshake, before the request is sent, with OpenSSL's reason in
  // Error ("hostname mismatch"). On by default: an answer from a server that cannot prove who
  // it is is no answer. Off only for peers known by other means (a stand-in with a
  // throw-away certificate).
  bool VerifyPeer = true;
  // https with VerifyPeer: a file of PEM certificates trusted in place of the system's trust
  // store (a private authority). Empty: the system's store.
  std::string TrustFile;
  // The client's own I/O threads, for Get and for GetAsync without an executor. Each runs
  // the exchanges given to it whole; they are dealt to the threads in turn.
  int Threads = 1;
  std::string UserAgent = "OV8_Zantelo";
  // Once requested, ends every exchange of the client at once, whatever it waits for (the
  // name, the connection, the answer): it fails with Stopped set, and none starts after.
  // Must outlive the client. None: exchanges end by their time-outs only.
  const StopSignal* Stop = nullptr;
};

// The outcome of one GET. Transport failures (no connection, unresolved name, reset,
// time-out, answer too large, malformed answer) have Ok false and say why in Error.
// Any complete answer has Ok true, whatever its status; a 3xx is not followed.
struct HttpResponse {
  bool Ok = false;
  int Status = 0;
  std::string Reason;
  std::string ContentType;  // the Content-Type header as sent, empty when absent
  HttpBody Body;            // the body's bytes as received (chunked coding removed)
  std::string Error;
  // The failure was for want of a descriptor: the process or the system had none left for
  // a new connection. A caller holding many connections may answer "busy" rather than "none".
  bool NoDescriptor = false;
  // The client's stop cut the exchange short: no failure of the peer's.
  bool Stopped = false;

  bool IsSuccess() const { return Ok && Status >= 200 && Status < 300; }
  // The body decoded by the charset that ContentType declares, as UTF-8. aDefaultCharset
  // applies when none is declared.
  std::string Text(std::string_view aDefaultCharset = "ISO-8859-1") const;
};

// A GET client with a small pool of kept-alive connections.
// All methods are safe to call from any number of threads at once.
class HttpClient {
 public:
  using Completion = std::function<void(HttpResponse)>;

  virtual ~HttpClient() = default;

  // aUrl is "http://host[:port]/path?query" or "https://...". Blocks until the answer is
  // complete or failed; never raises for a transport failure. Must not be called from
  // this client's own I/O threads (that is, from a GetAsync completion that runs there).
  virtual HttpResponse Get(const std::string& aUrl) = 0;

  // Starts the GET and returns at once. The exchange and aDone run on aOn's I/O thread when
  // one is given, so that a request and its upstream answer are not handed between threads;
  // otherwise on one of the client's own. aDone runs exactly once, also when the client or
  // that thread's listener is destroyed first (then with a failed response, on the
  // destroying thread), and must not block for long. Connections made on aOn are kept for
  // later exchanges on that same thread and go with it.
  virtual void GetAsync(const std::string& aUrl, Completion aDone, HttpExecutor aOn = {}) = 0;
};

// ---------------------------------------------------------------------------------------
// Server

struct HttpRequest {
  std::string Method;  // as sent, for example "GET"
  std::string Target;  // the raw request target, for example "/search?Q=a%20b"
  std::string Path;    // Target up to "?", not decoded
  std::string Query;   // Target after the first "?", not decoded; empty when none
  HttpHeaders Headers;
  std::string Body;
  std::string PeerAddress;  // the client's IP address as text
  std::uint16_t PeerPort = 0;
  unsigned Version = 11;  // 10 or 11
  // The I/O thread the request arrived on, where its answer is written.
  HttpExecutor Executor;

  // The first header of that name (case-insensitive), empty when absent.
  std::string Header(std::string_view aName) const;
};

struct HttpAnswer {
  int Status = 200;
  std::string ContentType = "text/html; charset=ISO-8859-1";
  HttpHeaders Headers;  // sent as given; a Content-Length here replaces the computed one
  HttpBody Body;        // for HEAD the headers describe it but it is not sent
  bool CloseConnection = false;
};

// The handler's way to answer one request. It may be kept and completed later from any
// thread. Only the first Send or Abort counts. A responder dropped without either answers
// 500. Safe to use from any thread, also after the server has stopped (then it does nothing).
class HttpResponder {
 public:
  virtual ~HttpResponder() = default;
  virtual void Send(HttpAnswer aAnswer) = 0;
  // Closes the connection without an answer.
  virtual void Abort() = 0;
};

// Runs on one of the server's I/O threads and must not block: slow work answers later
// through the responder. Requests of one connection reach it one at a time, in order;
// exceptions it raises become a 500 answer with the message as the body.
using HttpHandler =
    std::function<void(const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder)>;

struct HttpServerOptions {
  std::string Address;     // IPv4/IPv6 address to listen on; empty = all local addresses
  std::uint16_t Port = 0;  // 0 = the system picks one (see HttpServer::Port)
  // I/O threads; each connection stays on the thread that took it.
  int Threads = 2;
  // Connections a thread takes before the next one takes any; once every thread holds this
  // many, the one holding the fewest takes the next. 0: connections are dealt in turn.
  std::size_t ThreadFill = 0;
  std::size_t MaxHeaderBytes = 16 * 1024;  // larger: 431
  std::size_t MaxBodyBytes = 1024 * 1024;  // larger: 413
  std::size_t MaxConnections = 1024;       // beyond: 503 and close
  // Connections one client address may hold at once (0: no limit); beyond: 503 and close.
  // Preferred peers are not counted against it.
  std::size_t MaxConnectionsPerAddress = 0;
  // Of MaxConnections, this many are kept for preferred peers: others are refused once
  // MaxConnections less these are open.
  std::size_t ReservedConnections = 0;
  // Whether a client address (as HttpRequest::PeerAddress gives it) is a preferred peer.
  // Called on the accepting thread for every connection; empty: none is.
  std::function<bool(std::string_view aAddress)> IsPreferredPeer = nullptr;
  // Told of each connection refused (the cap, or its address's share), with its address:
  // the refused client hears of it, the administrator would not. Called on the accepting
  // thread before the refusal is written; empty: nothing is told.
  std::function<void(std::string_view aAddress)> OnRefused = nullptr;
  // A request must arrive whole within this; also the longest idle keep-alive wait.
  std::chrono::milliseconds RequestTimeout{30000};
  // A request's header must arrive within this (of RequestTimeout, from the start of the
  // wait): a client that sends it a byte at a time is closed early.
  std::chrono::milliseconds HeaderTimeout{10000};
  // Writing one answer must end within this.
  std::chrono::milliseconds WriteTimeout{30000};
  // Stop waits this long for answers still being prepared.
  std::chrono::milliseconds StopGrace{2000};
  std::string ServerName = "OV8_Zantelo";
};

// A running HTTP/1.1 listener. Destroying it stops it.
class HttpServer {
 public:
  virtual ~HttpServer() = default;
  // The port listened on (the chosen one when the options said 0).
  virtual std::uint16_t Port() const = 0;
  // Stops accepting, lets answers in progress finish for up to StopGrace, then closes
  // every connection and joins the I/O threads. Idempotent. Must not be called from a
  // handler.
  virtual void Stop() = 0;
};

// ---------------------------------------------------------------------------------------

// Makes clients and listeners.
class Http {
 public:
  virtual ~Http() = default;
  virtual std::unique_ptr<HttpClient> NewClient(const HttpClientOptions& aOptions) = 0;
  // Starts listening at once. Raises EOV8Error when the address cannot be bound.
  virtual std::unique_ptr<HttpServer> Listen(const HttpServerOptions& aOptions,
                                             HttpHandler aHandler) = 0;
};

// The portable backend (Boost.Asio/Beast); SystemEnv() hands it out.
Http& AsioHttpBackend();

// ---------------------------------------------------------------------------------------

struct HttpUrl {
  bool Tls = false;
  std::string Host;  // without brackets for IPv6
  std::uint16_t Port = 0;
  std::string Target;  // path and query, at least "/"
};
// False when aUrl is not an absolute http or https address, or holds a control character.
bool ParseHttpUrl(std::string_view aUrl, HttpUrl& aResult);

}  // namespace ov8::platform
