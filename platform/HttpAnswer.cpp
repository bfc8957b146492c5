// The listener's answers: the hand-over of a request to the handler, the wait for its answer,
// and the answer's bytes on the connection.
#include "platform/HttpAnswer.h"

#include <charconv>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/Text.h"

namespace ov8::platform {

// A timer whose executor can say whether the calling thread runs its lane.
using LaneTimer = asio::basic_waitable_timer<std::chrono::steady_clock,
                                             asio::wait_traits<std::chrono::steady_clock>,
                                             asio::io_context::executor_type>;

// Where one request's answer meets the connection waiting for it. Holds no I/O object, so
// a responder kept past the server's end touches nothing that is gone.
struct AnswerSlot final : std::enable_shared_from_this<AnswerSlot> {
  std::mutex Lock;
  bool Done = false;
  bool Aborted = false;
  HttpAnswer Answer;
  LaneTimer* Waiter = nullptr;  // set while the connection waits; guarded by Lock

  void Complete(std::optional<HttpAnswer> aAnswer) {
    std::lock_guard lock(Lock);
    if (Done) return;
    Done = true;
    if (aAnswer) {
      Answer = std::move(*aAnswer);
    } else {
      Aborted = true;
    }
    if (!Waiter) return;
    // On the connection's own lane (a search answered where it ran) the wait ends at once;
    // from elsewhere, the timer is left to that lane.
    if (Waiter->get_executor().running_in_this_thread()) {
      Waiter->cancel();
      return;
    }
    asio::post(Waiter->get_executor(), [self = shared_from_this()] {
      std::lock_guard inner(self->Lock);
      if (self->Waiter) self->Waiter->cancel();
    });
  }
};

namespace {

class AsioHttpResponder final : public HttpResponder {
 public:
  explicit AsioHttpResponder(std::shared_ptr<AnswerSlot> aSlot) : zSlot(std::move(aSlot)) {}
  ~AsioHttpResponder() override {
    HttpAnswer lost;
    lost.Status = 500;
    lost.Body = "no answer";
    zSlot->Complete(std::move(lost));
  }
  void Send(HttpAnswer aAnswer) override { zSlot->Complete(std::move(aAnswer)); }
  void Abort() override { zSlot->Complete(std::nullopt); }

 private:
  std::shared_ptr<AnswerSlot> zSlot;
};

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
  head.clear();
  head.reserve(96 + type.size() + server.size() + reason.size());
  head += "HTTP/";
  head += static_cast<char>('0' + aVersion / 10 % 10);
  head += '.';
  head += static_cast<char>('0' + aVersion % 10);
  head += ' ';
  head += codeText;
  head += ' ';
  head += reason;
  head += "\r\nServer: ";
  head += server;
  head += "\r\nContent-Type: ";
  head += type;
  head += "\r\nContent-Length: ";
  head += lengthText;
  head += "\r\n";
  if (aVersion >= 11 && !aKeepOpen) head.append("Connection: close\r\n");
  if (aVersion < 11 && aKeepOpen) head.append("Connection: keep-alive\r\n");
  head.append("\r\n");
}

}  // namespace

bool PlainAnswerHead(const HttpAnswer& aAnswer, const HttpRequest& aRequest,
                     std::string_view aServerName, bool aKeepOpen, std::string& aHead) {
  if (!IsPlainAnswer(aAnswer) || aRequest.Method == "HEAD") return false;
  PlainHead(aAnswer, aServerName, aRequest.Version, aKeepOpen, aHead);
  return true;
}

bool HandledRequest::Aborted() const { return zSlot->Aborted; }

HttpAnswer& HandledRequest::Answer() { return zSlot->Answer; }

asio::awaitable<HandledRequest> HandRequest(tcp::socket& aStream, const HttpHandler& aHandler,
                                            const HttpRequest& aRequest) {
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
  // The connection's socket runs on its lane's io_context.
  auto& lane = static_cast<asio::io_context&>(
      asio::query(aStream.get_executor(), asio::execution::context));
  LaneTimer waiter(lane, LaneTimer::time_point::max());
  bool done;
  {
    std::lock_guard lock(slot->Lock);
    slot->Waiter = &waiter;
    done = slot->Done;
  }
  struct ClearWaiter {
    AnswerSlot& Slot;
    ~ClearWaiter() {
      std::lock_guard lock(Slot.Lock);
      Slot.Waiter = nullptr;
    }
  } clear{*slot};
  error_code ec;
  if (!done) co_await waiter.async_wait(Capture(ec));
  co_return HandledRequest(std::move(slot));
}

asio::awaitable<error_code> WriteAnswer(tcp::socket& aStream, Watchdog& aDog, HttpAnswer& aAnswer,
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

asio::awaitable<void> WriteError(tcp::socket& aStream, Watchdog& aDog, http::status aStatus,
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

}  // namespace ov8::platform
