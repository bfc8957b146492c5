/*
 * Tests TWebLinksAPI, which sends a search term and an API key over HTTP and turns the JSON answer
 * into TWeblinkResult records. The WebLinksStandinTest fixture starts a helper process for each
 * test, reads back the port it listens on and points a client at it. Before a search, a test
 * drives the helper through its /control endpoint to choose the status, body, content type, size
 * or behaviour of the answers that follow. SearchBothWays runs Search and SearchAsync on one term
 * and requires the two to agree. The other tests use an in-process listener, a fake HTTP layer or
 * a TLS test server, or they call the static readers directly on prepared responses and compare
 * them with a whole-document reader.
 */
#include "Utility/ocWebLinksAPI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <future>
#include <mutex>
#include <thread>

#include "Utility/ocLog.h"
#include "platform/Env.h"
#include "platform/Http.h"
#include "platform/Text.h"
#include "platform/testing/FakeFileSystem.h"
#include "platform/testing/FakeHttp.h"
#include "platform/testing/HelperProcess.h"
#include "platform/testing/TestEnv.h"
#include "tests/fuzz/WebLinksDomReader.h"
#ifndef _WIN32
#include "tests/support/TlsTestServer.h"
#endif

namespace ov8 {
namespace {

using namespace std::chrono_literals;
using platform::Env;
using platform::HttpAnswer;
using platform::HttpRequest;
using platform::HttpResponder;
using platform::PercentEncode;

// The helper process is started with this key, so a search that carries any other key is refused,
// which WrongKeyGivesAnEmptyList relies on.
constexpr const char* kKey = "test-key";

// The short read timeout bounds the hang=1 and truncate=1 cases to about a second each. The 256
// KiB body cap is well below the 1 MiB default, so records=2000&size=500, some 1 MB, is refused
// here.
platform::HttpClientOptions QuickOptions() {
  platform::HttpClientOptions options;
  options.ConnectTimeout = 2s;
  options.ReadTimeout = 1s;
  options.MaxBodyBytes = 256 * 1024;
  options.Threads = 2;
  return options;
}

// This is the record that every RecordJson body decodes to, so expected values differ only in
// title and id.
TWeblinkResult Record(std::string aTitle, std::int32_t aId) {
  return {"Science", "Earth science", std::move(aTitle), "Eruptions and lava", "L", aId};
}

// The title and id are spliced in as raw JSON text, so a test can put numbers, escapes, objects or
// bad bytes in those two places while the other members stay as Record expects.
std::string RecordJson(const std::string& aTitleJson, const std::string& aIdJson) {
  return R"({"subject":"Science","category":"Earth science","title":)" + aTitleJson +
         R"(,"description":"Eruptions and lava","link":"L","id":)" + aIdJson + "}";
}

std::string Answer(const std::string& aElements) { return R"({"results":[)" + aElements + "]}"; }

// The real stand-in, started for each test, with a client pointed at it.
class WebLinksStandinTest : public ::testing::Test {
 protected:
  // Port 0 lets the helper pick a free port, which ReadListeningPort reads back. zControl is a
  // client of its own, so control requests do not share the client under test.
  void SetUp() override {
    zStandin = std::make_unique<platform::HelperProcess>(
        OV8_WEBLINKS_STANDIN,
        std::vector<std::string>{"--port", "0", "--data", OV8_WEBLINKS_DATA, "--key", kKey});
    zBase = "http://127.0.0.1:" + std::to_string(zStandin->ReadListeningPort());
    zControl = Env::Default().GetHttp().NewClient(QuickOptions());
    zApi.SetAPIurl(zBase);
    zApi.SetAPIkey(kKey);
  }

  // Every control query carries reset=1 ahead of the case's own settings. The helper confirms with
  // the literal body ok. ASSERT_EQ here returns only from this helper, not from the calling test.
  void Control(const std::string& aQuery) {
    const auto response = zControl->Get(zBase + "/control?reset=1&" + aQuery);
    ASSERT_EQ(response.Body, "ok") << aQuery << ": " << response.Error;
  }

  void Serve(const std::string& aBody,
             const std::string& aType = "application/json; charset=utf-8") {
    // Both the body and the content type travel inside a query string, so characters such as
    // braces, quotes, semicolons and blanks must be percent-encoded.
    Control("body=" + PercentEncode(aBody) + "&type=" + PercentEncode(aType));
  }

  // Searches both ways and checks that they agree.
  std::vector<TWeblinkResult> SearchBothWays(const std::string& aTerm) {
    // The list is seeded with a leftover record, so a Search that appended instead of replacing
    // would differ from the asynchronous result, which starts from nothing.
    std::vector<TWeblinkResult> results{Record("left over", 1)};
    zApi.Search(aTerm, results);
    std::promise<std::vector<TWeblinkResult>> async;
    // get() blocks until the callback has moved its vector into the promise, so the comparison
    // waits for the asynchronous search to finish.
    zApi.SearchAsync(aTerm, [&async](std::vector<TWeblinkResult> aResults) {
      async.set_value(std::move(aResults));
    });
    EXPECT_EQ(async.get_future().get(), results) << "term " << aTerm;
    return results;
  }

