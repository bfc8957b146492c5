// The HTTP/1.1 listener on Boost.Beast: accepting and admitting connections, reading their
// requests, stopping. Every connection runs as a C++20 coroutine on one I/O lane, so a
// connection waiting for its peer or for a late answer holds no thread, and the exchanges its
// handler starts on that lane answer there too. A request is handed to the handler here; its
// answer's bytes are written by HttpIo.cpp.
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "platform/Error.h"
#include "platform/HttpIo.h"
#include "platform/Text.h"

namespace ov8::platform {

namespace {

// Where one request's answer meets the connection waiting for it. Holds no I/O object, so
// a responder kept past the server's end touches nothing that is gone. A connection uses its
// slot again for its next request once nothing else holds it.
struct AnswerSlot final : std::enable_shared_from_this<AnswerSlot> {
  std::mutex Lock;
  bool Done = false;
  bool Aborted = false;
  // Made from the handler's answer, not made empty first.
  std::optional<HttpAnswer> Answer;
  LaneTimer* Waiter = nullptr;  // set while the connection waits; guarded by Lock
  // Set with Waiter: starts writing an answer that comes on the connection's own lane.
  std::function<void(HttpAnswer&)>* WriteAtOnce = nullptr;

  void Complete(std::optional<HttpAnswer> aAnswer) {
    std::lock_guard lock(Lock);
    if (Done) return;
    Done = true;
    if (aAnswer) {
      Answer.emplace(std::move(*aAnswer));
    } else {
      Aborted = true;
    }
    if (!Waiter) return;
    // On the connection's own lane (a search answered where it ran) the answer is written
    // at once, while its bytes are still in the processor's cache: the waiting connection
    // resumes only after every event that was ready with this one. From elsewhere, the
    // timer is left to that lane.
    if (Waiter->get_executor().running_in_this_thread()) {
      if (Answer && WriteAtOnce) (*WriteAtOnce)(*Answer);
      Waiter->cancel();
      return;
    }
    asio::post(Waiter->get_executor(), [self = shared_from_this()] {
      std::lock_guard inner(self->Lock);
      if (self->Waiter) self->Waiter->cancel();
    });
  }

  // The handler dropped its responder: a 500 answer, unless it answered already.
  void Lose() {
    {
      std::lock_guard lock(Lock);
      if (Done) return;
    }
    HttpAnswer lost;
    lost.Status = 500;
    lost.Body = "no answer";
    Complete(std::move(lost));
  }
};

class AsioHttpResponder final : public HttpResponder {
 public:
  explicit AsioHttpResponder(std::shared_ptr<AnswerSlot> aSlot) : zSlot(std::move(aSlot)) {}
  ~AsioHttpResponder() override { zSlot->Lose(); }
  void Send(HttpAnswer aAnswer) override { zSlot->Complete(std::move(aAnswer)); }
  void Abort() override { zSlot->Complete(std::nullopt); }

 private:
  std::shared_ptr<AnswerSlot> zSlot;
};

// What a handler made of one request: its answer, or none when it aborted the connection.
class HandledRequest final {
 public:
  explicit HandledRequest(std::shared_ptr<AnswerSlot> aSlot) : zSlot(std::move(aSlot)) {}
  bool Aborted() const;
  HttpAnswer& Answer();

