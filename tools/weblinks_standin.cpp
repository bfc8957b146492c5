// A local stand-in for the WebLinks search API, for tests and benchmarks.
//
//   weblinks_standin [--address A] [--port N] [--data FILE] [--key KEY] [--threads N]
//                    [--max-connections N] [--keep-running]
//
// Serves GET /login/api/search?apikey=KEY&keywords=WORDS from a JSON data set (an array of
// records, or an object with a "results" array). Every keyword must occur, ignoring case,
// in a record's subject, title or description. A wrong key gets 401.
//
// GET /control?... changes how later searches are answered, until /control?reset=1:
//   delay=MS        answer after MS milliseconds
//   status=N        answer with status N (a 3xx carries a Location header)
//   close=1         close the connection without an answer
//   hang=1          never answer
//   body=TEXT       answer with TEXT as the body (type=CONTENT-TYPE sets its type)
//   truncate=1      promise more body than is sent, then keep the connection open
//   records=N       answer with N generated records ...
//   size=B          ... of about B bytes each
// It prints "listening on ADDRESS:PORT" once it listens (--port 0 picks a free port) and
// ends when its standard input closes, unless --keep-running is given.
#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Env.h"
#include "platform/Http.h"
#include "platform/Text.h"
#include "tools/StandinServe.h"

namespace {

using ov8::platform::HttpAnswer;
using ov8::platform::HttpRequest;
using ov8::platform::HttpResponder;
using Clock = std::chrono::steady_clock;

// ASCII letters and the accented letters of Latin-1 (two UTF-8 bytes) to lower case.
std::string Lower(std::string_view aText) {
  // Copies the text and lowers it in place, one byte at a time, so the result always has the same
  // length as the input.
  std::string out(aText);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < out.size()) {
      const auto d = static_cast<unsigned char>(out[i + 1]);
      if (d >= 0x80 && d <= 0x9E && d != 0x97) out[i + 1] = static_cast<char>(d + 0x20);
      // Steps over the second byte even when it was left alone, so it is never read as the start
      // of a character.
      ++i;
    }
  }
  return out;
}

struct Record {
  std::string Json;      // the record as sent
  // Fields are joined with newlines, and keywords are split on whitespace, so a keyword never
  // matches across two fields.
  std::string Haystack;  // subject, title and description, lower case
};

// Settings made through /control; a default Mode answers searches normally.
struct Mode {
  int DelayMs = 0;
  // Zero means no forced status.
  int Status = 0;
  bool Close = false;
  bool Hang = false;
  bool Truncate = false;
  std::optional<std::string> Body;
  std::string Type = "application/json; charset=utf-8";
  // Negative means search the loaded records; zero or more means send that many generated records.
  int Records = -1;
  int Size = 200;
};

// Runs jobs at their time on one thread, so a delayed answer holds no server thread.
class Delayer {
 public:
  // zThread is declared last, so the thread starts only after the lock, condition, job map and
  // stop flag exist.
  Delayer() : zThread([this] { Run(); }) {}
  // Jobs not yet due when the Delayer is destroyed are dropped, never run.
  ~Delayer() {
    {
      std::lock_guard lock(zLock);
      zStop = true;
    }
    zWake.notify_all();
    zThread.join();
  }
  void At(Clock::time_point aWhen, std::function<void()> aJob) {
    {
      std::lock_guard lock(zLock);
      // A multimap keeps jobs ordered by time; jobs due at the same moment run in the order they
      // were added.
      zJobs.emplace(aWhen, std::move(aJob));
    }
    zWake.notify_all();
  }

 private:
  void Run() {
    std::unique_lock lock(zLock);
    while (!zStop) {
      if (zJobs.empty()) {
        zWake.wait(lock);
        continue;
      }
      auto first = zJobs.begin();
      // Waits until the earliest job is due, but any new job or stop wakes it to look again, since
      // a new job may be due sooner.
      if (first->first > Clock::now()) {
        zWake.wait_until(lock, first->first);
        continue;
      }
      auto job = std::move(first->second);
      zJobs.erase(first);
      // The lock is released while the job runs, so At can add jobs meanwhile without waiting on a
      // slow job.
      lock.unlock();
      job();
      lock.lock();
    }
  }
  std::mutex zLock;
  std::condition_variable zWake;
  std::multimap<Clock::time_point, std::function<void()>> zJobs;
  bool zStop = false;
  std::thread zThread;
};

std::map<std::string, std::string> QueryValues(const std::string& aQuery) {
  std::map<std::string, std::string> values;
  for (auto& [name, value] : ov8::platform::ParseQuery(aQuery)) values.emplace(name, value);
  return values;
}

class Standin {
 public:
  Standin(std::vector<Record> aRecords, std::string aKey)
      : zRecords(std::move(aRecords)), zKey(std::move(aKey)) {}

