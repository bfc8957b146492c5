#pragma once

// The listener's answer side (Boost.Asio/Beast): a request handed to the handler, the wait for
// its answer without holding a thread, and the answer written to the connection. Private to
// the HTTP units; the connections themselves are HttpServer.cpp's.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/HttpIo.h"

namespace ov8::platform {

struct AnswerSlot;

// What a handler made of one request: its answer, or none when it aborted the connection.
class HandledRequest final {
 public:
  explicit HandledRequest(std::shared_ptr<AnswerSlot> aSlot) : zSlot(std::move(aSlot)) {}
  bool Aborted() const;
  HttpAnswer& Answer();

 private:
  std::shared_ptr<AnswerSlot> zSlot;
};

// Hands aRequest to aHandler and waits, holding no thread, until it answers (from any thread,
// at any time) or drops its responder. A handler's exception is a 500 answer with its text.
asio::awaitable<HandledRequest> HandRequest(tcp::socket& aStream, const HttpHandler& aHandler,
                                            const HttpRequest& aRequest);

// The head of an answer that needs nothing of Beast's (a status with a body, a content type,
// no headers of its own; a request other than HEAD), as Beast would write it, for the caller
// to write with the body: written over aHead (whose room a connection keeps for its next
// answer), true. False, leaving aHead alone, for any other answer, which WriteAnswer writes.
// aServerName is the "Server" field; aKeepOpen: the connection carries another request after.
bool PlainAnswerHead(const HttpAnswer& aAnswer, const HttpRequest& aRequest,
                     std::string_view aServerName, bool aKeepOpen, std::string& aHead);

// Writes aAnswer to a request of aRequest's version (only the head for HEAD) as a Beast
// message; the answer's body is taken. The arguments are PlainAnswerHead's. An error, a
// time-out included, comes back as the result.
asio::awaitable<error_code> WriteAnswer(tcp::socket& aStream, Watchdog& aDog, HttpAnswer& aAnswer,
                                        const HttpRequest& aRequest, std::string_view aServerName,
                                        bool aKeepOpen, SteadyClock::duration aLimit);

// Writes a closing plain-text error answer (HTTP/1.1), within aLimit.
asio::awaitable<void> WriteError(tcp::socket& aStream, Watchdog& aDog, http::status aStatus,
                                 const char* aText, std::string_view aServerName,
                                 SteadyClock::duration aLimit);

}  // namespace ov8::platform
