#include "platform/Http.h"

#include <gtest/gtest.h>

#include <utility>  // before Asio's awaitable, which uses std::exchange without including it

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/Clock.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/testing/HelperProcess.h"
#include "tests/support/LoopbackConnection.h"
#ifndef _WIN32
#include "tests/support/TlsTestServer.h"
#endif

namespace ov8::platform {
namespace {

using namespace std::chrono_literals;

HttpClientOptions QuickClient() {
  HttpClientOptions options;
  options.ConnectTimeout = 2s;
  options.ReadTimeout = 2s;
  return options;
}

// A loopback listener whose handler the test sets.
class HttpLoopbackTest : public ::testing::Test {
 protected:
  // The listener's threads must be gone before the members its handlers touch.
  void TearDown() override { zServer.reset(); }

  void Listen(HttpHandler aHandler, HttpServerOptions aOptions = {}) {
    aOptions.Address = "127.0.0.1";
    aOptions.Port = 0;
    zServer = Env::Default().GetHttp().Listen(aOptions, std::move(aHandler));
  }
  std::string Url(const std::string& aTarget) const {
    return "http://127.0.0.1:" + std::to_string(zServer->Port()) + aTarget;
  }
  // Sends raw bytes over one connection and returns all that comes back.
  std::string RawExchange(const std::string& aBytes, std::chrono::milliseconds aWait = 5s) {
    testing::LoopbackConnection peer("127.0.0.1", zServer->Port());
    peer.Send(aBytes);
    return peer.ReadAll(aWait);
  }

  // Listens with a handler that keeps every responder unanswered.
  void ListenParking(HttpServerOptions aOptions = {}) {
    Listen(
        [this](const HttpRequest&, std::shared_ptr<HttpResponder> aResponder) {
          std::lock_guard guard(zParkLock);
          zParked.push_back(std::move(aResponder));
          zParkedOne.notify_all();
        },
        aOptions);
  }
  // The first parked responder, once its request has arrived.
  std::shared_ptr<HttpResponder> FirstParked() {
    std::unique_lock guard(zParkLock);
    zParkedOne.wait(guard, [this] { return !zParked.empty(); });
    return zParked.front();
  }
  static std::future<HttpResponse> GetLater(HttpClient& aClient, const std::string& aUrl) {
    auto answer = std::make_shared<std::promise<HttpResponse>>();
    aClient.GetAsync(aUrl, [answer](HttpResponse aResponse) { answer->set_value(aResponse); });
    return answer->get_future();
  }

  std::unique_ptr<HttpServer> zServer;
  std::mutex zParkLock;
  std::condition_variable zParkedOne;
  std::vector<std::shared_ptr<HttpResponder>> zParked;
};

HttpAnswer TextAnswer(std::string aBody, int aStatus = 200) {
  HttpAnswer answer;
  answer.Status = aStatus;
  answer.ContentType = "text/plain; charset=utf-8";
  answer.Body = std::move(aBody);
  return answer;
}

// A body made with room takes the room of the last body destroyed on its thread that holds
// what is asked; very large rooms are not kept, and what is kept is bounded in count and bytes.
TEST(HttpBodyTest, TakesTheRoomOfTheLastBodyDestroyedThatHoldsIt) {
  // On a thread of its own: another test's bodies are not in the way.
  std::thread([] {
    using Address = std::uintptr_t;
    const auto at = [](const HttpBody& aBody) { return reinterpret_cast<Address>(aBody.data()); };
    // A body with that room, destroyed: where its bytes were.
    const auto destroyed = [&](std::size_t aRoom) {
      HttpBody body;
      body.reserve(aRoom);
      body = "bytes";
      return at(body);
    };
    const Address room8000 = destroyed(8000);
    const Address room40000 = destroyed(40000);
    const Address room3000 = destroyed(3000);
    const Address room4M = destroyed(4 * 1024 * 1024);
    struct Case {
      std::size_t Room;
      Address Expected;  // 0: a room none destroyed had
    };
    const Case cases[] = {
        {5000, room40000},  // the last that holds it, not the last
        {5000, room8000},   // then the one before
        {5000, 0},          // none left that holds it
        {100, room3000},    // the small one still there
        {1000, 0},          // the 4 MiB one was not kept
    };
    std::vector<HttpBody> held;  // taken rooms stay taken
    for (const Case& c : cases) {
      held.push_back(HttpBody::WithRoom(c.Room));
      const HttpBody& body = held.back();
      EXPECT_GE(body.capacity(), c.Room);
      if (c.Expected != 0) {
        EXPECT_EQ(at(body), c.Expected) << c.Room;
      } else {
        for (const Address old : {room8000, room40000, room3000, room4M})
          EXPECT_NE(at(body), old) << c.Room;
      }
    }
    // Bounds on their number and on their bytes: of many rooms destroyed, the first ones are
    // kept, up to the bounds, and taken again last first; the rest were let go.
    const auto keptOf = [&](std::size_t aCount, std::size_t aRoom) {
      std::vector<HttpBody> bodies(aCount);
      std::vector<Address> order;
      for (HttpBody& body : bodies) {
        body.reserve(aRoom);
        body = "bytes";
        order.push_back(at(body));
      }
      for (HttpBody& body : bodies) const HttpBody gone = std::move(body);
      std::vector<HttpBody> taken;
      taken.push_back(HttpBody::WithRoom(aRoom));
      const auto last = std::find(order.begin(), order.end(), at(taken.back()));
      if (last == order.end()) return std::size_t{0};
      for (auto it = std::make_reverse_iterator(last); it != order.rend(); ++it) {
        taken.push_back(HttpBody::WithRoom(aRoom));
        EXPECT_EQ(at(taken.back()), *it);
      }
      return static_cast<std::size_t>(last - order.begin()) + 1;
    };
    const std::size_t small = keptOf(1000, 5000);
    EXPECT_GT(small, 0u);
    EXPECT_LT(small, 1000u);
    const std::size_t large = keptOf(10, 1000 * 1000);
    EXPECT_GT(large, 0u);
    EXPECT_LT(large, 10u);
  }).join();
}

TEST_F(HttpLoopbackTest, HandlerSeesTheRequestSplitIntoPathAndRawQuery) {
  std::promise<HttpRequest> seen;
  Listen([&seen](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
    seen.set_value(aRequest);
    HttpAnswer answer = TextAnswer("hello");
    answer.Headers.emplace_back("X-Test", "yes");
    aResponder->Send(std::move(answer));
  });
  auto client = Env::Default().GetHttp().NewClient(QuickClient());
  const HttpResponse response = client->Get(Url("/search?Q=a%20b&x=1"));
  ASSERT_TRUE(response.Ok) << response.Error;
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(response.Body, "hello");
  EXPECT_EQ(response.ContentType, "text/plain; charset=utf-8");
  const HttpRequest request = seen.get_future().get();
  EXPECT_EQ(request.Method, "GET");
  EXPECT_EQ(request.Target, "/search?Q=a%20b&x=1");
  EXPECT_EQ(request.Path, "/search");
  EXPECT_EQ(request.Query, "Q=a%20b&x=1");
  EXPECT_EQ(request.PeerAddress, "127.0.0.1");
  EXPECT_NE(request.PeerPort, 0);
  EXPECT_EQ(request.Header("user-agent"), "OV8_Zantelo");
}

// A GET whose address starts as the one before it did goes out and comes back as the GET of
// the whole address from a client that never saw that start, also where what follows the
// start ends the target early, breaks it, or the start is no address or has no target yet.
TEST_F(HttpLoopbackTest, AnAddressSharingTheLastOnesStartIsTheGetOfTheWholeAddress) {
  Listen([](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
    aResponder->Send(TextAnswer(aRequest.Target + " " + aRequest.Header("Host")));
  });
  const std::string server = Url("");
  struct Case {
    std::string Start;
    std::string Rest;
  };
  const std::vector<Case> cases{
      {server + "/search?key=a%20b&term=", "volcano"},
      {server + "/search?key=1&term=", ""},
      {server + "/search?term=", "a#fragment"},
      {server + "/search?term=", "a\r\nX-Injected: 1"},
      {server + "?term=", "x"},
      {server, "/late?target=1"},
      {server + "/a#b?term=", "x"},
      {"nonsense", "/x"},
      {"ftp://127.0.0.1/", "x"},
  };
  const auto get = [](HttpClient& aClient, const std::string& aUrl) {
    auto answer = std::make_shared<std::promise<HttpResponse>>();
    aClient.GetAsync(aUrl, [answer](HttpResponse aResponse) { answer->set_value(aResponse); });
    return answer->get_future().get();
  };
  for (const bool reuse : {true, false}) {
    HttpClientOptions options = QuickClient();
    options.ReuseConnections = reuse;
    auto client = Env::Default().GetHttp().NewClient(options);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Start + c.Rest);
      get(*client, c.Start + "before");
      const HttpResponse after = get(*client, c.Start + c.Rest);
      const HttpResponse whole =
          get(*Env::Default().GetHttp().NewClient(options), c.Start + c.Rest);
      EXPECT_EQ(after.Ok, whole.Ok);
      EXPECT_EQ(after.Status, whole.Status);
      EXPECT_EQ(after.Body, whole.Body);
      EXPECT_EQ(after.Error, whole.Error);
    }
    // The first case reached the listener with the start's target and the rest behind it.
    get(*client, cases.front().Start + "before");
    const HttpResponse first = get(*client, cases.front().Start + "x");
    EXPECT_EQ(first.Body, "/search?key=a%20b&term=x 127.0.0.1:" + std::to_string(zServer->Port()));
  }
}

