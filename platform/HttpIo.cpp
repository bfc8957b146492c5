#include "platform/HttpIo.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <type_traits>

#include "platform/Text.h"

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
// One request and its answer on an open client connection, within the client's limits.

bool HttpByteBudget::Take(std::size_t aBytes) {
  std::size_t used = zInUse.load();
  do {
    if (aBytes > zLimit - std::min(used, zLimit)) return false;
  } while (!zInUse.compare_exchange_weak(used, used + aBytes));
  std::size_t peak = zPeak.load();
  while (used + aBytes > peak && !zPeak.compare_exchange_weak(peak, used + aBytes)) {
  }
  return true;
}

void HttpByteBudget::Give(std::size_t aBytes) { zInUse -= aBytes; }

namespace {

// A read takes at most this much: the most that one read of a message by the parser takes.
constexpr std::size_t kMaxReadRoom = 64 * 1024;

// The bytes one answer holds of a budget, given back when the exchange is done with them.
class BudgetShare final {
 public:
  explicit BudgetShare(HttpByteBudget* aBudget) : zBudget(aBudget) {}
  ~BudgetShare() {
    if (zBudget) zBudget->Give(zHeld);
  }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;

  // Grows the share to aBytes; false when the budget has no room for it.
  bool Cover(std::size_t aBytes) {
    if (!zBudget || aBytes <= zHeld) return true;
    if (!zBudget->Take(aBytes - zHeld)) return false;
    zHeld = aBytes;
    return true;
  }

 private:
  HttpByteBudget* zBudget;
  std::size_t zHeld = 0;
};

const error_code kBudgetUsedUp = asio::error::no_buffer_space;

// Reads an answer's status, reason, content type and body into a response; other fields are
// not kept.
class AnswerReader final : public BodyReader<false> {
 public:
  AnswerReader(HttpResponse& aResponse, std::string& aBody)
      : BodyReader(aBody), zResponse(aResponse) {}

 private:
  void on_request_impl(http::verb, std::string_view, std::string_view, int,
                       error_code&) override {}
  void on_response_impl(int aStatus, std::string_view aReason, int, error_code&) override {
    zResponse.Status = aStatus;
    zResponse.Reason.assign(aReason);
  }
  void on_field_impl(http::field aName, std::string_view, std::string_view aValue,
                     error_code&) override {
    // The first one counts.
    if (aName == http::field::content_type && !zTyped) {
      zResponse.ContentType.assign(aValue);
      zTyped = true;
    }
  }

