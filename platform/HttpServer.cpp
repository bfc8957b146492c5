// The HTTP/1.1 listener on Boost.Beast: accepting and admitting connections, keeping count
// of them, stopping. Every connection runs as a C++20 coroutine on one I/O lane, so a
// connection waiting for its peer or for a late answer holds no thread, and the exchanges its
// handler starts on that lane answer there too. A connection's requests are read and handed
// over by HttpSession.cpp; its answers' bytes are written by HttpIo.cpp.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/Error.h"
#include "platform/HttpSession.h"

namespace ov8::platform {

namespace {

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
    const std::size_t room = preferred
                                 ? zOptions.MaxConnections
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

    if (!zStopping) co_await zLoop.Serve(stream, *dog, peer, *link);
    stream.shutdown(LaneSocket::shutdown_send, ec);
    if (!zStopping) co_await zLoop.Drain(stream, *dog, *link);
    stream.close(ec);
  }

  const HttpServerOptions zOptions;
  const HttpHandler zHandler;
  std::uint16_t zPort = 0;
  std::atomic<bool> zStopping{false};
  std::atomic<bool> zStopped{false};
  std::atomic<std::size_t> zConnections{0};
  const SessionLoop zLoop{zOptions, zHandler, zStopping};
  // Refusals being written; beyond kMaxRefusing a refused connection is closed at once.
  static constexpr std::size_t kMaxRefusing = 64;
  std::atomic<std::size_t> zRefusing{0};
  // Declared before the lanes: connection frames that they destroy unregister here.
  std::mutex zLock;
  std::condition_variable zSessionsGone;
  std::set<std::shared_ptr<SessionLink>> zSessions;          // guarded by zLock
  std::unordered_map<std::string, std::size_t> zPerAddress;  // guarded by zLock
  // Open connections by lane; added to on the accepting strand.
  std::unique_ptr<std::atomic<std::size_t>[]> zLaneConnections {
    std::make_unique<std::atomic<std::size_t>[]>(std::max(1, zOptions.Threads))
  };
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

}  // namespace ov8::platform