TEST_F(HttpLoopbackTest, ConnectionsAreReusedOnlyWhenAskedFor) {
  std::mutex lock;
  std::set<std::uint16_t> ports;
  Listen([&](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
    {
      std::lock_guard guard(lock);
      ports.insert(aRequest.PeerPort);
    }
    aResponder->Send(TextAnswer("x"));
  });
  for (const bool reuse : {true, false}) {
    ports.clear();
    HttpClientOptions options = QuickClient();
    options.ReuseConnections = reuse;
    auto client = Env::Default().GetHttp().NewClient(options);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(client->Get(Url("/")).IsSuccess());
    EXPECT_EQ(ports.size(), reuse ? 1u : 5u) << "reuse " << reuse;
  }
}

// Requests on one connection each get their own answer, whether the handler let go of the
// responders of the earlier ones or keeps them and answers through them again.
TEST_F(HttpLoopbackTest, AResponderKeptPastItsAnswerTouchesNoLaterRequest) {
  std::mutex lock;
  std::vector<std::shared_ptr<HttpResponder>> kept;
  std::set<std::uint16_t> ports;
  Listen([&](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
    std::lock_guard guard(lock);
    ports.insert(aRequest.PeerPort);
    if (aRequest.Path == "/late") {
      for (const auto& old : kept) old->Send(TextAnswer("again"));
    }
    if (aRequest.Path == "/keep") kept.push_back(aResponder);
    aResponder->Send(TextAnswer(aRequest.Path));
  });
  auto client = Env::Default().GetHttp().NewClient(QuickClient());
  for (const char* path : {"/plain", "/keep", "/plain", "/late", "/keep", "/plain", "/late"}) {
    EXPECT_EQ(client->Get(Url(path)).Body, path);
  }
  EXPECT_EQ(ports.size(), 1u);
}

TEST_F(HttpLoopbackTest, AnswerMayComeLaterFromAnotherThread) {
  std::vector<std::thread> workers;
  std::mutex lock;
  Listen([&](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
    std::lock_guard guard(lock);
    workers.emplace_back([aResponder, path = aRequest.Path] {
      std::this_thread::sleep_for(20ms);
      aResponder->Send(TextAnswer("late " + path));
    });
  });
  auto client = Env::Default().GetHttp().NewClient(QuickClient());
  EXPECT_EQ(client->Get(Url("/one")).Body, "late /one");
  EXPECT_EQ(client->Get(Url("/two")).Body, "late /two");
  for (auto& w : workers) w.join();
}

TEST_F(HttpLoopbackTest, LostOrFailingHandlersGiveStatus500) {
  Listen([](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
    if (aRequest.Path == "/throw") throw EOV8Error("broken handler");
    if (aRequest.Path == "/bad-status") aResponder->Send(TextAnswer("x", 1000));
    // "/drop": the responder is dropped without an answer.
  });
  auto client = Env::Default().GetHttp().NewClient(QuickClient());
  const HttpResponse thrown = client->Get(Url("/throw"));
  EXPECT_EQ(thrown.Status, 500);
  EXPECT_EQ(thrown.Body, "broken handler");
  EXPECT_EQ(client->Get(Url("/drop")).Status, 500);
  EXPECT_EQ(client->Get(Url("/bad-status")).Status, 500);
}

TEST_F(HttpLoopbackTest, RedirectIsReportedNotFollowed) {
  std::atomic<int> calls{0};
  Listen([&calls](const HttpRequest&, std::shared_ptr<HttpResponder> aResponder) {
    ++calls;
    HttpAnswer answer = TextAnswer("moved", 302);
    answer.Headers.emplace_back("Location", "/elsewhere");
    aResponder->Send(std::move(answer));
  });
  auto client = Env::Default().GetHttp().NewClient(QuickClient());
  const HttpResponse response = client->Get(Url("/"));
  EXPECT_TRUE(response.Ok);
  EXPECT_EQ(response.Status, 302);
  EXPECT_FALSE(response.IsSuccess());
  EXPECT_EQ(calls, 1);
}