  std::unique_ptr<platform::HelperProcess> zStandin;
  std::string zBase;
  std::unique_ptr<platform::HttpClient> zControl;
  // The member is built with QuickOptions before SetUp runs; its address and key are only set in
  // SetUp, once the helper's port is known.
  TWebLinksAPI zApi{platform::Env::Default().GetHttp(), QuickOptions()};
};

TEST_F(WebLinksStandinTest, FindsTheMatchingRecordsOfTheDataSet) {
  // In the helper's data set, only one record matches both words.
  const auto results = SearchBothWays("volcanoes kids");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].subject, "Science");
  EXPECT_EQ(results[0].category, "Earth science");
  EXPECT_EQ(results[0].title, "Volcanoes for Kids");
  EXPECT_EQ(results[0].link, "https://kids.example.org/science/volcanoes");
  EXPECT_EQ(results[0].id, 1001);
}

TEST_F(WebLinksStandinTest, NonAsciiTermsAndAnswersArriveAsThemselves) {
  // The term is sent as UTF-8, and each of the four matching titles must come back holding the
  // same bytes, with no re-encoding either way.
  const auto results = SearchBothWays("albrecht d\xC3\xBCrer");
  ASSERT_EQ(results.size(), 4u);
  for (const auto& record : results) {
    EXPECT_NE(record.title.find("D\xC3\xBCrer"), std::string::npos) << record.title;
  }
}

TEST_F(WebLinksStandinTest, DefaultCapTakesHundredsOfRecordsAndNoMore) {
  // A usual answer of 10 records is about 3 KB; the cap is 1 MiB, and the answers in flight
  // share a budget of their own.
  TWebLinksAPI api{platform::Env::Default().GetHttp()};
  // This client is built without options, so the default cap applies instead of the 256 KiB of
  // QuickOptions.
  api.SetAPIurl(zBase);
  api.SetAPIkey(kKey);
  std::vector<TWeblinkResult> results;
  // 200 records of about 3000 bytes make roughly 600 KB, which fits under 1 MiB.
  Control("records=200&size=3000");
  api.Search("x", results);
  EXPECT_EQ(results.size(), 200u);
  // 400 records of about 3000 bytes make roughly 1.2 MB, which exceeds the cap. The list, still
  // holding 200 records from the search before, must come back empty.
  Control("records=400&size=3000");
  api.Search("x", results);
  EXPECT_TRUE(results.empty());
}

TEST_F(WebLinksStandinTest, EveryFailureGivesAnEmptyList) {
  // 1100 levels of arrays go beyond the 1024 levels that AnswersAreCheckedWholeAndReadAsBefore
  // shows a reader accepting.
  const std::string nested = std::string(1100, '[') + std::string(1100, ']');
  struct Case {
    std::string Control;  // how the stand-in answers
    std::string Why;
  };
  // Each case is one way the answer can fail. Because SearchBothWays seeds a leftover record, an
  // empty result shows that the list was cleared, not merely left unfilled.
  const std::vector<Case> cases = {
      {"status=404", "HTTP error status"},
      {"status=500", "server error status"},
      {"status=302", "a redirect is not followed"},
      {"status=204", "no content"},
      {"close=1", "connection closed without an answer"},
      {"hang=1", "accepted and never answered"},
      {"truncate=1", "answer that never ends"},
      {"records=2000&size=500", "answer larger than the cap"},
      {"body=", "empty body"},
      {"body=" + PercentEncode(" \r\n\t "), "white space only"},
      {"body=not%20json", "not JSON"},
      {"body=" + PercentEncode(R"({"results":[)"), "JSON cut short"},
      {"body=" + PercentEncode(R"([{"results":[)" + RecordJson("\"t\"", "1") + "]}]"),
       "top level is an array"},
      {"body=42", "top level is a number"},
      {"body=" + PercentEncode("\"results\""), "top level is a string"},
      {"body=" + PercentEncode("{}"), "no results member"},
      {"body=" + PercentEncode(R"({"Results":[)" + RecordJson("\"t\"", "1") + "]}"),
       "member name differs in case"},
      {"body=" + PercentEncode(R"({"results":{"a":1}})"), "results is an object"},
      {"body=" + PercentEncode(R"({"results":"x"})"), "results is a string"},
      {"body=" + PercentEncode(R"({"results":[]})"), "results is empty"},
      {"body=" + PercentEncode(nested), "deeply nested JSON"},
      {"body=" + PercentEncode(R"({"results":)" + nested + "}"), "deeply nested results"},
  };
  for (const Case& c : cases) {
    Control(c.Control);
    EXPECT_TRUE(SearchBothWays("volcanoes").empty()) << c.Why;
  }
}