 private:
  std::shared_ptr<AnswerSlot> zSlot;
};

bool HandledRequest::Aborted() const { return zSlot->Aborted; }

HttpAnswer& HandledRequest::Answer() { return *zSlot->Answer; }

// Hands aRequest to aHandler and waits, holding no thread, until it answers (from any thread,
// at any time) or drops its responder. A handler's exception is a 500 answer with its text.
// aWaiter, the connection's own timer, is what the wait is on: one timer for all of a
// connection's requests, not one made and registered for each.
LaneTask<HandledRequest> HandRequest(const HttpHandler& aHandler, const HttpRequest& aRequest,
                                     LaneTimer& aWaiter, std::shared_ptr<AnswerSlot>& aSlot,
                                     std::function<void(HttpAnswer&)>& aWriteAtOnce) {
  // Held by nothing else (no responder, no hand-over on its way), the last request's slot is
  // this one's: its answer has been written.
  if (aSlot && aSlot.use_count() == 1) {
    // After the last responder's own look at it, which may have been on another thread.
    std::lock_guard lock(aSlot->Lock);
    aSlot->Done = false;
    aSlot->Aborted = false;
    aSlot->Answer.reset();
  } else {
    aSlot = std::make_shared<AnswerSlot>();
  }
  std::shared_ptr<AnswerSlot> slot = aSlot;
  {
    auto responder = std::make_shared<AsioHttpResponder>(slot);
    try {
      aHandler(aRequest, responder);
    } catch (const std::exception& e) {
      HttpAnswer failed;
      failed.Status = 500;
      failed.ContentType = "text/plain";
      failed.Body = e.what();
      responder->Send(std::move(failed));
    }
  }
  bool done;
  {
    std::lock_guard lock(slot->Lock);
    done = slot->Done;
    if (!done) {
      aWaiter.expires_at(LaneTimer::time_point::max());
      slot->Waiter = &aWaiter;
      slot->WriteAtOnce = &aWriteAtOnce;
    }
  }
  struct ClearWaiter {
    AnswerSlot& Slot;
    ~ClearWaiter() {
      std::lock_guard lock(Slot.Lock);
      Slot.Waiter = nullptr;
      Slot.WriteAtOnce = nullptr;
    }
  } clear{*slot};
  error_code ec;
  if (!done) co_await aWaiter.async_wait(Capture(ec));
  co_return HandledRequest(std::move(slot));
}

// Reads a request into an HttpRequest kept for the connection: its strings and header slots
// are written over, keeping their room for the next request.
class RequestReader final : public BodyReader<true> {
 public:
  explicit RequestReader(HttpRequest& aRequest) : BodyReader(aRequest.Body), zRequest(aRequest) {}

 private:
  void on_request_impl(http::verb, std::string_view aMethod, std::string_view aTarget,
                       int aVersion, error_code&) override {
    zRequest.Method.assign(aMethod);
    zRequest.Target.assign(aTarget);
    const std::size_t question = aTarget.find('?');
    zRequest.Path.assign(aTarget.substr(0, question));
    if (question == std::string_view::npos) {
      zRequest.Query.clear();
    } else {
      zRequest.Query.assign(aTarget.substr(question + 1));
    }
    zRequest.Version = static_cast<unsigned>(aVersion);
    // A large body's room is not kept for the requests after it.
    if (zRequest.Body.capacity() > 4096) std::string().swap(zRequest.Body);
    zRequest.Body.clear();
  }
  void on_response_impl(int, std::string_view, int, error_code&) override {}
  void on_field_impl(http::field, std::string_view aName, std::string_view aValue,
                     error_code&) override {
    HttpHeaders& headers = zRequest.Headers;
    if (zFields < headers.size()) {
      headers[zFields].first.assign(aName);
      headers[zFields].second.assign(aValue);
    } else {
      headers.emplace_back(aName, aValue);
    }
    ++zFields;
  }
  void on_header_impl(error_code&) override { zRequest.Headers.resize(zFields); }

  HttpRequest& zRequest;
  std::size_t zFields = 0;
};

// A connection as Stop sees it: closable from outside while its coroutine lives.
struct SessionLink {
  LaneSocket* Stream = nullptr;  // guarded by the server's lock
  // Waiting for (the rest of) a request. Set before the session looks at zStopping, and
  // read by Stop after setting it: both in sequential order, so one of them sees the other.
  std::atomic<bool> Reading{false};
};

class AsioHttpServer final : public HttpServer {
 public:
  AsioHttpServer(const HttpServerOptions& aOptions, HttpHandler aHandler)
      : zOptions(aOptions), zHandler(std::move(aHandler)) {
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
  }

  ~AsioHttpServer() override { Stop(); }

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
    for (const auto& lane : zLanes) lane->ReleaseWork();
    {
      std::unique_lock lock(zLock);
      zSessionsGone.wait_for(lock, std::chrono::milliseconds(500),
                             [this] { return zSessions.empty(); });
    }
    // What is left on the lanes (exchanges started there, kept connections) goes with them
    // when the server goes.
    for (const auto& lane : zLanes) lane->Stop();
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