// An answer larger than a socket takes at once (so the part that did not fit is written as the
// peer reads) and answers after it on the same connection arrive whole and in order: answered
// within the handler, later on the connection's own thread (written as it comes), and later
// from another thread.
TEST_F(HttpLoopbackTest, AnswersLargerThanTheSendBufferArriveWhole) {
  std::string large(12 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
  auto forwarder = Env::Default().GetHttp().NewClient(QuickClient());
  Listen([&](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
    std::string body = aRequest.Path == "/large" ? large : "small";
    if (aRequest.Query.empty() || aRequest.Path == "/up") {
      aResponder->Send(TextAnswer(std::move(body)));
      return;
    }
    // Answered once an exchange with this listener ends, on the thread the query names.
    forwarder->GetAsync(
        Url("/up"),
        [aResponder, body = std::move(body)](HttpResponse aResponse) mutable {
          aResponder->Send(aResponse.Ok ? TextAnswer(std::move(body)) : TextAnswer("failed"));
        },
        aRequest.Query == "here" ? aRequest.Executor : HttpExecutor());
  });
  HttpClientOptions options = QuickClient();
  options.ReadTimeout = 30s;
  options.MaxBodyBytes = 2 * large.size();
  auto client = Env::Default().GetHttp().NewClient(options);
  for (const char* query : {"", "?here", "?elsewhere"}) {
    for (const char* path : {"/large", "/small", "/large", "/small"}) {
      const std::string target = std::string(path) + query;
      const HttpResponse response = client->Get(Url(target));
      ASSERT_TRUE(response.Ok) << target << ": " << response.Error;
      EXPECT_TRUE(response.Body == (std::string_view(path) == "/large" ? large : "small"))
          << target;
    }
  }
  zServer.reset();
}

TEST_F(HttpLoopbackTest, TransportFailuresAreReportedNotRaised) {
  std::vector<std::shared_ptr<HttpResponder>> parked;
  std::mutex lock;
  HttpServerOptions serverOptions;
  serverOptions.StopGrace = 100ms;
  Listen(
      [&](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
        if (aRequest.Path == "/big") {
          aResponder->Send(TextAnswer(std::string(200000, 'b')));
        } else if (aRequest.Path == "/abort") {
          aResponder->Abort();
        } else if (aRequest.Path == "/short") {
          HttpAnswer answer = TextAnswer("part");
          answer.Headers.emplace_back("Content-Length", "100");
          aResponder->Send(std::move(answer));
        } else {
          std::lock_guard guard(lock);
          parked.push_back(std::move(aResponder));  // never answered
        }
      },
      serverOptions);
  HttpClientOptions options = QuickClient();
  options.ReadTimeout = 300ms;
  options.MaxBodyBytes = 100000;
  auto client = Env::Default().GetHttp().NewClient(options);
  for (const char* target : {"/big", "/abort", "/short", "/silent"}) {
    const HttpResponse response = client->Get(Url(target));
    EXPECT_FALSE(response.Ok) << target << " " << response.Status << " " << response.Body.size();
    EXPECT_FALSE(response.Error.empty()) << target;
  }
  zServer->Stop();
  const HttpResponse refused = client->Get(Url("/"));
  EXPECT_FALSE(refused.Ok);
  EXPECT_FALSE(client->Get("ftp://127.0.0.1/").Ok);
}

TEST_F(HttpLoopbackTest, ServerThatAcceptsAndNeverAnswersTimesOut) {
  // The listener's own time-out is far away; the client's read time-out ends the call.
  HttpServerOptions serverOptions;
  serverOptions.RequestTimeout = 60s;
  ListenParking(serverOptions);
  HttpClientOptions options = QuickClient();
  options.ReadTimeout = 200ms;
  auto client = Env::Default().GetHttp().NewClient(options);
  EXPECT_EQ(client->Get(Url("/")).Error, "time-out reading the answer");
}

// Time limits cover each wait for the peer, not a connection's life: a search may outlast the
// listener's limit for a request to arrive, and a client's kept connection outlasts its read
// limit, yet a read that does take too long still fails.
TEST_F(HttpLoopbackTest, StopEndsExchangesOnTheirWayAndStartsNoneAfter) {
  ListenParking();
  StopSignal stop;
  HttpClientOptions options = QuickClient();
  options.ReadTimeout = 1h;  // the stop, not the time-out, must end them
  options.Stop = &stop;
  auto client = Env::Default().GetHttp().NewClient(options);
  auto waiting = std::async(std::launch::async, [&] { return client->Get(Url("/a")); });
  auto later = GetLater(*client, Url("/b"));
  {
    std::unique_lock guard(zParkLock);
    zParkedOne.wait(guard, [this] { return zParked.size() == 2; });
  }
  stop.Request();
  for (HttpResponse response : {waiting.get(), later.get()}) {
    EXPECT_FALSE(response.Ok);
    EXPECT_TRUE(response.Stopped);
    EXPECT_EQ("stopped", response.Error);
  }
  const HttpResponse after = client->Get(Url("/c"));
  EXPECT_TRUE(after.Stopped);
  std::lock_guard guard(zParkLock);
  EXPECT_EQ(2u, zParked.size()) << "a request went out after the stop";
}

TEST_F(HttpLoopbackTest, TimeLimitsCoverEachWaitForThePeer) {
  std::vector<std::thread> workers;
  std::mutex lock;
  HttpServerOptions hasty;
  hasty.RequestTimeout = 500ms;
  Listen(
      [&](const HttpRequest&, std::shared_ptr<HttpResponder> aResponder) {
        std::lock_guard guard(lock);
        workers.emplace_back([aResponder] {
          std::this_thread::sleep_for(1200ms);
          aResponder->Send(TextAnswer("slow"));
        });
      },
      hasty);
  HttpClientOptions patient = QuickClient();
  patient.ReadTimeout = 5s;
  EXPECT_EQ(Env::Default().GetHttp().NewClient(patient)->Get(Url("/slow")).Body, "slow");
  for (auto& w : workers) w.join();

  HttpServerOptions keeping;
  keeping.Address = "127.0.0.1";
  keeping.StopGrace = 100ms;  // the parked request is never answered
  auto keeper = Env::Default().GetHttp().Listen(
      keeping, [&](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
        std::lock_guard guard(lock);
        if (aRequest.Path == "/never") {
          zParked.push_back(std::move(aResponder));
        } else {
          aResponder->Send(TextAnswer(std::to_string(aRequest.PeerPort)));
        }
      });
  const std::string keeperUrl = "http://127.0.0.1:" + std::to_string(keeper->Port());
  HttpClientOptions quick = QuickClient();
  quick.ReadTimeout = 300ms;
  auto client = Env::Default().GetHttp().NewClient(quick);
  const HttpResponse first = client->Get(keeperUrl + "/");
  ASSERT_TRUE(first.Ok) << first.Error;
  std::this_thread::sleep_for(700ms);
  const HttpResponse second = client->Get(keeperUrl + "/");
  ASSERT_TRUE(second.Ok) << second.Error;
  EXPECT_EQ(second.Body, first.Body) << "the kept connection was closed";
  EXPECT_EQ(client->Get(keeperUrl + "/never").Error, "time-out reading the answer");
}

TEST_F(HttpLoopbackTest, AsyncCompletionRunsOnceAlsoWhenTheClientGoesFirst) {
  ListenParking();
  std::future<HttpResponse> answer;
  {
    HttpClientOptions options = QuickClient();
    options.ReadTimeout = 30s;
    auto client = Env::Default().GetHttp().NewClient(options);
    answer = GetLater(*client, Url("/"));
    FirstParked();
  }
  EXPECT_FALSE(answer.get().Ok);
  // The late answer goes nowhere and harms nothing.
  FirstParked()->Send(TextAnswer("late"));
}

TEST_F(HttpLoopbackTest, PipelinedRequestsAreAnsweredInOrder) {
  Listen([](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
    aResponder->Send(TextAnswer(aRequest.Path));
  });
  const std::string output = RawExchange(
      "GET /first HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /second HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /third HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto first = output.find("\r\n\r\n/first");
  const auto second = output.find("\r\n\r\n/second");
  ASSERT_NE(first, std::string::npos) << output;
  ASSERT_NE(second, std::string::npos) << output;
  EXPECT_LT(first, second);
  EXPECT_EQ(output.find("/third"), std::string::npos) << "HEAD answers carry no body";
  EXPECT_NE(output.find("Content-Length: 6", second), std::string::npos) << output;
}

// The answer's head, byte for byte, for each way a client may ask to keep the connection.
TEST_F(HttpLoopbackTest, AnswerHeadsSayTheLengthAndWhetherTheConnectionStays) {
  Listen([](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
    HttpAnswer answer = TextAnswer(aRequest.Path == "/empty" ? "" : "body", 200);
    if (aRequest.Path == "/missing") answer.Status = 404;
    if (aRequest.Path == "/closing") answer.CloseConnection = true;
    aResponder->Send(std::move(answer));
  });
  struct Case {
    std::string Request;
    std::string Head;
  };
  const std::string type = "Server: OV8_Zantelo\r\nContent-Type: text/plain; charset=utf-8\r\n";
  const std::vector<Case> cases{
      {"GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + type + "Content-Length: 4\r\nConnection: close\r\n\r\nbody"},
      {"GET /missing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\n" + type + "Content-Length: 4\r\nConnection: close\r\n\r\nbody"},
      {"GET /empty HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\n" + type + "Content-Length: 0\r\n\r\n"},
      {"GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /closing HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\n" + type + "Content-Length: 4\r\nConnection: keep-alive\r\n\r\nbody" +
           "HTTP/1.0 200 OK\r\n" + type + "Content-Length: 4\r\n\r\nbody"},
      {"GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /closing HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + type + "Content-Length: 4\r\n\r\nbody" + "HTTP/1.1 200 OK\r\n" +
           type + "Content-Length: 4\r\nConnection: close\r\n\r\nbody"},
  };
  for (const Case& c : cases) EXPECT_EQ(RawExchange(c.Request), c.Head) << c.Request;
}

TEST_F(HttpLoopbackTest, OversizedOrSlowRequestsGetErrorAnswers) {
  HttpServerOptions options;
  options.MaxHeaderBytes = 1024;
  options.MaxBodyBytes = 100;
  options.RequestTimeout = 2s;
  Listen([](const HttpRequest&,
            std::shared_ptr<HttpResponder> aResponder) { aResponder->Send(TextAnswer("ok")); },
         options);
  struct Case {
    std::string Request;
    std::string Expected;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(2000, 'a') + "\r\n\r\n", " 431 "},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n\r\n" + std::string(500, 'a'),
       " 413 "},
      {"NOT HTTP AT ALL\r\n\r\n", " 400 "},
  };
  for (const Case& c : cases) {
    const std::string output = RawExchange(c.Request);
    EXPECT_NE(output.find(c.Expected), std::string::npos)
        << c.Request.substr(0, 40) << " -> " << output;
  }
  // A header that never ends: the connection is closed without an answer.
  EXPECT_EQ(RawExchange("GET / HTTP/1.1\r\nHost: x\r\n"), "");
}

TEST_F(HttpLoopbackTest, ConnectionsBeyondTheCapGet503) {
  HttpServerOptions options;
  options.MaxConnections = 1;
  ListenParking(options);
  HttpClientOptions clientOptions = QuickClient();
  clientOptions.ReadTimeout = 10s;
  auto client = Env::Default().GetHttp().NewClient(clientOptions);
  auto first = GetLater(*client, Url("/"));
  auto parked = FirstParked();
  EXPECT_EQ(client->Get(Url("/")).Status, 503);
  parked->Send(TextAnswer("done"));
  EXPECT_EQ(first.get().Body, "done");
}

TEST_F(HttpLoopbackTest, StopEndsWhileAnAnswerIsStillPending) {
  HttpServerOptions options;
  options.StopGrace = 100ms;
  ListenParking(options);
  HttpClientOptions clientOptions = QuickClient();
  clientOptions.ReadTimeout = 30s;
  auto client = Env::Default().GetHttp().NewClient(clientOptions);
  auto answer = GetLater(*client, Url("/"));
  auto parked = FirstParked();
  zServer->Stop();
  EXPECT_FALSE(answer.get().Ok);
  zServer.reset();
  parked->Send(TextAnswer("after the end"));  // must be harmless
}

TEST_F(HttpLoopbackTest, ManyThreadsShareOneClient) {
  Listen([](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
    aResponder->Send(TextAnswer(aRequest.Query));
  });
  HttpClientOptions options = QuickClient();
  options.Threads = 2;
  auto client = Env::Default().GetHttp().NewClient(options);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string query = std::to_string(t) + "-" + std::to_string(i);
        if (client->Get(Url("/?" + query)).Body == query) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 200);
}