TEST_F(WebLinksStandinTest, WrongKeyGivesAnEmptyList) {
  // The helper was started with kKey, so this key is refused for every search in this test.
  zApi.SetAPIkey("not-the-key");
  EXPECT_TRUE(SearchBothWays("volcanoes").empty());
}

// The list stays empty on a failure, but the failure can be told from "nothing found".
TEST_F(WebLinksStandinTest, FailureIsNamedAndNothingFoundIsNoFailure) {
  // The expected reasons are matched as substrings, because parts such as the transport detail
  // after "not reached: " vary from run to run.
  const struct {
    std::string Control;
    std::string Key;
    std::string Why;  // a part of the reason; empty: no failure
  } cases[] = {
      {"", "not-the-key", "the API refused the API key (HTTP 401"},
      {"status=500", kKey, "the API answered HTTP 500"},
      {"hang=1", kKey, "the API was not reached: "},
      {"body=not%20json", kKey, "not readable"},
      {"body=" + PercentEncode(" \r\n\t "), kKey, "the API's answer is "},
      {"body=" + PercentEncode(R"({"results":[]})"), kKey, ""},
  };
  for (const auto& c : cases) {
    // With no setting of its own, a case still sends delay=0, so the query names a setting after
    // reset=1.
    Control(c.Control.empty() ? "delay=0" : c.Control);
    zApi.SetAPIkey(c.Key);
    std::vector<TWeblinkResult> results;
    // The reason starts as "left over", so the nothing-found case proves that Search writes an
    // empty reason instead of leaving the old one.
    std::string why = "left over";
    zApi.Search("volcanoes", results, &why);
    EXPECT_TRUE(results.empty()) << c.Control;
    if (c.Why.empty()) {
      EXPECT_EQ("", why) << c.Control;
    } else {
      EXPECT_NE(std::string::npos, why.find(c.Why)) << c.Control << ": " << why;
    }
  }
}

TEST_F(WebLinksStandinTest, ElementsAreReadOneByOne) {
  struct Case {
    std::string Elements;
    std::vector<TWeblinkResult> Expected;
  };
  const std::string good = RecordJson("\"Volcano World\"", "1234");
  // A quoted id follows the text rule of WebLinksIdFromText. Fractions, booleans and numbers
  // outside the int32 range give 0. A scalar title is kept as its JSON text, while an object or
  // array title becomes empty. The byte 0xFF becomes U+FFFD. An element that is not an object, or
  // a record lacking a required member (category in the third and last cases), is skipped while
  // the others are kept.
  const std::vector<Case> cases = {
      {good, {Record("Volcano World", 1234)}},
      {"1,\"x\",null,[]," + good + ",true", {Record("Volcano World", 1234)}},
      {R"({"subject":"S","title":"T","description":"D","link":"L","id":1},)" + good,
       {Record("Volcano World", 1234)}},
      {good + "," + RecordJson("\"Second\"", "7"),
       {Record("Volcano World", 1234), Record("Second", 7)}},
      {RecordJson("\"t\"", "\"42\""), {Record("t", 42)}},
      {RecordJson("\"t\"", "42"), {Record("t", 42)}},
      {RecordJson("\"t\"", "12.5"), {Record("t", 0)}},
      {RecordJson("\"t\"", "\"abc\""), {Record("t", 0)}},
      {RecordJson("\"t\"", "\"\""), {Record("t", 0)}},
      {RecordJson("\"t\"", "\"  -7\""), {Record("t", -7)}},
      {RecordJson("\"t\"", "\"$1F\""), {Record("t", 31)}},
      {RecordJson("\"t\"", "\"0x10\""), {Record("t", 16)}},
      {RecordJson("\"t\"", "2147483647"), {Record("t", INT_MAX)}},
      {RecordJson("\"t\"", "2147483648"), {Record("t", 0)}},
      {RecordJson("\"t\"", "-2147483648"), {Record("t", INT_MIN)}},
      {RecordJson("\"t\"", "-2147483649"), {Record("t", 0)}},
      {RecordJson("\"t\"", "18446744073709551615"), {Record("t", 0)}},
      {RecordJson("\"t\"", "true"), {Record("t", 0)}},
      {RecordJson("null", "1"), {Record("null", 1)}},
      {RecordJson("true", "1"), {Record("true", 1)}},
      {RecordJson("12.5", "1"), {Record("12.5", 1)}},
      {RecordJson("-3", "1"), {Record("-3", 1)}},
      {RecordJson("{\"a\":1}", "1"), {Record("", 1)}},
      {RecordJson("[1]", "1"), {Record("", 1)}},
      {RecordJson(R"("caf\u00e9 \ud83d\ude00")", "1"), {Record("caf\xC3\xA9 \xF0\x9F\x98\x80", 1)}},
      {RecordJson("\"D\xC3\xBCrer\"", "1"), {Record("D\xC3\xBCrer", 1)}},
      {RecordJson("\"bad \xFF byte\"", "1"), {Record("bad \xEF\xBF\xBD byte", 1)}},
      // The first of a key met twice counts; keys are matched whole and with their case.
      {R"({"Title":"X","titlf":"Y","title":"T","idx":9,"id":3,"title":"U","id":4,)"
       R"("subject":"Science","category":"Earth science","description":"Eruptions and lava",)"
       R"("link":"L","links":"M","link":"N"})",
       {Record("T", 3)}},
      {R"({"subject":"Science","categorx":"Earth science","title":"T","description":"D",)"
       R"("link":"L","id":1})",
       {}},
  };
  for (const Case& c : cases) {
    // Each case replaces the whole served body, so records from the previous case cannot carry
    // over.
    Serve(Answer(c.Elements));
    EXPECT_EQ(SearchBothWays("volcanoes"), c.Expected) << c.Elements;
  }
}

