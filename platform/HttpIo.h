#pragma once

// The connection I/O that the HTTP client and listener share (Boost.Asio/Beast): I/O lanes,
// per-connection time limits, the client's connections with one request and its answer on
// them (HttpRoundtrip.cpp), and the listener's answers written to theirs. Private to the
// HTTP units; finding and keeping connections is HttpClient.cpp's, accepting connections
// HttpServer.cpp's, reading requests and handing them over HttpSession.cpp's.

#include <utility>  // before Asio's awaitable, which uses std::exchange without including it

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Http.h"
#include "platform/HttpRooms.h"

namespace ov8::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;

// What runs on a lane names the lane's own executor type rather than the type-erased one,
// through which every handler and every resumption would go with a call through its table
// and copies of the executor.
using LaneExecutor = asio::io_context::executor_type;
template <class T>
using LaneTask = asio::awaitable<T, LaneExecutor>;
using LaneSocket = asio::basic_stream_socket<tcp, LaneExecutor>;
using LaneTimer =
    asio::basic_waitable_timer<SteadyClock, asio::wait_traits<SteadyClock>, LaneExecutor>;
using LaneResolver = asio::ip::basic_resolver<tcp, LaneExecutor>;

// The outcome of an operation awaited in a LaneTask, into aError rather than thrown.
inline auto Capture(error_code& aError) {
  return asio::redirect_error(asio::use_awaitable_t<LaneExecutor>(), aError);
}

namespace detail {
// Runs aTransfer (a read_some or write_some) on the socket made non-blocking: what it moved,
// or 0 without an error when the socket had nothing for it.
template <class Transfer>
std::size_t AtOnce(LaneSocket& aSocket, error_code& aError, Transfer aTransfer) {
  if (!aSocket.non_blocking()) aSocket.non_blocking(true, aError);
  if (aError) return 0;
  const std::size_t moved = aTransfer();
  if (aError == asio::error::would_block || aError == asio::error::try_again) aError.clear();
  return aError ? 0 : moved;
}
}  // namespace detail

// Writes what the socket takes at once, without waiting, and gives how much that was: most
// requests and answers fit in the socket's send buffer, and written at once they take no
// round through the lane's queue (with its poll of the system for events) as a completed
// asynchronous write does. aError: a failure other than a full send buffer.
template <class Buffers>
std::size_t WriteNow(LaneSocket& aSocket, const Buffers& aBuffers, error_code& aError) {
  return detail::AtOnce(aSocket, aError, [&] { return aSocket.write_some(aBuffers, aError); });
}

// Reads what has come, without waiting: 0 and no error when nothing has (a peer that closed
// is an error, end of stream).
template <class Buffers>
std::size_t ReadNow(LaneSocket& aSocket, const Buffers& aBuffers, error_code& aError) {
  return detail::AtOnce(aSocket, aError, [&] { return aSocket.read_some(aBuffers, aError); });
}

// A parser's header limit, which Beast keeps in 32 bits.
inline std::uint32_t HeaderLimit(std::size_t aBytes) {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(aBytes, std::numeric_limits<std::uint32_t>::max()));
}

// A connection's time limit. One timer watches a deadline that each read and write moves, so
// that moving it is a store and not a timer operation per read and write: the timer wakes
// when it falls due, and waits on when the deadline has moved later meanwhile. A deadline
// that passes closes the socket, and the operation waiting on it fails with a time-out.
// Used from the executor it was made with only.
class Watchdog final : public std::enable_shared_from_this<Watchdog> {
 public:
  Watchdog(const LaneExecutor& aEx, LaneSocket& aSocket) : zTimer(aEx), zSocket(&aSocket) {}

  void ExpiresAfter(SteadyClock::duration aLimit);
  void ExpiresAt(SteadyClock::time_point aDeadline);
  // No limit, until the next ExpiresAt: the timer, if armed, goes idle when it wakes.
  void Never() { zDeadline = SteadyClock::time_point::max(); }
  // The outcome of an operation, as a time-out when the deadline cut it short.
  error_code Judge(error_code aError) const {
    return aError && zExpired ? error_code(beast::error::timeout) : aError;
  }
  // Closes the socket now, as if the deadline had passed: the operation waiting on it ends.
  void Cut();
  // Before the socket goes.
  void Stop();

 private:
  void Wait();
  void Woken(std::uint64_t aTurn);