// Which thread each new connection goes to: dealt in turn, or each thread filled to
// ThreadFill before the next, then the one holding the fewest.
TEST_F(HttpLoopbackTest, ConnectionsAreDealtOrFilledIntoThreads) {
  struct Case {
    std::size_t Fill;
    std::string Lanes;  // of five connections held open together, lanes named as first seen
  };
  for (const Case& c : {Case{0, "ABABA"}, Case{2, "AABBA"}, Case{3, "AAABB"}}) {
    std::mutex lock;
    std::condition_variable seen;
    std::vector<const void*> lanes;
    HttpServerOptions options;
    options.Threads = 2;
    options.ThreadFill = c.Fill;
    Listen(
        [&](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
          {
            std::lock_guard guard(lock);
            lanes.push_back(aRequest.Executor.Lane().lock().get());
          }
          seen.notify_all();
          aResponder->Send(TextAnswer("ok"));
        },
        options);
    std::vector<std::unique_ptr<testing::LoopbackConnection>> peers;
    for (std::size_t i = 0; i < c.Lanes.size(); ++i) {
      peers.push_back(std::make_unique<testing::LoopbackConnection>("127.0.0.1", zServer->Port()));
      peers.back()->Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
      std::unique_lock guard(lock);
      ASSERT_TRUE(seen.wait_for(guard, 10s, [&] { return lanes.size() == i + 1; }));
    }
    std::string named;
    for (const void* lane : lanes) named += lane == lanes.front() ? 'A' : 'B';
    EXPECT_EQ(named, c.Lanes) << "fill " << c.Fill;
    zServer.reset();
  }
}