  // Requests other than the control and search paths get 404.
  void Handle(const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
    const auto query = QueryValues(aRequest.Query);
    if (aRequest.Path == "/control") {
      Control(query);
      HttpAnswer ok;
      ok.ContentType = "text/plain";
      ok.Body = "ok";
      aResponder->Send(std::move(ok));
      return;
    }
    if (aRequest.Path != "/login/api/search") {
      aResponder->Send(Answer(404, R"({"error":"not found"})"));
      return;
    }
    Mode mode;
    {
      std::lock_guard lock(zLock);
      // Takes a copy under the lock, so a concurrent /control cannot change the settings halfway
      // through this request.
      mode = zMode;
    }
    if (mode.Hang) {
      std::lock_guard lock(zLock);
      // Keeping the responder holds the request open without answering; only a reset releases
      // these responders.
      zHanging.push_back(std::move(aResponder));
      return;
    }
    // The search is done now; with a delay only the sending waits, on the Delayer's thread rather
    // than a server thread.
    auto answer = std::make_shared<HttpAnswer>(Search(query, mode));
    if (mode.DelayMs > 0) {
      zDelayer.At(Clock::now() + std::chrono::milliseconds(mode.DelayMs),
                  [mode, aResponder, answer] { Finish(mode, *aResponder, std::move(*answer)); });
    } else {
      Finish(mode, *aResponder, std::move(*answer));
    }
  }

 private:
  static HttpAnswer Answer(int aStatus, std::string aBody) {
    HttpAnswer answer;
    answer.Status = aStatus;
    answer.ContentType = "application/json; charset=utf-8";
    answer.Body = std::move(aBody);
    return answer;
  }

  // Static and working on copies, so a delayed job does not touch the Standin object.
  static void Finish(const Mode& aMode, HttpResponder& aResponder, HttpAnswer aAnswer) {
    if (aMode.Close) {
      aResponder.Abort();
      return;
    }
    if (aMode.Truncate) {
      // Claims 1000 bytes more than the body holds; close=1 is checked first and wins over
      // truncate=1.
      aAnswer.Headers.emplace_back("Content-Length", std::to_string(aAnswer.Body.size() + 1000));
    }
    aResponder.Send(std::move(aAnswer));
  }

  void Control(const std::map<std::string, std::string>& aQuery) {
    std::lock_guard lock(zLock);
    // A value that is not a number reads as 0 through atoi, so close=yes turns closing off.
    auto number = [&aQuery](const char* aName, int aDefault) {
      auto it = aQuery.find(aName);
      return it == aQuery.end() ? aDefault : std::atoi(it->second.c_str());
    };
    // The reset happens before the other values, so /control?reset=1&delay=500 leaves a fresh mode
    // with only the 500 ms delay.
    if (aQuery.count("reset")) {
      zMode = Mode{};
      zHanging.clear();
    }
    zMode.DelayMs = number("delay", zMode.DelayMs);
    zMode.Status = number("status", zMode.Status);
    zMode.Close = number("close", zMode.Close) != 0;
    zMode.Hang = number("hang", zMode.Hang) != 0;
    zMode.Truncate = number("truncate", zMode.Truncate) != 0;
    zMode.Records = number("records", zMode.Records);
    zMode.Size = number("size", zMode.Size);
    // body and type persist until a reset; there is no other way to clear a forced body.
    if (auto it = aQuery.find("body"); it != aQuery.end()) zMode.Body = it->second;
    if (auto it = aQuery.find("type"); it != aQuery.end()) zMode.Type = it->second;
  }