  HttpResponse& zResponse;
  bool zTyped = false;
};

template <class Stream>
LaneTask<Roundtrip> Send(Stream& aStream, Connection& aConn, const std::string& aRequest,
                         const HttpClientOptions& aOptions, HttpResponse& aResponse) {
  Watchdog& dog = *aConn.Dog;
  beast::flat_buffer& buffer = aConn.Buffer;
  Roundtrip trip;
  error_code ec;
  dog.ExpiresAfter(aOptions.ReadTimeout);
  std::size_t sent = 0;
  // A TLS stream writes through its own layer.
  if constexpr (std::is_same_v<Stream, LaneSocket>) {
    sent = WriteNow(aStream, asio::buffer(aRequest), ec);
  }
  if (!ec && sent < aRequest.size()) {
    co_await asio::async_write(aStream, asio::buffer(aRequest) + sent, Capture(ec));
  }
  ec = dog.Judge(ec);
  if (ec) {
    trip.Error = ec == beast::error::timeout ? "time-out sending" : "send failed: " + ec.message();
    co_return trip;
  }
  constexpr std::size_t kHeaderRoom = 4 * 1024;
  // The status and fields go straight into a response that counts only once it is whole.
  HttpResponse answer;
  std::string body;
  AnswerReader parser(answer, body);
  parser.header_limit(HeaderLimit(aOptions.MaxHeaderBytes));
  parser.body_limit(aOptions.MaxBodyBytes);
  std::size_t headerBytes = 0;
  // The body's first bytes, read straight into its string.
  std::size_t inPlace = 0;
  if constexpr (std::is_same_v<Stream, LaneSocket>) {
    // A server's answers are much alike: one laid out as the last comes in one read with its
    // header into the buffer and its body into its own string, and the body is not copied
    // from one to the other. Otherwise the bytes go back where one read into the buffer
    // would have put them.
    const std::size_t head = aConn.LastHeaderBytes;
    if (head != 0 && head <= kHeaderRoom && buffer.size() == 0) {
      // The room is taken once the answer is there: held through the wait, a thread's rooms
      // would be as many as its exchanges waiting, and with many they leave the processor's
      // cache (and take memory) for nothing.
      co_await aStream.async_wait(LaneSocket::wait_read, Capture(ec));
      ec = dog.Judge(ec);
      // Room beyond a body like the last: bytes that come after the answer are seen as one
      // read into the buffer would see them. A kept string's bytes are written over, not
      // filled again first.
      constexpr std::size_t kLaidOutSlack = 1024;
      const std::size_t room = std::min(aConn.LastAnswerBytes + kLaidOutSlack, kMaxReadRoom);
      body = TakeText(TextUse::Read, room + kBodySpareBytes);
      body.reserve(room + kBodySpareBytes);
      if (body.size() < room) body.resize(room);
      const std::array<asio::mutable_buffer, 2> pieces{buffer.prepare(head), asio::buffer(body)};
      std::size_t got = ec ? 0 : ReadNow(aStream, pieces, ec);
      // Readable but empty after all, the socket is waited on as usual.
      if (!ec && got == 0) got = co_await aStream.async_read_some(pieces, Capture(ec));
      // Told as the parser tells a stream that ends before an answer.
      if (ec == asio::error::eof) ec = http::error::end_of_stream;
      ec = dog.Judge(ec);
      buffer.commit(std::min(got, head));
      inPlace = got - std::min(got, head);
      if (!ec) {
        const std::size_t used = parser.put(buffer.data(), ec);
        if (ec == http::error::need_more) ec = {};
        buffer.consume(used);
        headerBytes = used;
      }
      const bool laidOut = !ec && parser.is_header_done() && buffer.size() == 0 &&
                           parser.content_length() && !parser.chunked() &&
                           *parser.content_length() >= inPlace;
      if (laidOut) {
        body.resize(inPlace);
      } else {
        const asio::mutable_buffer more = buffer.prepare(inPlace);
        std::memcpy(more.data(), body.data(), inPlace);
        buffer.commit(inPlace);
        body.clear();
        inPlace = 0;
      }
    }
  }
  if (!ec && !parser.is_header_done()) {
    // Room for a usual header, or for the whole of an answer like the last; what does not
    // fit of a body of declared length is read straight into its string.
    buffer.reserve(std::clamp(aConn.LastAnswerBytes + kHeaderRoom, kHeaderRoom, kMaxReadRoom));
    // The header first: the parser misses the body limit when a declared length arrives
    // together with the header, so the declared length is checked here.
    headerBytes = co_await http::async_read_header(aStream, buffer, parser, Capture(ec));
    ec = dog.Judge(ec);
  }
  if (!ec && parser.content_length() && *parser.content_length() > aOptions.MaxBodyBytes) {
    ec = http::error::body_limit;
  }
  // A declared length is held of the budget at once; a body of unknown length as it grows.
  BudgetShare share(aOptions.Budget.get());
  if (!ec && parser.content_length() &&
      !share.Cover(static_cast<std::size_t>(*parser.content_length()))) {
    ec = kBudgetUsedUp;
  }
  if (!ec && !parser.is_done() && parser.content_length() && !parser.chunked()) {
    // The declared length, read into the string in place: no pass through the read buffer
    // and the parser's copy for each piece.
    const auto length = static_cast<std::size_t>(*parser.content_length());
    body.reserve(length + kBodySpareBytes);
    std::size_t early = inPlace;
    if (inPlace == 0) {
      early = std::min(buffer.size(), length);
      body.append(static_cast<const char*>(buffer.data().data()), early);
      buffer.consume(early);
    }
    if (early < length) {
      body.resize(length);
      co_await asio::async_read(aStream, asio::buffer(body.data() + early, length - early),
                                Capture(ec));
      ec = dog.Judge(ec);
      if (ec == asio::error::eof) ec = http::error::partial_message;
    }
  } else if (!ec && !parser.is_done()) {
    while (!ec && !parser.is_done()) {
      co_await http::async_read_some(aStream, buffer, parser, Capture(ec));
      ec = dog.Judge(ec);
      if (!ec && !share.Cover(body.capacity())) ec = kBudgetUsedUp;
    }
  }
  // Kept idle, the connection has no limit until its next request.
  dog.Never();
  trip.GotBytes = parser.got_some() || buffer.size() > 0;
  if (ec) {
    if (ec == beast::error::timeout) {
      trip.Error = "time-out reading the answer";
    } else if (ec == http::error::body_limit) {
      trip.Error = "answer larger than " + std::to_string(aOptions.MaxBodyBytes) + " bytes";
    } else if (ec == http::error::header_limit) {
      trip.Error = "answer header too large";
    } else if (ec == kBudgetUsedUp) {
      trip.Error = "answer budget used up";
    } else {
      trip.Error = "read failed: " + ec.message();
    }
    co_return trip;
  }
  // The parser takes any three digits; a status below 100 ("020") names no answer at all.
  if (answer.Status < 100) {
    trip.Error = "answer with status " + std::to_string(answer.Status) + ", which HTTP has not";
    co_return trip;
  }
  aResponse.Ok = true;
  aResponse.Status = answer.Status;
  aResponse.Reason = std::move(answer.Reason);
  aResponse.ContentType = std::move(answer.ContentType);
  aResponse.Body = std::move(body);
  aConn.LastAnswerBytes = aResponse.Body.size();
  aConn.LastHeaderBytes = headerBytes;
  trip.Done = true;
  trip.Reusable = parser.keep_alive() && buffer.size() == 0;
  // The room goes back until the next answer: with many connections, rooms kept per
  // connection are cold by their next use, while the allocator hands back warm memory.
  if (buffer.size() == 0) buffer.shrink_to_fit();
  co_return trip;
}

}  // namespace

