// The client's exchange on an open connection: one request written and its answer read,
// within the client's time-out, header and body limits and byte budget.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <type_traits>

#include "platform/HttpIo.h"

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
// Room for a usual answer's header.
constexpr std::size_t kHeaderRoom = 4 * 1024;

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
  void on_request_impl(http::verb, std::string_view, std::string_view, int, error_code&) override {}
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

// An answer as it is read: the parser and what it has taken.
struct AnswerRead {
  explicit AnswerRead(const HttpClientOptions& aOptions) : Parser(Answer, Body) {
    Parser.header_limit(HeaderLimit(aOptions.MaxHeaderBytes));
    Parser.body_limit(aOptions.MaxBodyBytes);
  }

  // The status and fields go straight into a response that counts only once it is whole.
  HttpResponse Answer;
  std::string Body;
  AnswerReader Parser;
  std::size_t HeaderBytes = 0;
  // The body's first bytes, read straight into Body.
  std::size_t InPlace = 0;
};

// What of aRequest the socket takes at once, without waiting; a TLS stream writes through
// its own layer.
template <class Stream>
std::size_t WrittenNow(Stream& aStream, const std::string& aRequest, error_code& aError) {
  if constexpr (std::is_same_v<Stream, LaneSocket>) {
    return WriteNow(aStream, asio::buffer(aRequest), aError);
  } else {
    return 0;
  }
}

std::string SendFailure(error_code aError) {
  return aError == beast::error::timeout ? "time-out sending" : "send failed: " + aError.message();
}

// Room for an answer laid out as the last one was: its header into the connection's buffer,
// its body into aBody, with room beyond a body like the last, so that bytes coming after
// the answer are seen as one read into the buffer would see them. A kept string's bytes are
// written over, not filled again first.
std::array<asio::mutable_buffer, 2> LaidOutRoom(Connection& aConn, std::size_t aHead,
                                                std::string& aBody) {
  constexpr std::size_t kLaidOutSlack = 1024;
  const std::size_t room = std::min(aConn.LastAnswerBytes + kLaidOutSlack, kMaxReadRoom);
  aBody = TakeKeptRoom(room + kBodySpareBytes);
  aBody.reserve(room + kBodySpareBytes);
  if (aBody.size() < room) aBody.resize(room);
  return {aConn.Buffer.prepare(aHead), asio::buffer(aBody)};
}

// Takes what the laid-out read brought (aGot bytes): the header is parsed from the buffer;
// the body's bytes stay in the body when the answer lies as the last one did, and otherwise
// go back to the buffer behind the header, where one read into the buffer would have put them.
void TakeLaidOut(AnswerRead& aRead, beast::flat_buffer& aBuffer, std::size_t aHead,
                 std::size_t aGot, error_code& aError) {
  AnswerReader& parser = aRead.Parser;
  aBuffer.commit(std::min(aGot, aHead));
  aRead.InPlace = aGot - std::min(aGot, aHead);
  if (!aError) {
    const std::size_t used = parser.put(aBuffer.data(), aError);
    if (aError == http::error::need_more) aError = {};
    aBuffer.consume(used);
    aRead.HeaderBytes = used;
  }
  const bool laidOut = !aError && parser.is_header_done() && aBuffer.size() == 0 &&
                       parser.content_length() && !parser.chunked() &&
                       *parser.content_length() >= aRead.InPlace;
  if (laidOut) {
    aRead.Body.resize(aRead.InPlace);
    return;
  }
  const asio::mutable_buffer more = aBuffer.prepare(aRead.InPlace);
  std::memcpy(more.data(), aRead.Body.data(), aRead.InPlace);
  aBuffer.commit(aRead.InPlace);
  aRead.Body.clear();
  aRead.InPlace = 0;
}

// A declared length beyond the body limit fails here, as the parser misses it when it
// arrives together with the header. Within the limit, a declared length is held of the
// budget at once; a body of unknown length is held as it grows.
error_code CheckDeclaredLength(const AnswerReader& aParser, const HttpClientOptions& aOptions,
                               BudgetShare& aShare) {
  if (!aParser.content_length()) return {};
  const std::uint64_t length = *aParser.content_length();
  if (length > aOptions.MaxBodyBytes) return http::error::body_limit;
  if (!aShare.Cover(static_cast<std::size_t>(length))) return kBudgetUsedUp;
  return {};
}

// Moves the body's bytes that came with the header from the buffer into the body (unless
// the laid-out read put them there already) and gives how many the body holds.
std::size_t TakeEarlyBody(AnswerRead& aRead, beast::flat_buffer& aBuffer, std::size_t aLength) {
  aRead.Body.reserve(aLength + kBodySpareBytes);
  if (aRead.InPlace != 0) return aRead.InPlace;
  const std::size_t early = std::min(aBuffer.size(), aLength);
  aRead.Body.append(static_cast<const char*>(aBuffer.data().data()), early);
  aBuffer.consume(early);
  return early;
}

// Why the answer read does not count; empty when it does.
std::string ReadFailure(error_code aError, int aStatus, const HttpClientOptions& aOptions) {
  if (aError == beast::error::timeout) return "time-out reading the answer";
  if (aError == http::error::body_limit) {
    return "answer larger than " + std::to_string(aOptions.MaxBodyBytes) + " bytes";
  }
  if (aError == http::error::header_limit) return "answer header too large";
  if (aError == kBudgetUsedUp) return "answer budget used up";
  if (aError) return "read failed: " + aError.message();
  // The parser takes any three digits; a status below 100 ("020") names no answer at all.
  if (aStatus < 100) {
    return "answer with status " + std::to_string(aStatus) + ", which HTTP has not";
  }
  return {};
}