  // Checks in order: forced status, forced body, key, generated records, keyword search; the first
  // two answer without checking the key.
  HttpAnswer Search(const std::map<std::string, std::string>& aQuery, const Mode& aMode) {
    if (aMode.Status != 0) {
      HttpAnswer answer = Answer(aMode.Status, R"({"error":"as told"})");
      if (aMode.Status >= 300 && aMode.Status < 400) {
        answer.Headers.emplace_back("Location", "/login/api/search?moved=1");
      }
      return answer;
    }
    if (aMode.Body) {
      HttpAnswer answer = Answer(200, *aMode.Body);
      answer.ContentType = aMode.Type;
      return answer;
    }
    auto key = aQuery.find("apikey");
    if (key == aQuery.end() || key->second != zKey) {
      return Answer(401, R"({"error":"invalid api key"})");
    }
    std::string body = R"({"status":"ok","results":[)";
    bool first = true;
    auto add = [&](const std::string& aJson) {
      if (!first) body += ',';
      first = false;
      body += aJson;
    };
    // With records=0 the answer is an empty results list.
    if (aMode.Records >= 0) {
      for (int i = 1; i <= aMode.Records; ++i) {
        // The filler is size minus 120 characters, for example 80 x's for size=200; a size of 120
        // or less gives an empty description.
        const std::string filler(static_cast<std::size_t>(std::max(0, aMode.Size - 120)), 'x');
        add(R"({"subject":"Benchmark","category":"Load","title":"Record )" + std::to_string(i) +
            R"(","description":")" + filler + R"(","link":"http://example.org/)" +
            std::to_string(i) + R"(","id":)" + std::to_string(i) + "}");
      }
    } else {
      std::vector<std::string> words;
      std::istringstream split(Lower(aQuery.count("keywords") ? aQuery.at("keywords") : ""));
      for (std::string word; split >> word;) words.push_back(word);
      // No keywords means no matches rather than every record.
      if (!words.empty()) {
        for (const Record& record : zRecords) {
          // Plain substring match, so "art" also finds "party".
          const bool all = std::all_of(words.begin(), words.end(), [&record](const std::string& w) {
            return record.Haystack.find(w) != std::string::npos;
          });
          if (all) add(record.Json);
        }
      }
    }
    body += "]}";
    return Answer(200, std::move(body));
  }

  const std::vector<Record> zRecords;
  const std::string zKey;
  std::mutex zLock;
  Mode zMode;
  std::vector<std::shared_ptr<HttpResponder>> zHanging;
  Delayer zDelayer;
};

// A missing key or a non-string value gives an empty string.
std::string Text(simdjson::dom::object& aObject, const char* aKey) {
  std::string_view text;
  if (aObject.at_key(aKey).get_string().get(text) == simdjson::SUCCESS) return std::string(text);
  return {};
}

std::vector<Record> LoadRecords(const std::string& aPath) {
  std::vector<Record> records;
  // With no --data file there are no records, and every keyword search answers with an empty list.
  if (aPath.empty()) return records;
  simdjson::dom::parser parser;
  simdjson::padded_string json;
  if (simdjson::padded_string::load(aPath).get(json) != simdjson::SUCCESS) {
    throw std::runtime_error("cannot read " + aPath);
  }
  simdjson::dom::element root;
  if (parser.parse(json).get(root) != simdjson::SUCCESS) {
    throw std::runtime_error(aPath + " is not JSON");
  }
  simdjson::dom::array list;
  // Accepts either a bare array or an object whose "results" member is an array.
  if (root.get_array().get(list) != simdjson::SUCCESS &&
      root["results"].get_array().get(list) != simdjson::SUCCESS) {
    throw std::runtime_error(aPath + " holds no list of records");
  }
  for (simdjson::dom::element item : list) {
    simdjson::dom::object object;
    // Items that are not objects are skipped silently.
    if (item.get_object().get(object) != simdjson::SUCCESS) continue;
    Record record;
    record.Json = simdjson::minify(item);
    record.Haystack = Lower(Text(object, "subject") + "\n" + Text(object, "title") + "\n" +
                            Text(object, "description"));
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  ov8::platform::HttpServerOptions options;
  // Listens on the loopback address unless --address says otherwise.
  options.Address = "127.0.0.1";
  options.ServerName = "weblinks_standin";
  std::string data;
  std::string key = "standin-key";
  bool keepRunning = false;
  const bool read = ov8::tools::ReadOptions(
      argc, argv, keepRunning,
      [&](const std::string& aName, const std::function<std::string()>& aValue) {
        if (aName == "--address") {
          options.Address = aValue();
        } else if (aName == "--port") {
          options.Port = static_cast<std::uint16_t>(std::stoi(aValue()));
        } else if (aName == "--data") {
          data = aValue();
        } else if (aName == "--key") {
          key = aValue();
        } else if (aName == "--threads") {
          options.Threads = std::stoi(aValue());
        } else if (aName == "--max-connections") {
          // Benchmarks hold thousands of searches at once.
          options.MaxConnections = static_cast<std::size_t>(std::stoul(aValue()));
          // Each open connection takes a descriptor, so the process limit is raised to hold many
          // at once.
          ov8::platform::Env::Default().GetProcessResources().RaiseDescriptorLimit();
        } else {
          return false;
        }
        return true;
      });
  // Option problems end with status 2; failures loading the data or listening end with status 1.
  if (!read) return 2;
  try {
    Standin standin(LoadRecords(data), key);
    // The server is declared after standin and so destroyed before it, which keeps the handler's
    // reference to standin valid while the server can still call it.
    auto server = ov8::platform::Env::Default().GetHttp().Listen(
        options,
        [&standin](const HttpRequest& aRequest, std::shared_ptr<HttpResponder> aResponder) {
          standin.Handle(aRequest, std::move(aResponder));
        });
    ov8::tools::ServeUntilInputCloses(*server, options.Address, keepRunning);
  } catch (const std::exception& e) {
    std::cerr << "weblinks_standin: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
