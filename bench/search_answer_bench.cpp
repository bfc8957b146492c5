// The work of one search answer without the network: reading the WebLinks answer (10 records
// of about 3 KB, as the stand-in's benchmark mode sends) and writing the result document.
//
//   search_answer_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>

#include "Utility/ocWebLinksAPI.h"
#include "engine/ovSearch.h"

namespace {

ov8::platform::HttpResponse StandinAnswer(int aRecords, int aSize) {
  std::string body = R"({"status":"ok","results":[)";
  for (int i = 1; i <= aRecords; ++i) {
    if (i > 1) body += ',';
    body += R"({"subject":"Benchmark","category":"Load","title":"Record )" + std::to_string(i) +
            R"(","description":")" + std::string(static_cast<std::size_t>(aSize - 120), 'x') +
            R"(","link":"http://example.org/)" + std::to_string(i) + R"(","id":)" +
            std::to_string(i) + "}";
  }
  body += "]}";
  ov8::platform::HttpResponse response;
  response.Ok = true;
  response.Status = 200;
  response.ContentType = "application/json";
  response.Body = std::move(body);
  return response;
}

void ReadAnswer(benchmark::State& aState) {
  const auto response = StandinAnswer(10, 3000);
  for (auto _ : aState) {
    benchmark::DoNotOptimize(ov8::TWebLinksAPI::xxReadAnswer(response));
  }
  aState.SetBytesProcessed(aState.iterations() * static_cast<std::int64_t>(response.Body.size()));
}
BENCHMARK(ReadAnswer);

void WriteDocument(benchmark::State& aState) {
  const auto records = ov8::TWebLinksAPI::xxReadAnswer(StandinAnswer(10, 3000));
  const std::vector<ov8::TWeblinkView> views(records.begin(), records.end());
  // As a request has it: the writer is made once per settings snapshot.
  const ov8::TAnswerWriter writer{ov8::SearchSettings{}};
  std::size_t bytes = 0;
  for (auto _ : aState) {
    // Destroyed, the body's room goes back to the thread as the listener's answers do.
    const ov8::platform::HttpBody body = writer.Body(views, 4005991800);
    bytes += body.size();
    benchmark::DoNotOptimize(body.data());
  }
  aState.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(WriteDocument);

}  // namespace

BENCHMARK_MAIN();