TEST_F(WebLinksStandinTest, BodyIsDecodedByItsDeclaredCharset) {
  struct Case {
    std::string Type;
    std::string Title;  // as sent
    std::string Expected;
  };
  // Under ISO-8859-1 the single byte FC becomes the UTF-8 pair C3 BC. In the
  // one-character-per-byte cases, C3 and BC are each re-encoded as characters of their own, giving
  // C3 83 C2 BC.
  const std::vector<Case> cases = {
      {"application/json; charset=ISO-8859-1", "D\xFCrer", "D\xC3\xBCrer"},
      {"application/json; charset=utf-8", "D\xC3\xBCrer", "D\xC3\xBCrer"},
      {"application/json", "D\xC3\xBCrer", "D\xC3\xBCrer"},
      // JSON types in any case, with blanks, and the "+json" ones are UTF-8 too.
      {" Application/JSON ;x=1", "D\xC3\xBCrer", "D\xC3\xBCrer"},
      {"application/vnd.links+JSON", "D\xC3\xBCrer", "D\xC3\xBCrer"},
      // Other types without a charset are read one character per byte.
      {"text/plain", "D\xC3\xBCrer", "D\xC3\x83\xC2\xBCrer"},
      {"application/json-like", "D\xC3\xBCrer", "D\xC3\x83\xC2\xBCrer"},
      {"json", "D\xC3\xBCrer", "D\xC3\x83\xC2\xBCrer"},
  };
  for (const Case& c : cases) {
    // The leading and trailing blanks and CRLFs are legal JSON white space and must not make the
    // answer unreadable.
    Serve("  \r\n" + Answer(RecordJson("\"" + c.Title + "\"", "1")) + "\r\n  ", c.Type);
    EXPECT_EQ(SearchBothWays("volcanoes"), std::vector{Record(c.Expected, 1)}) << c.Type;
  }
}

// One thread flips the key between right and wrong every millisecond while six threads search.
// Each answer must be either nothing or the single matching record, and more than one record
// counts as odd.
TEST_F(WebLinksStandinTest, SearchesFromManyThreadsWhileTheKeyChanges) {
  std::atomic<bool> stop{false};
  std::thread keys([&] {
    for (int i = 0; !stop; ++i) {
      // Odd values of i set the right key, and even values set the wrong one.
      zApi.SetAPIkey(i % 2 ? kKey : "wrong");
      std::this_thread::sleep_for(1ms);
    }
  });
  std::atomic<int> odd{0};
  std::atomic<int> pending{0};
  std::vector<std::thread> searchers;
  for (int t = 0; t < 6; ++t) {
    searchers.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        std::vector<TWeblinkResult> results;
        zApi.Search("volcanoes kids", results);
        if (results.size() > 1) ++odd;
        // pending is raised before SearchAsync is called, so a callback that runs at once cannot
        // make it reach zero before all searches are counted.
        ++pending;
        // The callback captures odd and pending by reference, so the test must not leave this
        // function while any callback is still due.
        zApi.SearchAsync("volcanoes kids", [&](std::vector<TWeblinkResult> aResults) {
          if (aResults.size() > 1) ++odd;
          --pending;
        });
      }
    });
  }
  // The searcher threads are joined first, and the test then waits for every asynchronous callback
  // before stopping the key thread, since the callbacks touch these locals.
  for (auto& t : searchers) t.join();
  while (pending > 0) std::this_thread::sleep_for(1ms);
  stop = true;
  keys.join();
  EXPECT_EQ(odd, 0);
}

