#pragma once

// The loop of one connection that the listener (HttpServer.cpp) accepted: reading its
// requests, handing each to the handler, writing the answers. Private to the HTTP units.

#include <atomic>

#include "platform/HttpIo.h"

namespace ov8::platform {

// A connection as the listener's Stop sees it: closable from outside while its coroutine lives.
struct SessionLink {
  LaneSocket* Stream = nullptr;  // guarded by the server's lock
  // Waiting for (the rest of) a request. Set before the session looks at the stopping flag,
  // and read by Stop after setting it: both in sequential order, so one of them sees the other.
  std::atomic<bool> Reading{false};
};

// The requests and answers of the listener's connections, each on the lane its connection
// runs on. Refers to the listener's options, handler and stopping flag, which outlive it.
class SessionLoop final {
 public:
  SessionLoop(const HttpServerOptions& aOptions, const HttpHandler& aHandler,
              const std::atomic<bool>& aStopping)
      : zOptions(aOptions), zHandler(aHandler), zStopping(aStopping) {}

  // Reads requests on aStream and answers them until the connection is to end: the peer's
  // close, an error or time-out, an aborted or closing answer, or the stopping flag.
  // aPeer gives the peer's address and port and the lane's executor that every request
  // read carries. aLink.Reading says whether a request is being waited for.
  LaneTask<void> Serve(LaneSocket& aStream, Watchdog& aDog, const HttpRequest& aPeer,
                       SessionLink& aLink) const;
  // Reads and drops what the peer still sends, for a short while, before the socket closes.
  LaneTask<void> Drain(LaneSocket& aStream, Watchdog& aDog, SessionLink& aLink) const;

 private:
  struct AnswerWrite;

  LaneTask<bool> ReadRequest(LaneSocket& aStream, Watchdog& aDog, beast::flat_buffer& aBuffer,
                             SessionLink& aLink, HttpRequest& aRequest, bool& aKeepAlive) const;
  void StartWrite(LaneSocket& aStream, Watchdog& aDog, HttpAnswer& aAnswer,
                  const HttpRequest& aRequest, bool aKeepAlive, AnswerWrite& aWrite) const;

  const HttpServerOptions& zOptions;
  const HttpHandler& zHandler;
  const std::atomic<bool>& zStopping;
};

}  // namespace ov8::platform
