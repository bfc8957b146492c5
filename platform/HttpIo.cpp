/*
 * Gives the HTTP client and listener their shared I/O groundwork: a Watchdog that closes a socket
 * once its deadline passes, an IoLane that runs one io_context on its own thread and keeps idle
 * connections by owner and origin, and the writing of a listener's answer, either as a hand-built
 * head for plain answers or as a Beast message. Callers set a Watchdog's deadline before each I/O
 * step, and its one timer is re-armed only when the deadline moves earlier. No lock guards the
 * idle pool; the client reaches it from coroutines on the lane or by posting to the lane.
 * AsioHttpBackend hands out one process-wide factory for clients and servers.
 */
#include "platform/HttpIo.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>

#include "platform/Text.h"

namespace ov8::platform {

void Watchdog::ExpiresAfter(SteadyClock::duration aLimit) {
  const auto now = SteadyClock::now();
  // now + aLimit could overflow; a limit that would pass time_point::max() is clamped to it, which
  // Woken treats as no deadline at all.
  ExpiresAt(aLimit < SteadyClock::time_point::max() - now ? now + aLimit
                                                          : SteadyClock::time_point::max());
}

void Watchdog::ExpiresAt(SteadyClock::time_point aDeadline) {
  zDeadline = aDeadline;
  zExpired = false;
  // Only an earlier deadline re-arms the timer. A later one is found when the timer fires: armed
  // for 5 s and moved to 10 s, Woken wakes at 5 s, sees 10 s still ahead and waits again, so
  // pushing a deadline back costs no cancel.
  if (aDeadline < zArmed) {
    zArmed = aDeadline;
    zTimer.expires_at(aDeadline);
    Wait();
  }
}

void Watchdog::Cut() {
  // Cut marks the watchdog expired, as a passed deadline does, before closing the socket.
  if (zStopped || zSocket == nullptr) return;
  zExpired = true;
  error_code ignored;
  zSocket->close(ignored);
}

void Watchdog::Stop() {
  // With the socket pointer cleared, neither Cut nor a late Woken touches it; the cancelled wait's
  // handler returns on zStopped.
  zStopped = true;
  zSocket = nullptr;
  zTimer.cancel();
}

void Watchdog::Wait() {
  // Each wait carries its turn, so a wait superseded by a re-arm finds its turn stale and does
  // nothing; the captured self keeps the watchdog alive until the handler runs.
  zTimer.async_wait([self = shared_from_this(), turn = ++zTurn](error_code) { self->Woken(turn); });
}

void Watchdog::Woken(std::uint64_t aTurn) {
  if (zStopped || aTurn != zTurn) return;  // stopped, or armed again since
  zArmed = SteadyClock::time_point::max();
  // A deadline of max means no limit, so the timer stays unarmed.
  if (zDeadline == SteadyClock::time_point::max()) return;
  if (SteadyClock::now() < zDeadline) {
    zArmed = zDeadline;
    zTimer.expires_at(zDeadline);
    Wait();
    return;
  }
  // Closing the socket makes its pending operations complete with an error.
  zExpired = true;
  error_code ignored;
  zSocket->close(ignored);
}

// ---------------------------------------------------------------------------------------

IoLane::IoLane() : zThread([this] { zIo.run(); }) {}

IoLane::~IoLane() {
  Stop();
  // Stop has joined the thread, so idle connections are destroyed here on the destroying thread,
  // not while the lane still runs.
  zIdle.clear();
}

void IoLane::Stop() {
  {
    // zStopping is set under the lock that Post checks, so once it is set, Post queues nothing
    // more and drops the work it is given.
    std::lock_guard lock(zPostLock);
    zStopping = true;
  }
  // Releasing the work guard lets run() return; stop() abandons handlers still queued, and join
  // waits for the thread to end.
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
  // The most recently kept connection is taken first; ones idle since before aOldest are popped
  // and destroyed as they are met, and an emptied entry stays in the map.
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
  // With aMaxPerOrigin already kept, aConn is destroyed here instead of being kept.
  if (idle.size() < aMaxPerOrigin) idle.push_back(std::move(aConn));
}

void IoLane::DropIdle(std::uint64_t aOwner) {
  std::erase_if(zIdle, [aOwner](const auto& aEntry) { return aEntry.first.first == aOwner; });
}

std::vector<std::shared_ptr<IoLane>> IoLane::Make(int aCount) {
  std::vector<std::shared_ptr<IoLane>> lanes;
  // A count of zero or less still yields one lane, so the client's modulo over its lanes never
  // divides by zero.
  for (int i = 0; i < std::max(1, aCount); ++i) lanes.push_back(std::make_shared<IoLane>());
  return lanes;
}

// ---------------------------------------------------------------------------------------
// A listener's answer on its connection.

namespace {

// An answer with a status that carries a body, a content type and no headers of its own.
bool IsPlainAnswer(const HttpAnswer& aAnswer) {
  const int status = aAnswer.Status;
  // 1xx, 204 and 304 answers carry no body, so they and answers with their own headers go through
  // Beast.
  return status >= 200 && status <= 999 && status != 204 && status != 304 &&
         aAnswer.Headers.empty() && !aAnswer.ContentType.empty();
}

// The usual answer's head, as Beast would write it for the message, without building one,
// written over aHead.
// Field values lose the blanks and tabs at their ends, as a message keeps them.
void PlainHead(const HttpAnswer& aAnswer, std::string_view aServerName, unsigned aVersion,
               bool aKeepOpen, std::string& aHead) {
  std::string& head = aHead;
  const auto status = static_cast<http::status>(aAnswer.Status);
  const std::string_view type = TrimSpaceTab(aAnswer.ContentType);
  const std::string_view server = TrimSpaceTab(aServerName);
  const std::string_view reason = http::obsolete_reason(status);
  const auto number = [](char* aAt, std::uint64_t aValue) {
    return std::to_chars(aAt, aAt + 20, aValue).ptr;
  };
  char code[24];
  char length[24];
  // 20 characters hold any 64-bit value, so to_chars always fits; status 200 gives "200".
  const std::string_view codeText(code, number(code, static_cast<unsigned>(aAnswer.Status)) - code);
  const std::string_view lengthText(length, number(length, aAnswer.Body.size()) - length);
  using namespace std::string_view_literals;  // no length counted at run time
  head.clear();
  head.reserve(96 + type.size() + server.size() + reason.size());
  head += "HTTP/"sv;
  // The version is two digits: 11 becomes "1.1", 10 becomes "1.0".
  head += static_cast<char>('0' + aVersion / 10 % 10);
  head += '.';
  head += static_cast<char>('0' + aVersion % 10);
  head += ' ';
  head += codeText;
  head += ' ';
  head += reason;
  head += "\r\nServer: "sv;
  head += server;
  head += "\r\nContent-Type: "sv;
  head += type;
  head += "\r\nContent-Length: "sv;
  head += lengthText;
  head += "\r\n"sv;
  // HTTP/1.1 stays open unless told otherwise and 1.0 closes unless told otherwise, so only the
  // departure from each default is written.
  if (aVersion >= 11 && !aKeepOpen) head += "Connection: close\r\n"sv;
  if (aVersion < 11 && aKeepOpen) head += "Connection: keep-alive\r\n"sv;
  head += "\r\n"sv;
}

}  // namespace

bool PlainAnswerHead(const HttpAnswer& aAnswer, const HttpRequest& aRequest,
                     std::string_view aServerName, bool aKeepOpen, std::string& aHead) {
  if (!IsPlainAnswer(aAnswer) || aRequest.Method == "HEAD") return false;
  PlainHead(aAnswer, aServerName, aRequest.Version, aKeepOpen, aHead);
  return true;
}

LaneTask<error_code> WriteAnswer(LaneSocket& aStream, Watchdog& aDog, HttpAnswer& aAnswer,
                                 const HttpRequest& aRequest, std::string_view aServerName,
                                 bool aKeepOpen, SteadyClock::duration aLimit) {
  error_code ec;
  const bool head = aRequest.Method == "HEAD";
  http::response<http::string_body> res;
  res.version(aRequest.Version);
  // Beast refuses codes outside three digits; such an answer is the handler's failure.
  const bool validStatus = aAnswer.Status >= 100 && aAnswer.Status <= 999;
  // Any status outside 100 to 999 is sent as 500.
  res.result(validStatus ? static_cast<unsigned>(aAnswer.Status) : 500u);
  res.set(http::field::server, aServerName);
  if (!aAnswer.ContentType.empty()) res.set(http::field::content_type, aAnswer.ContentType);
  bool lengthGiven = false;
  for (const auto& [name, value] : aAnswer.Headers) {
    res.insert(name, value);
    // A Content-Length the handler set is kept; otherwise prepare_payload sets it from the body.
    if (beast::iequals(name, "Content-Length")) lengthGiven = true;
  }
  res.body() = std::move(aAnswer.Body);
  if (!lengthGiven) res.prepare_payload();
  res.keep_alive(aKeepOpen);
  aDog.ExpiresAfter(aLimit);
  if (head) {
    // For HEAD only the head goes out, its Content-Length still counting the body that is not
    // sent.
    http::response_serializer<http::string_body> serializer{res};
    co_await http::async_write_header(aStream, serializer, Capture(ec));
  } else {
    co_await http::async_write(aStream, res, Capture(ec));
  }
  co_return ec;
}

LaneTask<void> WriteError(LaneSocket& aStream, Watchdog& aDog, http::status aStatus,
                          const char* aText, std::string_view aServerName,
                          SteadyClock::duration aLimit) {
  http::response<http::string_body> res{aStatus, 11};
  res.set(http::field::server, aServerName);
  res.set(http::field::content_type, "text/plain");
  res.body() = aText;
  res.keep_alive(false);
  res.prepare_payload();
  error_code ec;
  aDog.ExpiresAfter(aLimit);
  co_await http::async_write(aStream, res, Capture(ec));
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
  // A function-local static is built once, on first call, even from several threads, and lives
  // until the program exits.
  static AsioHttp backend;
  return backend;
}

}  // namespace ov8::platform