// A listener whose handler forwards each request to the test's listener through aClient and
// answers with what came back, prefixed by whether the completion ran on the handler's thread.
// aOnListener: the exchange is given the request's executor, else it runs on the client's.
std::unique_ptr<HttpServer> ForwardingListener(HttpClient& aClient, std::string aUpstream,
                                               bool aOnListener = true) {
  HttpServerOptions options;
  options.Address = "127.0.0.1";
  options.Threads = 1;
  return Env::Default().GetHttp().Listen(
      options, [&aClient, aUpstream, aOnListener](const HttpRequest& aRequest,
                                                  std::shared_ptr<HttpResponder> aResponder) {
        aClient.GetAsync(
            aUpstream + "/?" + aRequest.Query,
            [aResponder, handler = std::this_thread::get_id()](HttpResponse aResponse) {
              const bool same = std::this_thread::get_id() == handler;
              aResponder->Send(TextAnswer((same ? "same " : "other ") +
                                          (aResponse.Ok ? aResponse.Body : aResponse.Error)));
            },
            aOnListener ? aRequest.Executor : HttpExecutor());
      });
}

// A client may go before a listener that its exchanges ran on: the connections it kept for
// that listener's thread, whose time limits that thread watches, go with it safely.
TEST_F(HttpLoopbackTest, ClientMayGoBeforeTheListenerItsExchangesRanOn) {
  Listen([](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
    aResponder->Send(TextAnswer(aRequest.Query));
  });
  HttpClientOptions options = QuickClient();
  options.ReadTimeout = 300ms;
  auto forwarder = Env::Default().GetHttp().NewClient(options);
  auto front = ForwardingListener(*forwarder, Url(""));
  auto client = Env::Default().GetHttp().NewClient(QuickClient());
  const std::string frontUrl = "http://127.0.0.1:" + std::to_string(front->Port());
  EXPECT_EQ(client->Get(frontUrl + "/?q").Body, "same q");
  // Past the read limit of the kept connection, whose watchdog wakes on the listener's thread.
  std::this_thread::sleep_for(700ms);
  forwarder.reset();
  std::this_thread::sleep_for(200ms);  // the listener's thread runs on meanwhile
  front.reset();
}

TEST_F(HttpLoopbackTest, ExchangesStartedOnAListenerStayOnItsThread) {
  Listen([](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
    aResponder->Send(TextAnswer(aRequest.Query));
  });
  for (const bool onListener : {true, false}) {
    auto forwarder = Env::Default().GetHttp().NewClient(QuickClient());
    auto front = ForwardingListener(*forwarder, Url(""), onListener);
    auto client = Env::Default().GetHttp().NewClient(QuickClient());
    const std::string frontUrl = "http://127.0.0.1:" + std::to_string(front->Port());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(client->Get(frontUrl + "/?q" + std::to_string(i)).Body,
                (onListener ? "same q" : "other q") + std::to_string(i));
    }
    front.reset();
    // The connections kept for the listener went with it; the client works on.
    EXPECT_EQ(forwarder->Get(Url("/?after")).Body, "after") << "on listener " << onListener;
  }
}

TEST_F(HttpLoopbackTest, ListenerStoppingFailsTheExchangesItRuns) {
  ListenParking();
  HttpClientOptions options = QuickClient();
  options.ReadTimeout = 30s;
  auto forwarder = Env::Default().GetHttp().NewClient(options);
  auto front = ForwardingListener(*forwarder, Url(""));
  auto client = Env::Default().GetHttp().NewClient(QuickClient());
  auto answer = GetLater(*client, "http://127.0.0.1:" + std::to_string(front->Port()) + "/?x");
  auto parked = FirstParked();
  front.reset();
  EXPECT_FALSE(answer.get().IsSuccess());
  parked->Send(TextAnswer("too late"));
}

// An executor kept past its listener names nothing: the exchange fails at once, and the
// client goes on serving the others.
TEST_F(HttpLoopbackTest, AnExecutorWhoseListenerHasGoneFailsTheExchange) {
  Listen([](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
    aResponder->Send(TextAnswer(aRequest.Query));
  });
  std::promise<HttpExecutor> kept;
  HttpServerOptions options;
  options.Address = "127.0.0.1";
  auto front = Env::Default().GetHttp().Listen(
      options, [&kept](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
        kept.set_value(aRequest.Executor);
        aResponder->Send(TextAnswer("ok"));
      });
  auto client = Env::Default().GetHttp().NewClient(QuickClient());
  ASSERT_EQ(client->Get("http://127.0.0.1:" + std::to_string(front->Port()) + "/").Body, "ok");
  const HttpExecutor executor = kept.get_future().get();
  front.reset();
  std::promise<HttpResponse> failed;
  client->GetAsync(
      Url("/?x"), [&failed](HttpResponse aResponse) { failed.set_value(std::move(aResponse)); },
      executor);
  const HttpResponse response = failed.get_future().get();
  EXPECT_FALSE(response.Ok);
  EXPECT_EQ(response.Error, "listener stopped");
  EXPECT_EQ(client->Get(Url("/?after")).Body, "after");
}

// A loopback server that answers the requests it gets, on whatever connection, with the next
// of its raw answers, each written in pieces with a pause between them: the client meets
// every way a body may arrive.
class ScriptedServer {
 public:
  struct Answer {
    std::vector<std::string> Pieces;
    bool CloseAfter = false;
  };

