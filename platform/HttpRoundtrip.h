#pragma once

// One request and its answer on an open client connection (Boost.Asio/Beast), within the
// client's limits. Private to the HTTP units; finding and keeping connections is
// HttpClient.cpp's.

#include <string>

#include "platform/HttpIo.h"

namespace ov8::platform {

// The outcome of one request on one connection.
struct Roundtrip {
  bool Done = false;      // a whole answer arrived
  bool GotBytes = false;  // the peer sent something back
  bool Reusable = false;  // the connection may carry another request
  std::string Error;
};

// Writes aRequest (a whole request's text) on aConn and reads the answer into aResponse,
// within aOptions' read time-out, header and body limits and byte budget. aConn is watched
// (Connection::Watch); what came after the answer stays in its buffer. The arguments must
// outlive the awaiting.
asio::awaitable<Roundtrip> RoundtripOn(Connection& aConn, const std::string& aRequest,
                                       const HttpClientOptions& aOptions, HttpResponse& aResponse);

}  // namespace ov8::platform