TEST(WebLinksAPITest, EmptyKeySendsNothingAndEmptiesTheList) {
  std::atomic<int> requests{0};
  auto server = Env::Default().GetHttp().Listen(
      {.Address = "127.0.0.1"}, [&](const HttpRequest&, std::shared_ptr<HttpResponder> aResponder) {
        ++requests;
        aResponder->Send(HttpAnswer{});
      });
  TWebLinksAPI api(platform::Env::Default().GetHttp(), QuickOptions());
  api.SetAPIurl("http://127.0.0.1:" + std::to_string(server->Port()));
  // A new client has no key, so this test never sets one.
  EXPECT_EQ(api.APIkey(), "");
  std::vector<TWeblinkResult> results{Record("earlier", 1), Record("earlier", 2)};
  api.Search("volcanoes", results);
  // With no key, Search sends nothing and still clears the list.
  EXPECT_TRUE(results.empty());
  // A capacity of 0 shows that the vector's storage was released, not only its elements removed.
  EXPECT_EQ(results.capacity(), 0u);
  bool called = false;
  api.SearchAsync("volcanoes",
                  [&called](std::vector<TWeblinkResult> aResults) { called = aResults.empty(); });
  // called is checked right after SearchAsync returns, so with no key the callback runs before
  // SearchAsync returns.
  EXPECT_TRUE(called);
  // The listener counted no request from either call.
  EXPECT_EQ(requests, 0);
}

TEST(WebLinksAPITest, KeyAndTermReachTheApiAsTheirOwnCharacters) {
  std::mutex lock;
  HttpRequest seen;
  auto server = Env::Default().GetHttp().Listen(
      {.Address = "127.0.0.1"},
      [&](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
        // The listener runs on another thread, so seen is written and read under the same mutex.
        std::lock_guard guard(lock);
        seen = aRequest;
        aResponder->Send(HttpAnswer{});
      });
  TWebLinksAPI api(platform::Env::Default().GetHttp(), QuickOptions());
  // The trailing slash on the address must not double the slash before login, as the Path check
  // below shows.
  api.SetAPIurl("http://127.0.0.1:" + std::to_string(server->Port()) + "/");
  const std::vector<std::string> terms = {"rock & roll", "a#b",   "100%", "caf\xC3\xA9",
                                          "a+b=c",       "x?y/z", ""};
  for (const std::string& term : terms) {
    api.SetAPIkey("k&y #1");
    std::vector<TWeblinkResult> results;
    api.Search(term, results);
    std::lock_guard guard(lock);
    EXPECT_EQ(seen.Path, "/login/api/search") << term;
    // The key "k&y #1" arrives as k%26y%20%231: each reserved character is percent-encoded and a
    // blank becomes %20, not a plus sign.
    const std::string prefix = "apikey=k%26y%20%231&keywords=";
    ASSERT_EQ(seen.Query.substr(0, prefix.size()), prefix) << term;
    // Decoding the rest of the query must give back each term exactly, including the empty term.
    EXPECT_EQ(platform::PercentDecode(seen.Query.substr(prefix.size()), false), term);
  }
}

TEST(WebLinksAPITest, UnreachableHostsGiveAnEmptyList) {
  std::string closedPort;
  {
    // The listener is destroyed at the end of this block, so the port it held has nothing
    // listening by the time of the search.
    auto server = Env::Default().GetHttp().Listen({.Address = "127.0.0.1"}, [](auto&&, auto&&) {});
    closedPort = std::to_string(server->Port());
  }
  TWebLinksAPI api(platform::Env::Default().GetHttp(), QuickOptions());
  api.SetAPIkey(kKey);
  for (const std::string& url :
       {"http://127.0.0.1:" + closedPort, std::string("http://no-such-host.invalid"),
        std::string("not an address")}) {
    api.SetAPIurl(url);
    // Each search starts with a leftover record, so an empty result shows that the list was
    // cleared.
    std::vector<TWeblinkResult> results{Record("earlier", 1)};
    api.Search("volcanoes", results);
    EXPECT_TRUE(results.empty()) << url;
  }
}

