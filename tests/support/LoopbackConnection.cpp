#include "tests/support/LoopbackConnection.h"

#include <utility>  // before Asio's awaitable, which uses std::exchange without including it

#include <array>
#include <boost/asio.hpp>
#include <optional>

namespace ov8::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

struct LoopbackConnection::Socket {
  asio::io_context Io;
  tcp::socket Peer{Io};
};

LoopbackConnection::LoopbackConnection(const char* aFrom, std::uint16_t aPort)
    : zSocket(std::make_unique<Socket>()) {
  boost::system::error_code error;
  zSocket->Peer.open(tcp::v4(), error);
  if (!error) zSocket->Peer.bind({asio::ip::make_address_v4(aFrom, error), 0}, error);
  if (!error) zSocket->Peer.connect({asio::ip::address_v4::loopback(), aPort}, error);
  zConnected = !error;
}

LoopbackConnection::~LoopbackConnection() = default;

void LoopbackConnection::Send(const std::string& aBytes) {
  boost::system::error_code ignored;
  asio::write(zSocket->Peer, asio::buffer(aBytes), ignored);
}

std::string LoopbackConnection::ReadAll(std::chrono::milliseconds aQuiet) {
  std::string all;
  std::array<char, 4096> bytes;
  for (;;) {
    std::optional<std::size_t> got;
    zSocket->Peer.async_read_some(asio::buffer(bytes),
                                  [&got](boost::system::error_code aError, std::size_t aCount) {
                                    got = aError ? 0 : aCount;
                                  });
    zSocket->Io.restart();
    zSocket->Io.run_for(aQuiet);
    if (!got) {
      // Quiet too long: the read is withdrawn before its buffer goes.
      zSocket->Peer.cancel();
      zSocket->Io.restart();
      zSocket->Io.run();
      return all;
    }
    if (*got == 0) return all;
    all.append(bytes.data(), *got);
  }
}

}  // namespace ov8::testing
