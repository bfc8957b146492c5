/*
 * Implements the test fakes declared in EngineTestSupport.h, plus socket helpers for the engine
 * tests. FakeServerLink keeps its addresses, ports, check count and registrations behind one
 * mutex, and reads its switches from atomics, so the engine's threads and the test can touch it at
 * once. FakeWebLinks listens on a loopback port chosen by the system and records the decoded
 * "keywords" of each request. It then answers at once, after a delay on a thread of its own, or
 * only once enough requests are held. FreeLoopbackPort and RawExchange let a test reach a server
 * with a port it picks and bytes it writes itself.
 */
#include "tests/engine/EngineTestSupport.h"

#include <fmt/format.h>

#include <array>
#include <boost/asio.hpp>
#include <functional>
#include <random>

#include "engine/ovSearch.h"
#include "platform/Env.h"
#include "platform/Error.h"

namespace ov8::testing {

void FakeServerLink::SetServerAddress(const std::string& aAddress) {
  std::lock_guard lock(zLock);
  zAddress = aAddress;
}

std::string FakeServerLink::ServerAddress() {
  std::lock_guard lock(zLock);
  return zAddress;
}

std::string FakeServerLink::KnownServer() {
  std::lock_guard lock(zLock);
  return zKnown;
}

void FakeServerLink::SetKnownServer(const std::string& aAddress) {
  std::lock_guard lock(zLock);
  zKnown = aAddress;
}

std::string FakeServerLink::ServerAddressList() {
  // A non-empty ServerList wins; otherwise this falls back to the address set through
  // SetServerAddress.
  if (!ServerList.empty()) return ServerList;
  return ServerAddress();
}

void FakeServerLink::SetXMLport(int aPort) {
  std::lock_guard lock(zLock);
  zXMLport = aPort;
}

int FakeServerLink::XMLport() {
  std::lock_guard lock(zLock);
  return zXMLport;
}

void FakeServerLink::SetSVRport(int aPort) {
  std::lock_guard lock(zLock);
  zSVRport = aPort;
}

int FakeServerLink::SVRport() const {
  std::lock_guard lock(zLock);
  return zSVRport;
}

bool FakeServerLink::CheckComms() {
  std::lock_guard lock(zLock);
  // Every call is counted, whether Answers is true or false.
  ++zChecks;
  return Answers.load();
}

int FakeServerLink::CheckCount() const {
  std::lock_guard lock(zLock);
  return zChecks;
}

bool FakeServerLink::XMLexternal(int aType, const std::string& aName, int aPort) {
  std::lock_guard lock(zLock);
  // Each call is recorded, so refused registrations also appear in Registrations().
  zRegistrations.push_back({aType, aName, aPort});
  return Accepts.load();
}

std::vector<FakeServerLink::Registration> FakeServerLink::Registrations() const {
  std::lock_guard lock(zLock);
  return zRegistrations;
}

std::int32_t FakeServerLink::LibVirtualID() { return VirtualID.load(); }

FakeWebLinks::FakeWebLinks() {
  platform::HttpServerOptions options;
  options.Address = "127.0.0.1";
  // Port 0 lets the system choose a port, and Url() reads the chosen one back from the server.
  options.Port = 0;
  options.StopGrace = std::chrono::milliseconds(200);
  zServer = platform::Env::Default().GetHttp().Listen(
      options, [this](const platform::HttpRequest& aRequest,
                      std::shared_ptr<platform::HttpResponder> aResponder) {
        xxHandle(aRequest, std::move(aResponder));
      });
}

FakeWebLinks::~FakeWebLinks() {
  // The server is stopped first; only then are held responders dropped and the delayed-answer
  // threads joined, each of which ends after its sleep and send.
  zServer->Stop();
  std::lock_guard lock(zLock);
  zHeld.clear();
  for (auto& t : zLate) t.join();
}

std::string FakeWebLinks::Url() const {
  return "http://127.0.0.1:" + std::to_string(zServer->Port());
}

void FakeWebLinks::SetBody(std::string aBody, int aStatus) {
  std::lock_guard lock(zLock);
  zBody = std::move(aBody);
  zStatus = aStatus;
}

void FakeWebLinks::HoldUntil(int aCount) {
  std::lock_guard lock(zLock);
  zHoldCount = aCount;
}

void FakeWebLinks::SetDelay(std::chrono::milliseconds aDelay) {
  std::lock_guard lock(zLock);
  zDelay = aDelay;
}

std::vector<std::string> FakeWebLinks::Keywords() const {
  std::lock_guard lock(zLock);
  return zKeywords;
}

int FakeWebLinks::Requests() const {
  std::lock_guard lock(zLock);
  return static_cast<int>(zKeywords.size());
}

bool FakeWebLinks::WaitForRequests(int aCount, std::chrono::milliseconds aTimeout) {
  std::unique_lock lock(zLock);
  // The predicate is checked before waiting, so this returns true at once if aCount requests have
  // already arrived.
  return zArrived.wait_for(lock, aTimeout,
                           [&] { return static_cast<int>(zKeywords.size()) >= aCount; });
}

void FakeWebLinks::xxHandle(const platform::HttpRequest& aRequest,
                            std::shared_ptr<platform::HttpResponder> aResponder) {
  platform::HttpAnswer answer;
  std::vector<std::shared_ptr<platform::HttpResponder>> release;
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(zLock);
    // The keyword is recorded before any hold or delay, so Requests() and WaitForRequests count
    // held searches too.
    zKeywords.push_back(QueryParam(ParseQueryParams(aRequest.Query, "utf-8"), "keywords"));
    zArrived.notify_all();
    answer.Status = zStatus;
    answer.ContentType = "application/json; charset=utf-8";
    answer.Body = zBody;
    delay = zDelay;
    // With HoldUntil(3), the first two requests are stored and left unanswered. The third moves
    // all three into release and resets the count to 0, so later searches are answered at once.
    // The sends then happen outside the lock.
    if (zHoldCount > 0) {
      zHeld.push_back(aResponder);
      if (static_cast<int>(zHeld.size()) < zHoldCount) return;
      release.swap(zHeld);
      zHoldCount = 0;
    }
    if (delay.count() > 0) {
      // The thread captures copies of the responder and answer, so it outlives this call; the
      // destructor joins it.
      zLate.emplace_back([aResponder, answer, delay] {
        std::this_thread::sleep_for(delay);
        aResponder->Send(answer);
      });
      return;
    }
  }
  // Without a hold, release is empty and only this request gets the answer.
  if (release.empty()) release.push_back(aResponder);
  for (auto& responder : release) responder->Send(answer);
}