  // On the acceptor's strand, whose executor is not a lane's.
  asio::awaitable<void> AcceptLoop() {
    const auto capture = [](error_code& aError) {
      return asio::redirect_error(asio::use_awaitable, aError);
    };
    for (;;) {
      error_code ec;
      const std::size_t index = PickLane();
      const std::shared_ptr<IoLane>& lane = zLanes[index];
      LaneSocket socket = co_await zAcceptor.async_accept(lane->Io(), capture(ec));
      if (zStopping || ec == asio::error::operation_aborted) co_return;
      if (ec) {
        // Out of descriptors or similar: pause rather than spin.
        asio::steady_timer pause(zAcceptorStrand, std::chrono::milliseconds(50));
        co_await pause.async_wait(capture(ec));
        continue;
      }
      auto ex = socket.get_executor();
      std::string peer = PeerText(socket);
      if (Admit(peer)) {
        ++zLaneConnections[index];
        asio::co_spawn(ex, Session(std::move(socket), index, std::move(peer)), asio::detached);
        continue;
      }
      if (zOptions.OnRefused) {
        try {
          zOptions.OnRefused(peer);
        } catch (...) {
          // Whoever is told, the listener goes on accepting.
        }
      }
      if (zRefusing.fetch_add(1) < kMaxRefusing) {
        asio::co_spawn(ex, Refuse(std::move(socket)), asio::detached);
      } else {
        // A flood of refusals is not worth an answer each.
        --zRefusing;
        socket.close(ec);
      }
    }
  }

  // A lane woken for one request at a time costs a sleep and a wake-up for each, which a
  // lane kept busy by many connections saves: so lanes are filled one after another.
  std::size_t PickLane() {
    if (zOptions.ThreadFill == 0) return zNextLane++ % zLanes.size();
    std::size_t fewest = 0;
    for (std::size_t i = 0; i < zLanes.size(); ++i) {
      const std::size_t held = zLaneConnections[i].load();
      if (held < zOptions.ThreadFill) return i;
      if (held < zLaneConnections[fewest].load()) fewest = i;
    }
    return fewest;
  }

  static std::string PeerText(const LaneSocket& aSocket) {
    error_code ec;
    auto address = aSocket.remote_endpoint(ec).address();
    if (ec) return {};
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address.to_string();
  }

  // Counts a new connection in, or refuses it: the room kept for preferred peers, and each
  // other address's share, cannot be taken by clients that hold connections and send
  // nothing. Only the accepting strand adds connections, so a check and its count agree.
  bool Admit(const std::string& aPeer) {
    const bool preferred = zOptions.IsPreferredPeer && zOptions.IsPreferredPeer(aPeer);
    const std::size_t room =
        preferred ? zOptions.MaxConnections
                  : zOptions.MaxConnections - std::min(zOptions.MaxConnections,
                                                       zOptions.ReservedConnections);
    if (zConnections.load() >= room) return false;
    if (!preferred && zOptions.MaxConnectionsPerAddress > 0) {
      std::lock_guard lock(zLock);
      std::size_t& held = zPerAddress[aPeer];
      if (held >= zOptions.MaxConnectionsPerAddress) return false;
      ++held;
    }
    ++zConnections;
    return true;
  }

  // Counts a connection of aPeer out again.
  void Release(const std::string& aPeer) {
    if (zOptions.MaxConnectionsPerAddress > 0) {
      // Called with zLock held.
      if (auto it = zPerAddress.find(aPeer); it != zPerAddress.end() && --it->second == 0) {
        zPerAddress.erase(it);
      }
    }
    --zConnections;
  }

  LaneTask<void> Refuse(LaneSocket aSocket) {
    LaneSocket stream(std::move(aSocket));
    const WatchdogScope dog(stream);
    error_code ec;
    co_await WriteError(stream, *dog, http::status::service_unavailable, "too many connections",
                        zOptions.ServerName, std::chrono::seconds(2));
    stream.shutdown(LaneSocket::shutdown_both, ec);
    --zRefusing;
  }

  LaneTask<void> Session(LaneSocket aSocket, std::size_t aLane, std::string aPeer) {
    LaneSocket stream(std::move(aSocket));
    error_code ec;
    stream.set_option(tcp::no_delay(true), ec);
    auto endpoint = stream.remote_endpoint(ec);
    HttpRequest peer;
    if (!ec) peer.PeerPort = endpoint.port();
    peer.PeerAddress = aPeer;
    peer.Executor = HttpExecutor(zLanes[aLane]);
    auto link = std::make_shared<SessionLink>();
    link->Stream = &stream;
    link->Reading = true;
    {
      std::lock_guard lock(zLock);
      zSessions.insert(link);
    }
    // Runs also when the frame is destroyed with its lane at the server's end.
    struct Unregister {
      AsioHttpServer* Server;
      std::shared_ptr<SessionLink> Link;
      std::string Peer;
      std::size_t Lane;
      ~Unregister() {
        std::lock_guard lock(Server->zLock);
        Link->Stream = nullptr;
        Server->zSessions.erase(Link);
        Server->Release(Peer);
        --Server->zLaneConnections[Lane];
        Server->zSessionsGone.notify_all();
      }
    } unregister{this, link, std::move(aPeer), aLane};
    const WatchdogScope dog(stream);

    if (!zStopping) co_await Serve(stream, *dog, peer, *link);
    stream.shutdown(LaneSocket::shutdown_send, ec);
    if (!zStopping) co_await Drain(stream, *dog, *link);
    stream.close(ec);
  }

