#include "platform/HttpIo.h"

#include <atomic>

namespace ov8::platform {

void Watchdog::ExpiresAfter(SteadyClock::duration aLimit) {
  const auto now = SteadyClock::now();
  ExpiresAt(aLimit < SteadyClock::time_point::max() - now ? now + aLimit
                                                           : SteadyClock::time_point::max());
}

void Watchdog::ExpiresAt(SteadyClock::time_point aDeadline) {
  zDeadline = aDeadline;
  zExpired = false;
  if (aDeadline < zArmed) {
    zArmed = aDeadline;
    zTimer.expires_at(aDeadline);
    Wait();
  }
}

void Watchdog::Cut() {
  if (zStopped || zSocket == nullptr) return;
  zExpired = true;
  error_code ignored;
  zSocket->close(ignored);
}

void Watchdog::Stop() {
  zStopped = true;
  zSocket = nullptr;
  zTimer.cancel();
}

void Watchdog::Wait() {
  zTimer.async_wait([self = shared_from_this(), turn = ++zTurn](error_code) { self->Woken(turn); });
}

void Watchdog::Woken(std::uint64_t aTurn) {
  if (zStopped || aTurn != zTurn) return;  // stopped, or armed again since
  zArmed = SteadyClock::time_point::max();
  if (zDeadline == SteadyClock::time_point::max()) return;
  if (SteadyClock::now() < zDeadline) {
    zArmed = zDeadline;
    zTimer.expires_at(zDeadline);
    Wait();
    return;
  }
  zExpired = true;
  error_code ignored;
  zSocket->close(ignored);
}

// ---------------------------------------------------------------------------------------

IoLane::IoLane() : zThread([this] { zIo.run(); }) {}

IoLane::~IoLane() {
  Stop();
  zIdle.clear();
}

void IoLane::Stop() {
  {
    std::lock_guard lock(zPostLock);
    zStopping = true;
  }
  zWork.reset();
  zIo.stop();
  if (zThread.joinable()) zThread.join();
}

void IoLane::Post(std::function<void()> aWork) {
  std::lock_guard lock(zPostLock);
  if (!zStopping) asio::post(zIo, std::move(aWork));
}

std::unique_ptr<Connection> IoLane::TakeIdle(std::uint64_t aOwner, const std::string& aOrigin,
                                             SteadyClock::time_point aOldest) {
  auto it = zIdle.find(IdleOrder::View{aOwner, aOrigin});
  if (it == zIdle.end()) return nullptr;
  while (!it->second.empty()) {
    auto conn = std::move(it->second.back());
    it->second.pop_back();
    if (conn->IdleSince >= aOldest) return conn;
  }
  return nullptr;
}

void IoLane::PutIdle(std::uint64_t aOwner, const std::string& aOrigin,
                     std::unique_ptr<Connection> aConn, std::size_t aMaxPerOrigin) {
  aConn->IdleSince = SteadyClock::now();
  auto it = zIdle.find(IdleOrder::View{aOwner, aOrigin});
  if (it == zIdle.end()) it = zIdle.try_emplace({aOwner, aOrigin}).first;
  auto& idle = it->second;
  if (idle.size() < aMaxPerOrigin) idle.push_back(std::move(aConn));
}

void IoLane::DropIdle(std::uint64_t aOwner) {
  std::erase_if(zIdle, [aOwner](const auto& aEntry) { return aEntry.first.first == aOwner; });
}

std::vector<std::shared_ptr<IoLane>> IoLane::Make(int aCount) {
  std::vector<std::shared_ptr<IoLane>> lanes;
  for (int i = 0; i < std::max(1, aCount); ++i) lanes.push_back(std::make_shared<IoLane>());
  return lanes;
}

// ---------------------------------------------------------------------------------------

namespace {

class AsioHttp final : public Http {
 public:
  std::unique_ptr<HttpClient> NewClient(const HttpClientOptions& aOptions) override {
    return NewAsioHttpClient(aOptions);
  }
  std::unique_ptr<HttpServer> Listen(const HttpServerOptions& aOptions,
                                     HttpHandler aHandler) override {
    return NewAsioHttpServer(aOptions, std::move(aHandler));
  }
};

}  // namespace

Http& AsioHttpBackend() {
  static AsioHttp backend;
  return backend;
}

}  // namespace ov8::platform
