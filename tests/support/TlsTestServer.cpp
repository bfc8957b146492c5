/*
 * Runs a bash script that makes a throwaway authority and server certificate with openssl in the
 * temporary folder, then execs s_server on port 0. The constructor reads the server's lines until
 * s_server announces its port on a line starting with "ACCEPT". If the script prints a marker
 * instead, Missing is set and the port stays 0.
 */
#include "tests/support/TlsTestServer.h"

#include <chrono>

namespace ov8::testing {

namespace {

// $1 the folder, $2 the names, $3 the server's mode switch. Keys on P-256: quick to make.
constexpr const char* kScript = R"(
command -v openssl >/dev/null || { echo no-openssl; exit; }
cd "$1" || exit
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1"; }
{ key ca.key && key server.key &&
  openssl req -x509 -new -key ca.key -subj "/CN=OV8 test authority" -days 2 -out ca.pem &&
  openssl req -new -key server.key -subj "/CN=OV8 test server" -out server.csr &&
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\n' "$2" >server.ext &&
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 2 \
    -extfile server.ext -out server.pem; } >/dev/null 2>&1 || { echo no-certificate; exit; }
exec openssl s_server -accept 127.0.0.1:0 -cert server.pem -key server.key $3 -naccept 1 2>&1
)";

}  // namespace

TlsTestServer::TlsTestServer(const std::string& aNames, Mode aMode) {
  zServer = std::make_unique<platform::HelperProcess>(
      "bash", std::vector<std::string>{"-c", kScript, "bash", zFolder.Path(), aNames,
                                       aMode == Mode::kStatusPage ? "-www" : ""});
  std::string line;
  while ((line = zServer->ReadLine(std::chrono::seconds(60))).rfind("ACCEPT", 0) != 0) {
    if (line == "no-openssl" || line == "no-certificate") {
      zMissing = line == "no-openssl" ? "needs the openssl program"
                                      : "the openssl program made no certificate";
      return;
    }
  }
  zPort = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
}

std::string TlsTestServer::Output() {
  return zServer ? zServer->ReadAll(std::chrono::seconds(60)) : std::string();
}

}  // namespace ov8::testing
