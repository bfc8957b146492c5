// HTTP requests and answers through the real listener and client, over loopback: the
// input is sent as a request to a listener, and served as the answer to a client's GET.
// Whatever arrives, the listener answers with well-formed status lines (or closes) and keeps
// serving; the client gives a failure or an answer within its limits, never more.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Env.h"
#include "platform/Http.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace ov8;
using fuzz::Require;

namespace {

int Connect(std::uint16_t aPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  Require(fd >= 0, "a socket");
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(aPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // libFuzzer's timers interrupt blocking calls; an interrupted connect goes on by itself.
  int failure = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    failure = errno;
    if (failure == EINTR) {
      pollfd wait{fd, POLLOUT, 0};
      int ready;
      while ((ready = ::poll(&wait, 1, 10000)) < 0 && errno == EINTR) {
      }
      socklen_t length = sizeof failure;
      failure = ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) == 0
                    ? failure
                    : ETIMEDOUT;
    }
  }
  Require(failure == 0, "connect to the listener", std::strerror(failure));
  return fd;
}

// Sends aBytes, closes the sending side, and reads all that comes back.
std::string Exchange(std::uint16_t aPort, const std::string& aBytes) {
  const int fd = Connect(aPort);
  std::size_t sent = 0;
  while (sent < aBytes.size()) {
    const ssize_t n = ::send(fd, aBytes.data() + sent, aBytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the listener may close early, on an error answer
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0 || (n < 0 && errno == EINTR);) {
    if (n > 0) reply.append(buffer, n);
  }
  // Both sides are done: closed without the wait that keeps the port, or a long run at
  // hundreds of exchanges a second uses up the loopback's ports.
  const linger now{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  ::close(fd);
  return reply;
}

// A listener answering every request with its method and target.
struct Listener {
  Listener() {
    platform::HttpServerOptions options;
    options.Address = "127.0.0.1";
    options.Threads = 1;
    options.MaxHeaderBytes = 4096;
    options.MaxBodyBytes = 4096;
    options.RequestTimeout = std::chrono::seconds(5);
    Server = platform::Env::Default().GetHttp().Listen(
        options, [](const platform::HttpRequest& aRequest,
                    std::shared_ptr<platform::HttpResponder> aResponder) {
          platform::HttpAnswer answer;
          answer.Body = aRequest.Method + " " + aRequest.Target;
          aResponder->Send(std::move(answer));
        });
  }
  std::unique_ptr<platform::HttpServer> Server;
};

// A raw server answering each connection with the current bytes, then closing.
struct RawServer {
  RawServer() {
    Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Require(::bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    Require(::listen(Fd, 16) == 0, "listen");
    socklen_t length = sizeof address;
    ::getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &length);
    Port = ntohs(address.sin_port);
    std::thread([this] {
      for (;;) {
        const int client = ::accept(Fd, nullptr, nullptr);
        if (client < 0) continue;
        std::string bytes;
        {
          std::lock_guard lock(Lock);
          bytes = Answer;
        }
        char request[4096];
        (void)::recv(client, request, sizeof request, 0);
        std::size_t sent = 0;
        while (sent < bytes.size()) {
          const ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        ::close(client);
      }
    }).detach();
  }
  int Fd = -1;
  std::uint16_t Port = 0;
  std::mutex Lock;
  std::string Answer;
};

bool StartsWithStatusLine(std::string_view aReply) {
  if (!aReply.starts_with("HTTP/1.")) return false;
  const std::size_t end = aReply.find("\r\n");
  return end != std::string_view::npos && end >= 12 && aReply[8] == ' ';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  static Listener listener;
  static RawServer raw;
  static std::unique_ptr<platform::HttpClient> client = [] {
    platform::HttpClientOptions options;
    options.ConnectTimeout = std::chrono::seconds(5);
    options.ReadTimeout = std::chrono::seconds(5);
    options.MaxBodyBytes = 8192;
    options.MaxHeaderBytes = 4096;
    return platform::Env::Default().GetHttp().NewClient(options);
  }();
  static int round = 0;
  const std::string bytes(reinterpret_cast<const char*>(aData), aSize);

  // The listener's side.
  const std::string reply = Exchange(listener.Server->Port(), bytes);
  Require(reply.empty() || StartsWithStatusLine(reply), "the listener answers in HTTP", reply);
  if (++round % 64 == 0) {
    const std::string good =
        Exchange(listener.Server->Port(), "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n");
    Require(good.starts_with("HTTP/1.1 200 "), "the listener goes on serving", good);
  }

  // The client's side.
  {
    std::lock_guard lock(raw.Lock);
    raw.Answer = bytes;
  }
  const platform::HttpResponse response =
      client->Get("http://127.0.0.1:" + std::to_string(raw.Port) + "/x");
  if (response.Ok) {
    Require(response.Status >= 100 && response.Status <= 999, "a status of three digits");
    Require(response.Body.size() <= 8192, "the answer's cap holds");
    Require(bytes.find("HTTP/") != std::string::npos, "an answer comes only from an answer");
  }
  return 0;
}