  // Closing a socket that still holds unread bytes resets the connection, and the peer may
  // then lose the answer just written (an error answer to a request that was not read to
  // its end, above all). So read what the peer still sends, for a short while, first.
  LaneTask<void> Drain(LaneSocket& aStream, Watchdog& aDog, SessionLink& aLink) {
    aLink.Reading = true;
    aDog.ExpiresAfter(std::chrono::seconds(1));
    std::array<char, 4096> sink;
    std::size_t total = 0;
    error_code ec;
    while (!ec && total < 256 * 1024 && !zStopping) {
      total += co_await aStream.async_read_some(asio::buffer(sink), Capture(ec));
    }
  }

  // Reads one request into aRequest (the connection's, written over); false when the
  // connection is to end (after an error answer where one is due).
  LaneTask<bool> ReadRequest(LaneSocket& aStream, Watchdog& aDog, beast::flat_buffer& aBuffer,
                             SessionLink& aLink, HttpRequest& aRequest, bool& aKeepAlive) {
    error_code ec;
    RequestReader parser(aRequest);
    parser.header_limit(HeaderLimit(zOptions.MaxHeaderBytes));
    parser.body_limit(zOptions.MaxBodyBytes);
    aLink.Reading = true;
    if (zStopping) co_return false;
    const SteadyClock::time_point start = SteadyClock::now();
    aDog.ExpiresAt(start + std::min(zOptions.HeaderTimeout, zOptions.RequestTimeout));
    // The header first: the parser misses the body limit when a declared length arrives
    // together with the header, so the declared length is checked here.
    co_await http::async_read_header(aStream, aBuffer, parser, Capture(ec));
    ec = aDog.Judge(ec);
    if (!ec) aDog.ExpiresAt(start + zOptions.RequestTimeout);
    if (!ec && parser.content_length() && *parser.content_length() > zOptions.MaxBodyBytes) {
      ec = http::error::body_limit;
    }
    // A request without a body is whole with its header; reading on would only come back
    // through the queue.
    if (!ec && !parser.is_done()) {
      co_await http::async_read(aStream, aBuffer, parser, Capture(ec));
      ec = aDog.Judge(ec);
    }
    // A search may take longer than a request may take to arrive.
    aDog.Never();
    aLink.Reading = false;
    if (ec == http::error::body_limit) {
      co_await WriteError(aStream, aDog, http::status::payload_too_large, "request body too large",
                          zOptions.ServerName, zOptions.WriteTimeout);
      co_return false;
    }
    if (ec == http::error::header_limit) {
      co_await WriteError(aStream, aDog, http::status::request_header_fields_too_large,
                          "request header too large", zOptions.ServerName, zOptions.WriteTimeout);
      co_return false;
    }
    // A time-out has closed the connection already: a slow client gets no answer.
    if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      co_await WriteError(aStream, aDog, http::status::bad_request, "bad request",
                          zOptions.ServerName, zOptions.WriteTimeout);
      co_return false;
    }
    if (ec) co_return false;

    aKeepAlive = parser.keep_alive();
    co_return true;
  }

  // One answer's write under way: the usual answer goes out head and body side by side, as
  // much as the socket takes at once first.
  struct AnswerWrite {
    bool Started = false;
    bool Plain = false;  // else WriteAnswer writes it whole
    bool KeepOpen = false;
    bool BodyGiven = false;  // written whole at once, its room handed back
    error_code Error;
    std::string Head;
    std::array<asio::const_buffer, 2> Rest;  // of a plain answer, what is left to write
  };

