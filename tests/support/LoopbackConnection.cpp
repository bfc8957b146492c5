#include "tests/support/LoopbackConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace ov8::testing {

LoopbackConnection::LoopbackConnection(const char* aFrom, std::uint16_t aPort)
    : zFd(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, aFrom, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(aPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{60, 0};
  ::setsockopt(zFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  zConnected = ::bind(zFd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
               ::connect(zFd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

LoopbackConnection::~LoopbackConnection() { ::close(zFd); }

void LoopbackConnection::Send(const std::string& aBytes) {
  (void)::send(zFd, aBytes.data(), aBytes.size(), MSG_NOSIGNAL);
}

std::string LoopbackConnection::ReadAll() {
  std::string all;
  char bytes[4096];
  for (ssize_t got; (got = ::recv(zFd, bytes, sizeof bytes, 0)) > 0;) {
    all.append(bytes, static_cast<std::size_t>(got));
  }
  return all;
}

}  // namespace ov8::testing