LaneTask<Roundtrip> RoundtripOn(Connection& aConn, const std::string& aRequest,
                                const HttpClientOptions& aOptions, HttpResponse& aResponse) {
  // Not a coroutine itself: the caller awaits the one of the connection's kind directly.
  if (aConn.Tls) return Send(*aConn.Tls, aConn, aRequest, aOptions, aResponse);
  return Send(*aConn.Plain, aConn, aRequest, aOptions, aResponse);
}

// ---------------------------------------------------------------------------------------
// A listener's answer on its connection.

namespace {

// An answer with a status that carries a body, a content type and no headers of its own.
bool IsPlainAnswer(const HttpAnswer& aAnswer) {
  const int status = aAnswer.Status;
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
  const std::string_view codeText(code,
                                  number(code, static_cast<unsigned>(aAnswer.Status)) - code);
  const std::string_view lengthText(length, number(length, aAnswer.Body.size()) - length);
  using namespace std::string_view_literals;  // no length counted at run time
  head.clear();
  head.reserve(96 + type.size() + server.size() + reason.size());
  head += "HTTP/"sv;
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
  res.result(validStatus ? static_cast<unsigned>(aAnswer.Status) : 500u);
  res.set(http::field::server, aServerName);
  if (!aAnswer.ContentType.empty()) res.set(http::field::content_type, aAnswer.ContentType);
  bool lengthGiven = false;
  for (const auto& [name, value] : aAnswer.Headers) {
    res.insert(name, value);
    if (beast::iequals(name, "Content-Length")) lengthGiven = true;
  }
  res.body() = std::move(aAnswer.Body);
  if (!lengthGiven) res.prepare_payload();
  res.keep_alive(aKeepOpen);
  aDog.ExpiresAfter(aLimit);
  if (head) {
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
  static AsioHttp backend;
  return backend;
}

}  // namespace ov8::platform