#ifndef _WIN32
// A certificate refused at the handshake ends the search before the key is sent, and its
// reason reaches the caller and the log, which would otherwise show only empty lists.
TEST(WebLinksAPITest, ARefusedCertificateIsReportedWithItsReason) {
  testing::TlsTestServer server("DNS:attacker.example", testing::TlsTestServer::Mode::kEcho);
  if (!server.Missing().empty()) GTEST_SKIP() << server.Missing();
  // The log file lives on a fake file system installed through TestEnv, so nothing is written to
  // disk.
  platform::FakeFileSystem files;
  files.AddDirectory("/log");
  platform::TestEnv env;
  env.Use(&files);
  std::vector<std::string> logged;
  AppLog().SetFileName("/log/weblinks.log");
  AppLog().Open();
  // Every alert line goes into logged, so the test can count the lines that carry the failure
  // reason.
  AppLog().SetAlertEvent([&logged](int32_t, const std::string& aLine) { logged.push_back(aLine); });
  platform::HttpClientOptions options = QuickOptions();
  // The client trusts the server's own authority, so the name mismatch is the only reason the
  // certificate can be refused.
  options.TrustFile = server.AuthorityFile();
  TWebLinksAPI api(platform::Env::Default().GetHttp(), options);
  api.SetAPIurl("https://localhost:" + std::to_string(server.Port()));
  api.SetAPIkey(kKey);
  std::vector<TWeblinkResult> results{Record("earlier", 1)};
  std::string why;
  api.Search("volcanoes", results, &why);
  // The alert callback is cleared before the log is closed and before logged goes out of scope.
  AppLog().SetAlertEvent(nullptr);
  AppLog().Close();
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(why,
            "the API was not reached: TLS handshake with localhost failed: certificate refused: "
            "hostname mismatch");
  // Exactly one matching ERROR line is required, so the failure is logged once, not once per
  // layer.
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [&why](const std::string& aLine) {
                            return aLine.find("ERROR  : WebLinks search: " + why) !=
                                   std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(logged);
  // The server records what it received; the key's absence shows that no request was sent after
  // the failed handshake.
  EXPECT_EQ(server.Output().find(kKey), std::string::npos);
}
#endif

TEST(WebLinksAPITest, DefaultAddressIsTheZanteloHost) {
  TWebLinksAPI api(platform::Env::Default().GetHttp(), QuickOptions());
  EXPECT_EQ(api.APIurl(), "http://api.zantelo.com");
  // xxSearchURL is static and builds the full query, encoding the blank in the keywords as %20.
  EXPECT_EQ(TWebLinksAPI::xxSearchURL(api.APIurl(), "K", "a b"),
            "http://api.zantelo.com/login/api/search?apikey=K&keywords=a%20b");
}

TEST(WebLinksAPITest, SearchGoesThroughTheProcessHttpLayer) {
  platform::FakeHttp fake;
  platform::TestEnv env;
  // The fake is installed before the client is built, so the client's requests go to the fake.
  env.Use(&fake);
  platform::HttpResponse answer;
  answer.Ok = true;
  answer.Status = 200;
  answer.ContentType = "application/json";
  answer.Body = Answer(RecordJson("\"Volcano World\"", "1234"));
  // Only the volcano URL has an answer set, so the lava search must give an empty list.
  fake.SetResponse("http://api.zantelo.com/login/api/search?apikey=K&keywords=volcano", answer);
  {
    TWebLinksAPI api{platform::Env::Default().GetHttp()};
    api.SetAPIkey("K");
    std::vector<TWeblinkResult> results;
    api.Search("volcano", results);
    EXPECT_EQ(results, std::vector{Record("Volcano World", 1234)});
    api.Search("lava", results);
    EXPECT_TRUE(results.empty());
  }
  // Both searches reached the fake; the count is taken after the client has been destroyed.
  EXPECT_EQ(fake.Requests().size(), 2u);
}

// The reader checks the whole answer as it reads it: it refuses what a whole-document parse
// refuses and gives the records that reader gives, byte for byte. Each case is also read by
// that whole-document reader (tests/fuzz/WebLinksDomReader.h) and both must agree.
TEST(WebLinksAPITest, AnswersAreCheckedWholeAndReadAsBefore) {
  struct Case {
    std::string Body;
    int Records;  // -1: refused as unreadable
  };
  const std::string good = RecordJson("\"Volcano World\"", "1234");
  const auto nested = [](int aDepth) {
    return std::string(aDepth, '[') + std::string(aDepth, ']');
  };
  const auto answer = [&](const std::string& aElements) { return Answer(aElements); };
  // A whole record with this id, and more members after it.
  const auto item = [](const std::string& aId, const std::string& aMore = "") {
    return R"({"subject":"S","category":"C","title":"T","description":"D","link":"L","id":)" + aId +
           aMore + "}";
  };
  // The cases are nested inside an object and an array. nested(1022) inside the results array
  // makes 1 + 1 + 1022 = 1024 levels, which is accepted, while 1023 makes 1025, which is refused.
  // A value under a top-level key allows 1023 levels, and a title inside a record allows 1021.
  // Numbers outside -2^63 to 2^64-1 and exponents that overflow, such as 1e400, refuse the answer,
  // but 1e-400 does not. A byte-order mark or any text after the closing brace also refuses it.
  const std::vector<Case> cases = {
      {answer(good), 1},
      {answer(""), 0},
      {R"({"results":{}})", -1},
      {R"({"result":[]})", -1},
      {"[" + answer(good) + "]", -1},
      {R"("results")", -1},
      // Only the first "results" counts, but every other one is checked.
      {R"({"results":[)" + good + R"(],"results":7})", 1},
      {R"({"results":7,"results":[)" + good + "]}", -1},
      {R"({"results":[)" + good + R"(],"results":[01]})", -1},
      {R"({"resul\u0074s":[)" + good + "]}", 1},
      // Malformed values anywhere refuse the answer, used or not.
      {R"({"x":01,"results":[)" + good + "]}", -1},
      {R"({"x":1.,"results":[]})", -1},
      {R"({"x":-,"results":[]})", -1},
      {R"({"x":1e,"results":[]})", -1},
      {R"({"x":1e400,"results":[]})", -1},
      {R"({"x":1e-400,"results":[]})", 0},
      {R"({"x":-0,"results":[]})", 0},
      {R"({"x":123456789012345678901,"results":[]})", -1},
      {R"({"x":18446744073709551615,"results":[]})", 0},
      {R"({"x":18446744073709551616,"results":[]})", -1},
      {R"({"x":-9223372036854775809,"results":[]})", -1},
      {R"({"x":1x,"results":[]})", -1},
      {R"({"x":tru,"results":[]})", -1},
      {R"({"x":truex,"results":[]})", -1},
      {R"({"x":nul,"results":[]})", -1},
      {R"({"x":nullx,"results":[]})", -1},
      {R"({"x":falsey,"results":[]})", -1},
      {R"({"x":"a\q","results":[]})", -1},
      {R"({"x":"\ud800","results":[]})", -1},
      {R"({"x":"\u12","results":[]})", -1},
      {R"({"x\q":1,"results":[]})", -1},
      {"{\"x\":\"a\tb\",\"results\":[]}", -1},
      {"{\"x\":\"a\x01\",\"results\":[]}", -1},
      {R"({"x":[1,],"results":[]})", -1},
      {R"({"x":[,1],"results":[]})", -1},
      {R"({"x":{"a":1,},"results":[]})", -1},
      {R"({"x":{"a" 1},"results":[]})", -1},
      {R"({"x":{1:1},"results":[]})", -1},
      {R"({"x":[1 2],"results":[]})", -1},
      {R"({"x":[1}],"results":[]})", -1},
      // A string followed by a colon where a value belongs.
      {R"({"results":[1,"x":2]})", -1},
      {R"({"x":["a":"b"],"results":[]})", -1},
      {R"({"x":"a":"b","results":[]})", -1},
      {answer(R"({"subject":"S","category":"C","title":"T":"U","description":"D","id":1})"), -1},
      {"\xEF\xBB\xBF" + answer(good), -1},
      {R"({"results":[],})", -1},
      {R"({"results":[]}})", -1},
      {R"({"results":[]} x)", -1},
      {R"({"results":[]}{})", -1},
      {R"({"results":[],"a":{})", -1},
      {R"({"results":[)" + good + ",]}", -1},
      {R"({"results":[)" + good + "}", -1},
      {R"({"results":[)", -1},
      {"{\"results\":[" + good + ",\"\xFF\"]}", 1},
      // Nesting as deep as the whole-document parser takes, and one level deeper.
      {R"({"results":[)" + nested(1022) + "]}", 0},
      {R"({"results":[)" + nested(1023) + "]}", -1},
      {R"({"x":)" + nested(1023) + R"(,"results":[]})", 0},
      {R"({"x":)" + nested(1024) + R"(,"results":[]})", -1},
      {R"({"results":[)" + RecordJson(nested(1021), "1") + "]}", 1},
      {R"({"results":[)" + RecordJson(nested(1022), "1") + "]}", -1},
      {R"({"results":[{"z":)" + nested(1021) + "}," + good + "]}", 1},
      {R"({"results":[{"z":)" + nested(1022) + "}," + good + "]}", -1},
      // Records: keys with escapes, values of every kind, broken values in unused keys.
      {answer(R"({"subject":"S","c\u0061tegory":"C","title":"T","description":"D","link":"L",)"
              R"("id":1})"),
       1},
      {answer(item("1", R"(,"z":[1,{"a":[]},"\"",-0.0e5])")), 1},
      {answer(item("1", R"(,"z":01)")), -1},
      {answer(item("1", R"(,"id":01)")), -1},
      {answer(item("1", R"(,"title":"\x")")), -1},
      {answer(R"({"subject":"S","category":"C","title":"T","description":"D","id":1,"z":"\x"})"),
       -1},
      {answer(R"({"subject":"S","category":"C","title":"T","description":"D","id":1})"), 0},
      {answer(R"({"subject":"S\"\\\/\b\f\n\r\t\u0000","category":"C","title":1e400,)"
              R"("description":"D","link":"L","id":1})"),
       -1},
      {answer(R"({"subject":"S\"\\\/\b\f\n\r\t\u0000","category":"C","title":-0,)"
              R"("description":-0.0,"link":1e-400,"id":-0})"),
       1},
      {answer(item("9223372036854775807")), 1},
      {answer(item("-9223372036854775808")), 1},
      {answer(item("9223372036854775808")), 1},
      // Fractions of more than 19 digits, and exponents of more than 19.
      {answer(R"({"subject":"S","category":"C","title":18446744.73709551614,)"
              R"("description":3.14159265358979323846264338,"link":"L","id":1})"),
       1},
      {answer(R"({"subject":"S","category":"C","title":-0.0e-99999999999999999999999,)"
              R"("description":0.000000000000000000000e999,)"
              R"("link":1.00000000000000000000000000001e-5,)"
              R"("id":-0.0e-99999999999999999999999995})"),
       1},
      {answer(item("1.5e3")), 1},
      {answer(item("[1]")), 1},
      {answer(item("[1,]")), -1},
      {answer(item("nul")), -1},
      {answer(item("null")), 1},
      {answer(item("{}") + R"( ,3, "x" , null)"), 1},
  };
  // The second pass reserves 128 spare bytes in Body before filling it, so each case is read both
  // with and without capacity beyond its text.
  for (const bool inPlace : {false, true}) {
    for (const Case& c : cases) {
      platform::HttpResponse response;
      response.Ok = true;
      response.Status = 200;
      response.ContentType = "application/json";
      if (inPlace) response.Body.reserve(c.Body.size() + 128);
      response.Body += c.Body;
      TWebLinksAPI::TSearchFailure why;
      TWebLinksAPI::TSearchFailure oldWhy;
      // Both readers see the same response. They must agree on the failure kind and on every
      // record, with the whole-document reader from tests/fuzz/WebLinksDomReader.h as the
      // reference.
      const auto records = TWebLinksAPI::xxReadAnswer(response, &why);
      const auto expected = testing::ReadAnswerWithDom(response, &oldWhy);
      const std::string shown = c.Body.substr(0, 200);
      EXPECT_EQ(why.Kind, oldWhy.Kind) << shown;
      EXPECT_EQ(records, expected) << shown;
      if (c.Records < 0) {
        EXPECT_EQ(why.Kind, "unreadable") << shown;
      } else {
        EXPECT_EQ(why.Kind, "") << shown;
        EXPECT_EQ(records.size(), static_cast<std::size_t>(c.Records)) << shown;
      }
    }
  }
}