  void StartWrite(LaneSocket& aStream, Watchdog& aDog, HttpAnswer& aAnswer,
                  const HttpRequest& aRequest, bool aKeepAlive, AnswerWrite& aWrite) {
    aWrite.Started = true;
    aWrite.KeepOpen = aKeepAlive && !aAnswer.CloseConnection && !zStopping;
    aWrite.Plain = PlainAnswerHead(aAnswer, aRequest, zOptions.ServerName, aWrite.KeepOpen,
                                   aWrite.Head);
    if (!aWrite.Plain) return;
    aWrite.Rest = {asio::buffer(aWrite.Head), asio::buffer(aAnswer.Body)};
    aDog.ExpiresAfter(zOptions.WriteTimeout);
    std::size_t written = WriteNow(aStream, aWrite.Rest, aWrite.Error);
    for (asio::const_buffer& piece : aWrite.Rest) {
      const std::size_t taken = std::min(written, piece.size());
      piece += taken;
      written -= taken;
    }
    if (!aWrite.Error && aWrite.Rest[1].size() == 0) {
      // The next answer on this thread takes the room while it is warm.
      GiveBackText(TextUse::Answer, std::move(aAnswer.Body));
      aWrite.BodyGiven = true;
    }
  }

  LaneTask<void> Serve(LaneSocket& aStream, Watchdog& aDog, HttpRequest& aRequest,
                       SessionLink& aLink) {
    beast::flat_buffer buffer;
    LaneTimer waiter(aStream.get_executor());
    std::shared_ptr<AnswerSlot> slot;
    AnswerWrite write;
    bool keepAlive = false;
    std::function<void(HttpAnswer&)> writeAtOnce = [&](HttpAnswer& aAnswer) {
      StartWrite(aStream, aDog, aAnswer, aRequest, keepAlive, write);
    };
    for (;;) {
      keepAlive = false;
      if (!co_await ReadRequest(aStream, aDog, buffer, aLink, aRequest, keepAlive)) co_return;
      write.Started = false;
      write.BodyGiven = false;
      write.Error = {};
      HandledRequest handled = co_await HandRequest(zHandler, aRequest, waiter, slot, writeAtOnce);
      if (handled.Aborted()) co_return;
      HttpAnswer& answer = handled.Answer();
      if (!write.Started) StartWrite(aStream, aDog, answer, aRequest, keepAlive, write);
      error_code ec = write.Error;
      if (!write.Plain) {
        ec = co_await WriteAnswer(aStream, aDog, answer, aRequest, zOptions.ServerName,
                                  write.KeepOpen, zOptions.WriteTimeout);
      } else if (!ec && write.Rest[0].size() + write.Rest[1].size() != 0) {
        co_await asio::async_write(aStream, write.Rest, Capture(ec));
      }
      if (!write.BodyGiven) GiveBackText(TextUse::Answer, std::move(answer.Body));
      if (ec || !write.KeepOpen) co_return;
    }
  }

  const HttpServerOptions zOptions;
  const HttpHandler zHandler;
  std::uint16_t zPort = 0;
  std::atomic<bool> zStopping{false};
  std::atomic<bool> zStopped{false};
  std::atomic<std::size_t> zConnections{0};
  // Refusals being written; beyond kMaxRefusing a refused connection is closed at once.
  static constexpr std::size_t kMaxRefusing = 64;
  std::atomic<std::size_t> zRefusing{0};
  // Declared before the lanes: connection frames that they destroy unregister here.
  std::mutex zLock;
  std::condition_variable zSessionsGone;
  std::set<std::shared_ptr<SessionLink>> zSessions;  // guarded by zLock
  std::unordered_map<std::string, std::size_t> zPerAddress;  // guarded by zLock
  // Open connections by lane; added to on the accepting strand.
  std::unique_ptr<std::atomic<std::size_t>[]> zLaneConnections{
      std::make_unique<std::atomic<std::size_t>[]>(std::max(1, zOptions.Threads))};
  std::vector<std::shared_ptr<IoLane>> zLanes{IoLane::Make(zOptions.Threads)};
  std::atomic<std::size_t> zNextLane{0};
  asio::strand<asio::io_context::executor_type> zAcceptorStrand{
      asio::make_strand(zLanes.front()->Io())};
  tcp::acceptor zAcceptor{zLanes.front()->Io()};
};

}  // namespace

std::unique_ptr<HttpServer> NewAsioHttpServer(const HttpServerOptions& aOptions,
                                              HttpHandler aHandler) {
  return std::make_unique<AsioHttpServer>(aOptions, std::move(aHandler));
}

std::string HttpRequest::Header(std::string_view aName) const {
  for (const auto& [name, value] : Headers) {
    if (SameText(name, aName)) return value;
  }
  return {};
}

}  // namespace ov8::platform