  explicit ScriptedServer(std::vector<Answer> aAnswers)
      : zAnswers(std::move(aAnswers)),
        zListener(zIo, {boost::asio::ip::address_v4::loopback(), 0}),
        zPort(zListener.local_endpoint().port()),
        zThread([this] { Serve(); }) {}
  ~ScriptedServer() {
    // A connection of its own wakes the accept that may still wait.
    zStopping = true;
    testing::LoopbackConnection wake("127.0.0.1", zPort);
    zThread.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(zPort) + "/"; }
  int Connections() const { return zConnections.load(); }

 private:
  void Serve() {
    std::size_t next = 0;
    while (next < zAnswers.size()) {
      boost::system::error_code error;
      boost::asio::ip::tcp::socket connection(zIo);
      zListener.accept(connection, error);
      if (error || zStopping) return;
      ++zConnections;
      std::string pending;
      while (next < zAnswers.size()) {
        char bytes[4096];
        while (pending.find("\r\n\r\n") == std::string::npos) {
          const std::size_t got = connection.read_some(boost::asio::buffer(bytes), error);
          if (error) break;
          pending.append(bytes, got);
        }
        const std::size_t end = pending.find("\r\n\r\n");
        if (end == std::string::npos) break;
        pending.erase(0, end + 4);
        const Answer& answer = zAnswers[next++];
        for (const std::string& piece : answer.Pieces) {
          boost::asio::write(connection, boost::asio::buffer(piece), error);
          std::this_thread::sleep_for(20ms);
        }
        if (answer.CloseAfter) break;
      }
    }
  }

  std::vector<Answer> zAnswers;
  boost::asio::io_context zIo;
  boost::asio::ip::tcp::acceptor zListener;
  std::uint16_t zPort;
  std::atomic<int> zConnections{0};
  std::atomic<bool> zStopping{false};
  std::thread zThread;
};

TEST(HttpClientBodyTest, BodiesArriveWholeHoweverTheyAreSent) {
  const std::string big(70000, 'b');
  struct Case {
    const char* Name;
    ScriptedServer::Answer Answer;
    int Status;
    std::string Body;
  };
  const std::vector<Case> cases{
      {"length, in pieces",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhel", "lo wo", "rld"}},
       200,
       "hello world"},
      {"length, larger than a read",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 70000\r\n\r\n" + big.substr(0, 1000),
         big.substr(1000)}},
       200,
       big},
      {"length, header alone first",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", "abc"}},
       200,
       "abc"},
      // An answer laid out as the one before it, or not quite: the client reads the next
      // one's body straight into place when its header is as long as the last one's.
      {"whole, in one piece",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world"}},
       200,
       "hello world"},
      {"alike, in one piece",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nworld hello"}},
       200,
       "world hello"},
      {"header shorter than the last",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}},
       200,
       "hello"},
      {"header longer than the last",
       {{"HTTP/1.1 200 OK\r\nX-More: yes\r\nContent-Length: 5\r\n\r\nworld"}},
       200,
       "world"},
      {"body larger than the last",
       {{"HTTP/1.1 200 OK\r\nX-More: yes\r\nContent-Length: 70000\r\n\r\n" + big}},
       200,
       big},
      {"body smaller than the last",
       {{"HTTP/1.1 200 OK\r\nX-More: yes\r\nContent-Length: 00003\r\n\r\nabc"}},
       200,
       "abc"},
      {"empty after a body",
       {{"HTTP/1.1 200 OK\r\nX-More: yes\r\nContent-Length: 00000\r\n\r\n"}},
       200,
       ""},
      {"header alone, alike",
       {{"HTTP/1.1 200 OK\r\nX-More: yes\r\nContent-Length: 00002\r\n\r\n", "hi"}},
       200,
       "hi"},
      {"chunked",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
         "2\r\nde\r\n0\r\n\r\n"}},
       200,
       "abcde"},
      {"empty", {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}, 200, ""},
      {"no content", {{"HTTP/1.1 204 No Content\r\n\r\n"}}, 204, ""},
      {"until closed",
       {{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the", " end"}, true},
       200,
       "to the end"},
  };
  std::vector<ScriptedServer::Answer> answers;
  for (const Case& c : cases) answers.push_back(c.Answer);
  ScriptedServer server(answers);
  auto client = Env::Default().GetHttp().NewClient(QuickClient());
  for (const Case& c : cases) {
    const HttpResponse response = client->Get(server.Url());
    EXPECT_TRUE(response.Ok) << c.Name << ": " << response.Error;
    EXPECT_EQ(response.Status, c.Status) << c.Name;
    EXPECT_EQ(response.Body, c.Body) << c.Name;
  }
  // Every answer but the last left the connection fit for the next request.
  EXPECT_EQ(server.Connections(), 1);
}