// Hands a whole answer to aResponse and keeps its sizes for the next read on aConn.
void Deliver(AnswerRead& aRead, Connection& aConn, HttpResponse& aResponse, Roundtrip& aTrip) {
  aResponse.Ok = true;
  aResponse.Status = aRead.Answer.Status;
  aResponse.Reason = std::move(aRead.Answer.Reason);
  aResponse.ContentType = std::move(aRead.Answer.ContentType);
  aResponse.Body = std::move(aRead.Body);
  aConn.LastAnswerBytes = aResponse.Body.size();
  aConn.LastHeaderBytes = aRead.HeaderBytes;
  aTrip.Done = true;
  aTrip.Reusable = aRead.Parser.keep_alive() && aConn.Buffer.size() == 0;
  // The room goes back until the next answer: with many connections, rooms kept per
  // connection are cold by their next use, while the allocator hands back warm memory.
  if (aConn.Buffer.size() == 0) aConn.Buffer.shrink_to_fit();
}

template <class Stream>
LaneTask<Roundtrip> Send(Stream& aStream, Connection& aConn, const std::string& aRequest,
                         const HttpClientOptions& aOptions, HttpResponse& aResponse) {
  Watchdog& dog = *aConn.Dog;
  beast::flat_buffer& buffer = aConn.Buffer;
  Roundtrip trip;
  error_code ec;
  dog.ExpiresAfter(aOptions.ReadTimeout);
  const std::size_t sent = WrittenNow(aStream, aRequest, ec);
  if (!ec && sent < aRequest.size()) {
    co_await asio::async_write(aStream, asio::buffer(aRequest) + sent, Capture(ec));
  }
  ec = dog.Judge(ec);
  if (ec) {
    trip.Error = SendFailure(ec);
    co_return trip;
  }
  AnswerRead read(aOptions);
  AnswerReader& parser = read.Parser;
  if constexpr (std::is_same_v<Stream, LaneSocket>) {
    // A server's answers are much alike: one laid out as the last comes in one read with its
    // header into the buffer and its body into its own string, and the body is not copied
    // from one to the other.
    const std::size_t head = aConn.LastHeaderBytes;
    if (head != 0 && head <= kHeaderRoom && buffer.size() == 0) {
      // The room is taken once the answer is there: held through the wait, a thread's rooms
      // would be as many as its exchanges waiting, and with many they leave the processor's
      // cache (and take memory) for nothing.
      co_await aStream.async_wait(LaneSocket::wait_read, Capture(ec));
      ec = dog.Judge(ec);
      const std::array<asio::mutable_buffer, 2> pieces = LaidOutRoom(aConn, head, read.Body);
      std::size_t got = ec ? 0 : ReadNow(aStream, pieces, ec);
      // Readable but empty after all, the socket is waited on as usual.
      if (!ec && got == 0) got = co_await aStream.async_read_some(pieces, Capture(ec));
      // Told as the parser tells a stream that ends before an answer.
      if (ec == asio::error::eof) ec = http::error::end_of_stream;
      ec = dog.Judge(ec);
      TakeLaidOut(read, buffer, head, got, ec);
    }
  }
  if (!ec && !parser.is_header_done()) {
    // Room for a usual header, or for the whole of an answer like the last; what does not
    // fit of a body of declared length is read straight into its string.
    buffer.reserve(std::clamp(aConn.LastAnswerBytes + kHeaderRoom, kHeaderRoom, kMaxReadRoom));
    // The header first, so that a declared length is checked before the body is read.
    read.HeaderBytes = co_await http::async_read_header(aStream, buffer, parser, Capture(ec));
    ec = dog.Judge(ec);
  }
  BudgetShare share(aOptions.Budget.get());
  if (!ec) ec = CheckDeclaredLength(parser, aOptions, share);
  if (!ec && !parser.is_done() && parser.content_length() && !parser.chunked()) {
    // The declared length, read into the string in place: no pass through the read buffer
    // and the parser's copy for each piece.
    const auto length = static_cast<std::size_t>(*parser.content_length());
    const std::size_t early = TakeEarlyBody(read, buffer, length);
    if (early < length) {
      read.Body.resize(length);
      co_await asio::async_read(aStream, asio::buffer(read.Body.data() + early, length - early),
                                Capture(ec));
      ec = dog.Judge(ec);
      if (ec == asio::error::eof) ec = http::error::partial_message;
    }
  } else {
    while (!ec && !parser.is_done()) {
      co_await http::async_read_some(aStream, buffer, parser, Capture(ec));
      ec = dog.Judge(ec);
      if (!ec && !share.Cover(read.Body.capacity())) ec = kBudgetUsedUp;
    }
  }
  // Kept idle, the connection has no limit until its next request.
  dog.Never();
  trip.GotBytes = parser.got_some() || buffer.size() > 0;
  trip.Error = ReadFailure(ec, read.Answer.Status, aOptions);
  if (trip.Error.empty()) Deliver(read, aConn, aResponse, trip);
  co_return trip;
}

}  // namespace

LaneTask<Roundtrip> RoundtripOn(Connection& aConn, const std::string& aRequest,
                                const HttpClientOptions& aOptions, HttpResponse& aResponse) {
  // Not a coroutine itself: the caller awaits the one of the connection's kind directly.
  if (aConn.Tls) return Send(*aConn.Tls, aConn, aRequest, aOptions, aResponse);
  return Send(*aConn.Plain, aConn, aRequest, aOptions, aResponse);
}

}  // namespace ov8::platform