std::string WebLinksRecordJson(int aId, const std::string& aTitle, const std::string& aSubject) {
  // Doubled braces are literal braces in fmt. The id fills both the link and the "id" field, e.g.
  // (7, "Etna") gives ".../7" and "id":7.
  return fmt::format(
      R"({{"subject":"{}","category":"Earth science","title":"{}",)"
      R"("description":"Eruptions and lava","link":"http://example.invalid/{}","id":{}}})",
      aSubject, aTitle, aId, aId);
}

// Below the system's range of ephemeral ports (32768 and up by default): a port from that
// range may be taken, between our check and its use, by a connection or a port-0 listener of
// a test running beside us. Chosen at random, so that parallel test processes seldom try the
// same one; checked by listening on it.
std::uint16_t FreeLoopbackPort() {
  // Seeded once per process, so repeated calls draw different ports.
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 31999);
  for (int attempt = 0; attempt < 500; ++attempt) {
    platform::HttpServerOptions options;
    options.Address = "127.0.0.1";
    options.Port = static_cast<std::uint16_t>(pick(random));
    try {
      auto probe = platform::Env::Default().GetHttp().Listen(
          options, [](const platform::HttpRequest&, std::shared_ptr<platform::HttpResponder>) {});
      // The probe closes at once; the port is known free only at that moment.
      probe->Stop();
      return options.Port;
    } catch (const EOV8Error&) {
    }
  }
  // Reached only after 500 picks that all failed to listen.
  throw EOV8Error("no free loopback port below the ephemeral range");
}

std::string RawExchange(std::uint16_t aPort, const std::string& aBytes,
                        std::chrono::milliseconds aWait, bool aCloseAtOnce) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), aPort}, error);
  std::string received;
  // A failed connect yields an empty string rather than an error.
  if (error) return received;
  asio::write(socket, asio::buffer(aBytes), error);
  if (aCloseAtOnce || error) return received;
  std::array<char, 4096> buffer;
  std::function<void()> readMore = [&] {
    socket.async_read_some(asio::buffer(buffer),
                           [&](boost::system::error_code aError, std::size_t aCount) {
                             // Bytes are appended even on the final callback; an error, including
                             // the server closing, ends the chain of reads.
                             received.append(buffer.data(), aCount);
                             if (!aError) readMore();
                           });
  };
  readMore();
  // run_for bounds the whole exchange by aWait and returns whatever arrived by then.
  io.run_for(aWait);
  return received;
}

}  // namespace ov8::testing
