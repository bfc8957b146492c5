#include "platform/HttpRoundtrip.h"

#include <algorithm>
#include <atomic>

namespace ov8::platform {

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
asio::awaitable<Roundtrip> Send(Stream& aStream, Connection& aConn, const std::string& aRequest,
                                const HttpClientOptions& aOptions, HttpResponse& aResponse) {
  Watchdog& dog = *aConn.Dog;
  beast::flat_buffer& buffer = aConn.Buffer;
  Roundtrip trip;
  error_code ec;
  dog.ExpiresAfter(aOptions.ReadTimeout);
  co_await asio::async_write(aStream, asio::buffer(aRequest), Capture(ec));
  ec = dog.Judge(ec);
  if (ec) {
    trip.Error = ec == beast::error::timeout ? "time-out sending" : "send failed: " + ec.message();
    co_return trip;
  }
  // Room for a usual header, or for the whole of an answer like the last; what does not fit
  // of a body of declared length is read straight into its string.
  constexpr std::size_t kHeaderRoom = 4 * 1024;
  buffer.reserve(std::clamp(aConn.LastAnswerBytes + kHeaderRoom, kHeaderRoom, kMaxReadRoom));
  // The status and fields go straight into a response that counts only once it is whole.
  HttpResponse answer;
  std::string body;
  AnswerReader parser(answer, body);
  parser.header_limit(HeaderLimit(aOptions.MaxHeaderBytes));
  parser.body_limit(aOptions.MaxBodyBytes);
  // The header first: the parser misses the body limit when a declared length arrives
  // together with the header, so the declared length is checked here.
  co_await http::async_read_header(aStream, buffer, parser, Capture(ec));
  ec = dog.Judge(ec);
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
    const std::size_t early = std::min(buffer.size(), length);
    body.append(static_cast<const char*>(buffer.data().data()), early);
    buffer.consume(early);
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
  trip.Done = true;
  trip.Reusable = parser.keep_alive() && buffer.size() == 0;
  // The room goes back until the next answer: with many connections, rooms kept per
  // connection are cold by their next use, while the allocator hands back warm memory.
  if (buffer.size() == 0) buffer.shrink_to_fit();
  co_return trip;
}

}  // namespace

asio::awaitable<Roundtrip> RoundtripOn(Connection& aConn, const std::string& aRequest,
                                       const HttpClientOptions& aOptions, HttpResponse& aResponse) {
  // Not a coroutine itself: the caller awaits the one of the connection's kind directly.
  if (aConn.Tls) return Send(*aConn.Tls, aConn, aRequest, aOptions, aResponse);
  return Send(*aConn.Plain, aConn, aRequest, aOptions, aResponse);
}

}  // namespace ov8::platform
