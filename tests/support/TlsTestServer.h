#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/testing/HelperProcess.h"
#include "platform/testing/TempDir.h"

namespace ov8::testing {

// An authority made for one test and OpenSSL's own test server (openssl s_server) on
// 127.0.0.1, presenting a certificate that authority signed for the names the test gives.
// A client trusts the authority through HttpClientOptions::TrustFile; no other store knows
// it. Needs bash and the openssl program (Linux tests only).
class TlsTestServer final {
 public:
  enum class Mode {
    kStatusPage,  // answers each request with a 200 status page
    kEcho,        // answers nothing; what arrives is written to the server's output
  };

  // aNames: the certificate's subject alternative names ("DNS:localhost,IP:127.0.0.1").
  // The server ends after one connection.
  TlsTestServer(const std::string& aNames, Mode aMode);
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  // Empty when the server runs; else why not (no openssl program), for GTEST_SKIP.
  const std::string& Missing() const { return zMissing; }
  std::uint16_t Port() const { return zPort; }
  // The authority's certificate (PEM).
  std::string AuthorityFile() const { return zFolder / "ca.pem"; }
  // All the server wrote, once its connection has ended (at most a minute's wait).
  std::string Output();

 private:
  platform::TempDir zFolder;
  std::unique_ptr<platform::HelperProcess> zServer;
  std::string zMissing;
  std::uint16_t zPort = 0;
};

}  // namespace ov8::testing
