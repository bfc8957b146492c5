// A connection's loop: a request read, handed to the handler, its answer written, and again.
#include "platform/HttpSession.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>

namespace ov8::platform {

namespace {

// Destroys aBody's bytes now, whoever holds the answer: they go back to the thread's rooms.
void Drop(HttpBody& aBody) { const HttpBody gone = std::move(aBody); }

// Where one request's answer meets the connection waiting for it. Holds no I/O object, so
// a responder kept past the server's end touches nothing that is gone. One for each request.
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
LaneTask<HandledRequest> HandRequest(const HttpHandler& aHandler, const HttpRequest& aRequest,
                                     LaneTimer& aWaiter,
                                     std::function<void(HttpAnswer&)>& aWriteAtOnce) {
  auto slot = std::make_shared<AnswerSlot>();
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

// Reads a request into an HttpRequest made for it.
class RequestReader final : public BodyReader<true> {
 public:
  explicit RequestReader(HttpRequest& aRequest) : BodyReader(aRequest.Body), zRequest(aRequest) {}

 private:
  void on_request_impl(http::verb, std::string_view aMethod, std::string_view aTarget, int aVersion,
                       error_code&) override {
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
  }
  void on_response_impl(int, std::string_view, int, error_code&) override {}
  void on_field_impl(http::field, std::string_view aName, std::string_view aValue,
                     error_code&) override {
    zRequest.Headers.emplace_back(aName, aValue);
  }
  void on_header_impl(error_code&) override {}

  HttpRequest& zRequest;
};

}  // namespace

// Reads one request into aRequest (a new one); false when the
// connection is to end (after an error answer where one is due).
LaneTask<bool> SessionLoop::ReadRequest(LaneSocket& aStream, Watchdog& aDog,
                                        beast::flat_buffer& aBuffer, SessionLink& aLink,
                                        HttpRequest& aRequest, bool& aKeepAlive) const {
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
struct SessionLoop::AnswerWrite {
  bool Started = false;
  bool Plain = false;  // else WriteAnswer writes it whole
  bool KeepOpen = false;
  error_code Error;
  std::string Head;
  std::array<asio::const_buffer, 2> Rest;  // of a plain answer, what is left to write
};

void SessionLoop::StartWrite(LaneSocket& aStream, Watchdog& aDog, HttpAnswer& aAnswer,
                             const HttpRequest& aRequest, bool aKeepAlive,
                             AnswerWrite& aWrite) const {
  aWrite.Started = true;
  aWrite.KeepOpen = aKeepAlive && !aAnswer.CloseConnection && !zStopping;
  aWrite.Plain =
      PlainAnswerHead(aAnswer, aRequest, zOptions.ServerName, aWrite.KeepOpen, aWrite.Head);
  if (!aWrite.Plain) return;
  aWrite.Rest = {asio::buffer(aWrite.Head), asio::buffer(aAnswer.Body)};
  aDog.ExpiresAfter(zOptions.WriteTimeout);
  std::size_t written = WriteNow(aStream, aWrite.Rest, aWrite.Error);
  for (asio::const_buffer& piece : aWrite.Rest) {
    const std::size_t taken = std::min(written, piece.size());
    piece += taken;
    written -= taken;
  }
  // Written whole at once, the body goes now: the next answer on this thread takes its room
  // while it is warm.
  if (!aWrite.Error && aWrite.Rest[1].size() == 0) Drop(aAnswer.Body);
}

LaneTask<void> SessionLoop::Serve(LaneSocket& aStream, Watchdog& aDog, const HttpRequest& aPeer,
                                  SessionLink& aLink) const {
  beast::flat_buffer buffer;
  HttpRequest request;
  AnswerWrite write;
  bool keepAlive = false;
  std::function<void(HttpAnswer&)> writeAtOnce = [&](HttpAnswer& aAnswer) {
    StartWrite(aStream, aDog, aAnswer, request, keepAlive, write);
  };
  for (;;) {
    request = HttpRequest();
    request.PeerAddress = aPeer.PeerAddress;
    request.PeerPort = aPeer.PeerPort;
    request.Executor = aPeer.Executor;
    keepAlive = false;
    if (!co_await ReadRequest(aStream, aDog, buffer, aLink, request, keepAlive)) co_return;
    write.Started = false;
    write.Error = {};
    LaneTimer waiter(aStream.get_executor());
    HandledRequest handled = co_await HandRequest(zHandler, request, waiter, writeAtOnce);
    if (handled.Aborted()) co_return;
    HttpAnswer& answer = handled.Answer();
    if (!write.Started) StartWrite(aStream, aDog, answer, request, keepAlive, write);
    error_code ec = write.Error;
    if (!write.Plain) {
      ec = co_await WriteAnswer(aStream, aDog, answer, request, zOptions.ServerName, write.KeepOpen,
                                zOptions.WriteTimeout);
    } else if (!ec && write.Rest[0].size() + write.Rest[1].size() != 0) {
      co_await asio::async_write(aStream, write.Rest, Capture(ec));
    }
    Drop(answer.Body);
    if (ec || !write.KeepOpen) co_return;
  }
}

// Closing a socket that still holds unread bytes resets the connection, and the peer may
// then lose the answer just written (an error answer to a request that was not read to
// its end, above all). So read what the peer still sends, for a short while, first.
LaneTask<void> SessionLoop::Drain(LaneSocket& aStream, Watchdog& aDog, SessionLink& aLink) const {
  aLink.Reading = true;
  aDog.ExpiresAfter(std::chrono::seconds(1));
  std::array<char, 4096> sink;
  std::size_t total = 0;
  error_code ec;
  while (!ec && total < 256 * 1024 && !zStopping) {
    total += co_await aStream.async_read_some(asio::buffer(sink), Capture(ec));
  }
}

}  // namespace ov8::platform