  LaneTimer zTimer;
  LaneSocket* zSocket;
  SteadyClock::time_point zDeadline = SteadyClock::time_point::max();
  SteadyClock::time_point zArmed = SteadyClock::time_point::max();  // when the timer wakes next
  std::uint64_t zTurn = 0;
  bool zExpired = false;
  bool zStopped = false;
};

// A watchdog for as long as a connection's coroutine holds its socket.
class WatchdogScope final {
 public:
  explicit WatchdogScope(LaneSocket& aSocket)
      : zDog(std::make_shared<Watchdog>(aSocket.get_executor(), aSocket)) {}
  ~WatchdogScope() { zDog->Stop(); }
  WatchdogScope(const WatchdogScope&) = delete;
  WatchdogScope& operator=(const WatchdogScope&) = delete;

  Watchdog& operator*() const { return *zDog; }
  Watchdog* operator->() const { return zDog.get(); }

 private:
  std::shared_ptr<Watchdog> zDog;
};

// Room left behind a body of declared length, so that parsers which read a little past the
// end (JSON) need no padded copy.
inline constexpr std::size_t kBodySpareBytes = 64;

// The part of a message reader that takes the body: filled by appending, so no byte is
// written twice; a declared length is reserved at once, with kBodySpareBytes behind it.
// Readers take the few fields their side keeps straight from the parser, without a copy of
// every field in an allocation of its own as Beast's message keeps them. A parser reads one
// message only: a new one for each.
template <bool isRequest>
class BodyReader : public http::basic_parser<isRequest> {
 public:
  explicit BodyReader(std::string& aBody) : zBody(aBody) {}

 protected:
  void on_body_init_impl(const boost::optional<std::uint64_t>& aLength,
                         error_code& aError) override {
    if (!aLength) return;
    if (*aLength > zBody.max_size() - kBodySpareBytes) {
      aError = http::error::buffer_overflow;
      return;
    }
    const std::size_t room = static_cast<std::size_t>(*aLength) + kBodySpareBytes;
    if (zBody.empty() && zBody.capacity() < room) {
      zBody = TakeKeptRoom(room);
      zBody.clear();
    }
    zBody.reserve(room);
  }
  std::size_t on_body_impl(std::string_view aPiece, error_code&) override {
    zBody.append(aPiece);
    return aPiece.size();
  }
  void on_chunk_header_impl(std::uint64_t, std::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, std::string_view aPiece, error_code&) override {
    zBody.append(aPiece);
    return aPiece.size();
  }
  void on_header_impl(error_code&) override {}
  void on_finish_impl(error_code&) override {}

  std::string& zBody;
};

// A client's connection to one server, plain or TLS, on the lane it was made on.
struct Connection {
  std::unique_ptr<LaneSocket> Plain;
  std::unique_ptr<beast::ssl_stream<LaneSocket>> Tls;
  std::shared_ptr<Watchdog> Dog;
  SteadyClock::time_point IdleSince;
  // What came after an answer, kept for the next read.
  beast::flat_buffer Buffer;
  // The size of the last answer: answers from one server are much alike, and with room for
  // the next one it arrives in one read rather than a header's read and a body's.
  std::size_t LastAnswerBytes = 0;
  std::size_t LastHeaderBytes = 0;  // 0: not known

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (Dog) Dog->Stop();
  }

  LaneSocket& Lowest() { return Tls ? beast::get_lowest_layer(*Tls) : *Plain; }
  void Watch() {
    if (!Dog) Dog = std::make_shared<Watchdog>(Lowest().get_executor(), Lowest());
  }
};

// One io_context run by one thread of its own. Whatever runs on a lane (a listener's
// connection, a client's exchange) stays on it whole, with its timers, so nothing of it is
// handed between threads and nothing needs a strand or a lock. A lane also keeps the idle
// connections of the exchanges that ran on it; they go with it.
class IoLane final {
 public:
  IoLane();
  // Stops the thread, then drops the idle connections and whatever work is left.
  ~IoLane();
  IoLane(const IoLane&) = delete;
  IoLane& operator=(const IoLane&) = delete;