// Bytes beyond an answer's declared length belong to no request: the answer is taken, and
// its connection is not used again.
TEST(HttpClientBodyTest, BytesBeyondTheLengthEndTheConnection) {
  ScriptedServer server({{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"}},
                         {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhoEXTRA"}},
                         {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nha"}}});
  auto client = Env::Default().GetHttp().NewClient(QuickClient());
  for (const char* body : {"hi", "ho", "ha"}) {
    const HttpResponse response = client->Get(server.Url());
    EXPECT_TRUE(response.Ok) << response.Error;
    EXPECT_EQ(response.Body, body);
  }
  EXPECT_EQ(server.Connections(), 2);
}

TEST(HttpClientBodyTest, AStatusBelow100IsNoAnswer) {
  // Found by the HTTP fuzz harness: "020" parsed as status 20 and came back as an answer.
  ScriptedServer server({{{"HTTP/1.1 020 OK\r\nContent-Length: 2\r\n\r\nhi"}, true}});
  auto client = Env::Default().GetHttp().NewClient(QuickClient());
  const HttpResponse response = client->Get(server.Url());
  EXPECT_FALSE(response.Ok);
  EXPECT_NE(response.Error.find("status 20"), std::string::npos) << response.Error;
}

TEST(HttpByteBudgetTest, TakesOnlyWhatFitsAndKeepsThePeak) {
  HttpByteBudget budget(100);
  EXPECT_TRUE(budget.Take(60));
  EXPECT_FALSE(budget.Take(41));
  EXPECT_TRUE(budget.Take(40));
  EXPECT_FALSE(budget.Take(1));
  budget.Give(60);
  EXPECT_EQ(budget.InUse(), 40u);
  EXPECT_TRUE(budget.Take(60));
  budget.Give(100);
  EXPECT_EQ(budget.InUse(), 0u);
  EXPECT_EQ(budget.Peak(), 100u);
}

TEST(HttpClientBodyTest, AnswersBeyondTheSharedBudgetFailAndGiveItBack) {
  // A body of unknown length that outgrows what is left, one whose declared length does not
  // fit, and a small one that does.
  std::vector<std::string> endless{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"};
  for (int i = 0; i < 40; ++i) endless.push_back("4000\r\n" + std::string(0x4000, 'x') + "\r\n");
  ScriptedServer server({{endless, true},
                         {{"HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n"}, true},
                         {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nsmall"}}});
  HttpClientOptions options = QuickClient();
  options.ReadTimeout = 30s;
  options.MaxBodyBytes = 1024 * 1024;
  options.Budget = std::make_shared<HttpByteBudget>(256 * 1024);
  auto client = Env::Default().GetHttp().NewClient(options);
  for (int i = 0; i < 2; ++i) {
    const HttpResponse refused = client->Get(server.Url());
    EXPECT_FALSE(refused.Ok) << i;
    EXPECT_EQ(refused.Error, "answer budget used up") << i;
    EXPECT_EQ(options.Budget->InUse(), 0u) << i;
  }
  const HttpResponse small = client->Get(server.Url());
  ASSERT_TRUE(small.Ok) << small.Error;
  EXPECT_EQ(small.Body, "small");
  EXPECT_EQ(options.Budget->InUse(), 0u);
  EXPECT_LE(options.Budget->Peak(), 256u * 1024);
}

// A peer of the listener at a loopback address of the test's choice; raises when it cannot
// connect.
class PeerConnection : public testing::LoopbackConnection {
 public:
  PeerConnection(const char* aFrom, std::uint16_t aPort) : LoopbackConnection(aFrom, aPort) {
    if (!Connected()) throw std::runtime_error("cannot connect");
  }
  // The answer to one search, on this connection.
  std::string Search() {
    Send("GET /search HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    return ReadAll();
  }
};

TEST_F(HttpLoopbackTest, IdleClientsCannotKeepThePreferredPeerOut) {
  HttpServerOptions options;
  options.MaxConnections = 8;
  options.ReservedConnections = 2;
  options.MaxConnectionsPerAddress = 3;
  options.IsPreferredPeer = [](std::string_view aPeer) { return aPeer == "127.0.0.1"; };
  std::mutex refusedLock;
  std::vector<std::string> refused;
  options.OnRefused = [&](std::string_view aPeer) {
    std::lock_guard lock(refusedLock);
    refused.emplace_back(aPeer);
  };
  Listen([](const HttpRequest&,
            std::shared_ptr<HttpResponder> aResponder) { aResponder->Send(TextAnswer("found")); },
         options);
  const std::uint16_t port = zServer->Port();
  // Connections that send nothing: three from one address, three from another.
  std::vector<std::unique_ptr<PeerConnection>> idle;
  for (const char* from :
       {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.3"}) {
    idle.push_back(std::make_unique<PeerConnection>(from, port));
  }
  // A fourth from the first address is over its share; a new address finds the room left to
  // others taken.
  for (const char* from : {"127.0.0.2", "127.0.0.4"}) {
    PeerConnection turnedAway(from, port);
    EXPECT_NE(turnedAway.Search().find("HTTP/1.1 503 "), std::string::npos) << from;
  }
  {
    // Told before each answer, so by now.
    std::lock_guard lock(refusedLock);
    EXPECT_EQ(refused, (std::vector<std::string>{"127.0.0.2", "127.0.0.4"}));
  }
  // The preferred peer gets in, over and over, by the room kept for it.
  for (int i = 0; i < 5; ++i) {
    PeerConnection preferred("127.0.0.1", port);
    const std::string answer = preferred.Search();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    EXPECT_TRUE(answer.ends_with("found")) << answer;
  }
  // When an idle client goes, its address may connect again.
  idle.front().reset();
  bool admitted = false;
  for (int i = 0; i < 100 && !admitted; ++i) {
    PeerConnection again("127.0.0.2", port);
    admitted = again.Search().starts_with("HTTP/1.1 200 ");
    if (!admitted) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(admitted);
}

TEST_F(HttpLoopbackTest, AHeaderSentAByteAtATimeIsCutOff) {
  HttpServerOptions options;
  options.HeaderTimeout = 1s;
  options.RequestTimeout = 120s;
  ListenParking(options);
  PeerConnection slow("127.0.0.1", zServer->Port());
  slow.Send("GET /search HTTP/1.1\r\nHo");
  // The listener closes the connection long before the request's own limit, without an
  // answer; a minute is room for a loaded machine.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(slow.ReadAll(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  std::lock_guard guard(zParkLock);
  EXPECT_TRUE(zParked.empty());
}

#ifndef _WIN32
// Needs the openssl program and a shell.
TEST(HttpsTest, CertificatesAreVerifiedUnlessTurnedOff) {
  // A throw-away certificate and OpenSSL's own test server, which answers one request per
  // connection with a status page.
  HelperProcess server("bash",
                       {"-c",
                        "command -v openssl >/dev/null || { echo no-openssl; exit; }; "
                        "d=$(mktemp -d); cd \"$d\" && "
                        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                        "-nodes -subj /CN=localhost -keyout k.pem -out c.pem -days 1 "
                        "2>/dev/null && "
                        "exec openssl s_server -accept 127.0.0.1:0 -cert c.pem -key k.pem "
                        "-www -naccept 2 2>&1"});
  std::string line;
  while ((line = server.ReadLine()).rfind("ACCEPT", 0) != 0) {
    if (line == "no-openssl") GTEST_SKIP() << "needs the openssl program";
  }
  const std::string url = "https://127.0.0.1:" + line.substr(line.rfind(':') + 1) + "/";
  // By default the throw-away certificate, which no trust store holds, is refused.
  HttpClientOptions options = QuickClient();
  ASSERT_TRUE(options.VerifyPeer);
  auto checking = Env::Default().GetHttp().NewClient(options);
  const HttpResponse refused = checking->Get(url);
  EXPECT_FALSE(refused.Ok);
  EXPECT_NE(refused.Error.find("TLS"), std::string::npos) << refused.Error;
  options.VerifyPeer = false;
  auto trusting = Env::Default().GetHttp().NewClient(options);
  const HttpResponse answer = trusting->Get(url);
  ASSERT_TRUE(answer.Ok) << answer.Error;
  EXPECT_EQ(answer.Status, 200);
}

// A certificate from a trusted authority proves nothing when it names another host.
TEST(HttpsTest, TheCertificateMustNameTheHost) {
  const struct {
    const char* Names;  // the server certificate's
    const char* Host;   // the client's address names
    bool Trusted;       // the client trusts the test's authority
    bool Verify;
    const char* Failure;  // a part of the error; empty: an answer
  } cases[] = {
      {"DNS:localhost", "localhost", true, true, ""},
      {"IP:127.0.0.1", "127.0.0.1", true, true, ""},
      {"DNS:attacker.example", "localhost", true, true, "hostname mismatch"},
      {"DNS:attacker.example,IP:127.0.0.2", "127.0.0.1", true, true, "IP address mismatch"},
      // A name entry that spells the address is no address entry.
      {"DNS:127.0.0.1", "127.0.0.1", true, true, "IP address mismatch"},
      {"DNS:localhost", "localhost", false, true, "unable to get local issuer certificate"},
      // Checks turned off are off entirely.
      {"DNS:attacker.example", "localhost", false, false, ""},
  };
  for (const auto& c : cases) {
    testing::TlsTestServer server(c.Names, testing::TlsTestServer::Mode::kStatusPage);
    if (!server.Missing().empty()) GTEST_SKIP() << server.Missing();
    HttpClientOptions options = QuickClient();
    options.VerifyPeer = c.Verify;
    if (c.Trusted) options.TrustFile = server.AuthorityFile();
    auto client = Env::Default().GetHttp().NewClient(options);
    const HttpResponse answer =
        client->Get("https://" + std::string(c.Host) + ":" + std::to_string(server.Port()) + "/");
    const std::string label = std::string(c.Names) + " for " + c.Host;
    if (*c.Failure == '\0') {
      EXPECT_TRUE(answer.Ok) << label << ": " << answer.Error;
      EXPECT_EQ(answer.Status, 200) << label;
    } else {
      EXPECT_FALSE(answer.Ok) << label;
      EXPECT_NE(answer.Error.find(std::string("TLS handshake with ") + c.Host + " failed: "),
                std::string::npos)
          << label << ": " << answer.Error;
      EXPECT_NE(answer.Error.find(c.Failure), std::string::npos) << label << ": " << answer.Error;
    }
  }
}

// The refusal comes within the handshake: a server with the wrong name never reads the
// request, whose address carries the API key. The same server with the right name does.
TEST(HttpsTest, AServerWithTheWrongNameNeverReceivesTheRequest) {
  for (const bool rightName : {false, true}) {
    testing::TlsTestServer server(rightName ? "DNS:localhost" : "DNS:attacker.example",
                                  testing::TlsTestServer::Mode::kEcho);
    if (!server.Missing().empty()) GTEST_SKIP() << server.Missing();
    HttpClientOptions options = QuickClient();
    options.TrustFile = server.AuthorityFile();
    auto client = Env::Default().GetHttp().NewClient(options);
    const HttpResponse answer = client->Get("https://localhost:" + std::to_string(server.Port()) +
                                            "/login/api/search?apikey=secret-key&keywords=x");
    // The echoing server never answers: the right name ends in a time-out.
    EXPECT_FALSE(answer.Ok);
    EXPECT_EQ(answer.Error.find("hostname mismatch") != std::string::npos, !rightName)
        << answer.Error;
    client.reset();
    EXPECT_EQ(server.Output().find("apikey=secret-key") != std::string::npos, rightName)
        << (rightName ? "right" : "wrong") << " name";
  }
}

#endif

TEST(HttpListenTest, BusyPortRaises) {
  auto first = Env::Default().GetHttp().Listen({.Address = "127.0.0.1"}, [](auto&&, auto&&) {});
  HttpServerOptions options;
  options.Address = "127.0.0.1";
  options.Port = first->Port();
  EXPECT_THROW(Env::Default().GetHttp().Listen(options, [](auto&&, auto&&) {}), EOV8Error);
}

// --- text helpers -----------------------------------------------------------------------

TEST(HttpTextTest, BodiesAreDecodedByTheirCharset) {
  struct Case {
    std::string ContentType;
    std::string Bytes;
    std::string Utf8;
  };
  const std::vector<Case> cases = {
      {"", "caf\xE9", "caf\xC3\xA9"},
      {"application/json", "caf\xE9", "caf\xC3\xA9"},
      {"text/plain; charset=ISO-8859-1", "\xC9t\xE9", "\xC3\x89t\xC3\xA9"},
      {"text/plain;charset=\"utf-8\"", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"text/plain; charset=UTF-8",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"text/plain; charset=utf-8", "\xC3", "\xEF\xBF\xBD"},
      {"text/plain; charset=utf-8", "\xED\xA0\x80", "\xEF\xBF\xBD"},
      {"text/plain; charset=windows-1252", "\x80 \x93x\x94",
       "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"},
      {"text/plain; charset=us-ascii", "caf\xE9", "caf?"},
      {"text/plain; charset=klingon", "caf\xE9", "caf\xC3\xA9"},
      {"text/plain; charset=UTF-16LE", std::string("a\0\xE9\0\x3D\xD8\0\xDE", 8),
       "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"text/plain; charset=utf-16be", std::string("\xD8\0\0b\0", 5),
       "\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    HttpResponse response;
    response.ContentType = c.ContentType;
    response.Body = c.Bytes;
    EXPECT_EQ(response.Text(), c.Utf8) << "type " << c.ContentType << " bytes " << c.Bytes;
  }
  HttpResponse json;
  json.Body = "caf\xC3\xA9";
  EXPECT_EQ(json.Text("UTF-8"), "caf\xC3\xA9");
}

TEST(HttpTextTest, UrlsAreSplitIntoTheirParts) {
  struct Case {
    std::string Url;
    bool Valid;
    bool Tls;
    std::string Host;
    std::uint16_t Port;
    std::string Target;
  };
  const std::vector<Case> cases = {
      {"http://api.zantelo.com", true, false, "api.zantelo.com", 80, "/"},
      {"http://127.0.0.1:8080/login/api/search?apikey=k", true, false, "127.0.0.1", 8080,
       "/login/api/search?apikey=k"},
      {"HTTPS://host/x#frag", true, true, "host", 443, "/x"},
      {"http://[::1]:81?q=1", true, false, "::1", 81, "/?q=1"},
      {"http://user@host:82/", true, false, "host", 82, "/"},
      {"ftp://host/", false, false, "", 0, ""},
      {"http://host:0/", false, false, "", 0, ""},
      {"http://host:99999/", false, false, "", 0, ""},
      {"http:///path", false, false, "", 0, ""},
      {"no scheme", false, false, "", 0, ""},
      {"http://host/a\r\nX-Injected: 1", false, false, "", 0, ""},
      {"http://ho\nst/", false, false, "", 0, ""},
  };
  for (const Case& c : cases) {
    HttpUrl url;
    ASSERT_EQ(ParseHttpUrl(c.Url, url), c.Valid) << c.Url;
    if (!c.Valid) continue;
    EXPECT_EQ(url.Tls, c.Tls) << c.Url;
    EXPECT_EQ(url.Host, c.Host) << c.Url;
    EXPECT_EQ(url.Port, c.Port) << c.Url;
    EXPECT_EQ(url.Target, c.Target) << c.Url;
  }
}

}  // namespace
}  // namespace ov8::platform