// The records handed over are views into the reader's buffers: an answer read meanwhile on
// the same thread, by the receiver itself, must not change them.
TEST(WebLinksAPITest, RecordsStayWhileTheReceiverReadsAnotherAnswer) {
  const auto response = [](const std::string& aTitle) {
    platform::HttpResponse answer;
    answer.Ok = true;
    answer.Status = 200;
    answer.ContentType = "application/json";
    answer.Body = Answer(RecordJson(aTitle, "1"));
    return answer;
  };
  // The two answers differ in their escaped titles, so any overwrite of the outer views by the
  // inner read would show up as a wrong title.
  const platform::HttpResponse outer = response(R"("caf\u00e9 outer")");
  const platform::HttpResponse inner = response(R"("na\u00efve inner")");
  std::vector<TWeblinkResult> innerRecords;
  std::vector<TWeblinkResult> outerRecords;
  // The views are passed to the callback and are read only inside it. The inner xxReadAnswer runs
  // on the same thread before the views are copied, so changed outer records would show that the
  // buffers were shared. nullptr means no failure reason is wanted.
  TWebLinksAPI::xxReadAnswerViews(outer, nullptr, [&](std::span<const TWeblinkView> aViews) {
    innerRecords = TWebLinksAPI::xxReadAnswer(inner);
    for (const TWeblinkView& view : aViews) {
      outerRecords.push_back({std::string(view.subject), std::string(view.category),
                              std::string(view.title), std::string(view.description),
                              std::string(view.link), view.id});
    }
  });
  EXPECT_EQ(outerRecords, std::vector{Record("caf\xC3\xA9 outer", 1)});
  EXPECT_EQ(innerRecords, std::vector{Record("na\xC3\xAFve inner", 1)});
}

TEST(WebLinksAPITest, IdTextRule) {
  // Blanks before the number and one sign are allowed, followed by decimal digits or hexadecimal
  // digits after $ or 0x. Trailing text, missing digits, fractions, exponents, doubled signs and a
  // sign after $ all give 0. 0x80000000 is 2147483648, one past INT_MAX, so it gives 0 as well,
  // while -$10 gives -16.
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"42", 42},    {" \t 42", 42}, {"+42", 42}, {"-42", -42},       {"$ff", 255},
      {"0XfF", 255}, {"-$10", -16},  {"42 ", 0},  {"4 2", 0},         {"", 0},
      {"-", 0},      {"$", 0},       {"0x", 0},   {"12.5", 0},        {"1e3", 0},
      {"--1", 0},    {"+-1", 0},     {"$-1", 0},  {"99999999999", 0}, {"0x80000000", 0},
  };
  for (const auto& [text, id] : cases)
    EXPECT_EQ(WebLinksIdFromText(text), id) << "\"" << text << "\"";
}

}  // namespace
}  // namespace ov8