  asio::io_context& Io() { return zIo; }
  // Whether the calling thread is this lane's.
  bool IsCurrent() { return zIo.get_executor().running_in_this_thread(); }
  // Lets the thread end once no work is left (Stop ends it at once).
  void ReleaseWork() { zWork.reset(); }
  // Ends the thread; work left is not run. Idempotent; not from the lane's own thread.
  void Stop();
  // Runs aWork on the lane's thread, or never once the lane is stopping. Safe from any
  // thread, also while the lane goes (a bare post could meet the io_context being torn down).
  void Post(std::function<void()> aWork);

  // Idle connections by owner (a client) and origin ("http://host:port"). On the lane's
  // thread only. TakeIdle skips those idle since before aOldest; PutIdle keeps at most
  // aMaxPerOrigin per owner and origin.
  std::unique_ptr<Connection> TakeIdle(std::uint64_t aOwner, const std::string& aOrigin,
                                       SteadyClock::time_point aOldest);
  void PutIdle(std::uint64_t aOwner, const std::string& aOrigin, std::unique_ptr<Connection> aConn,
               std::size_t aMaxPerOrigin);
  void DropIdle(std::uint64_t aOwner);

  static std::vector<std::shared_ptr<IoLane>> Make(int aCount);

 private:
  std::mutex zPostLock;
  bool zStopping = false;  // guarded by zPostLock
  asio::io_context zIo{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> zWork{
      asio::make_work_guard(zIo)};
  // Declared after the io_context: the sockets go before it.
  // Looked up by views: finding a pool copies no origin.
  struct IdleOrder {
    using is_transparent = void;
    using View = std::pair<std::uint64_t, std::string_view>;
    static View Of(const std::pair<std::uint64_t, std::string>& aKey) {
      return {aKey.first, aKey.second};
    }
    static View Of(const View& aKey) { return aKey; }
    template <class A, class B>
    bool operator()(const A& aLeft, const B& aRight) const {
      return Of(aLeft) < Of(aRight);
    }
  };
  std::map<std::pair<std::uint64_t, std::string>, std::vector<std::unique_ptr<Connection>>,
           IdleOrder>
      zIdle;
  std::thread zThread;
};

// The outcome of one request on one connection.
struct Roundtrip {
  bool Done = false;      // a whole answer arrived
  bool GotBytes = false;  // the peer sent something back
  bool Reusable = false;  // the connection may carry another request
  std::string Error;
};

// Writes aRequest (a whole request's text) on aConn and reads the answer into aResponse,
// within aOptions' read time-out, header and body limits and byte budget. aConn is watched
// (Connection::Watch); what came after the answer stays in its buffer. The arguments must
// outlive the awaiting.
LaneTask<Roundtrip> RoundtripOn(Connection& aConn, const std::string& aRequest,
                                const HttpClientOptions& aOptions, HttpResponse& aResponse);

// The head of an answer that needs nothing of Beast's (a status with a body, a content type,
// no headers of its own; a request other than HEAD), as Beast would write it, for the caller
// to write with the body: written over aHead (whose room a connection keeps for its next
// answer), true. False, leaving aHead alone, for any other answer, which WriteAnswer writes.
// aServerName is the "Server" field; aKeepOpen: the connection carries another request after.
bool PlainAnswerHead(const HttpAnswer& aAnswer, const HttpRequest& aRequest,
                     std::string_view aServerName, bool aKeepOpen, std::string& aHead);

// Writes aAnswer to a request of aRequest's version (only the head for HEAD) as a Beast
// message; the answer's body is taken. The arguments are PlainAnswerHead's. An error, a
// time-out included, comes back as the result.
LaneTask<error_code> WriteAnswer(LaneSocket& aStream, Watchdog& aDog, HttpAnswer& aAnswer,
                                 const HttpRequest& aRequest, std::string_view aServerName,
                                 bool aKeepOpen, SteadyClock::duration aLimit);

// Writes a closing plain-text error answer (HTTP/1.1), within aLimit.
LaneTask<void> WriteError(LaneSocket& aStream, Watchdog& aDog, http::status aStatus,
                          const char* aText, std::string_view aServerName,
                          SteadyClock::duration aLimit);

// The Boost.Asio backend's makers, whatever the default is set to.
std::unique_ptr<HttpClient> NewAsioHttpClient(const HttpClientOptions& aOptions);
std::unique_ptr<HttpServer> NewAsioHttpServer(const HttpServerOptions& aOptions,
                                              HttpHandler aHandler);

}  // namespace ov8::platform
