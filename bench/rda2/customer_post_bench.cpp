// New customers posted by several connections at once, each on its own thread, as sessions
// of the REST listener post them: posts per second, and whether any failed. Every post is a
// transaction of its own, made durable before it returns.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "dataaccess/rda2/demo_seed.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "seeded_folders.h"

namespace {

using namespace tarvex;
using bench::SeededFolders;

std::atomic<int64_t> gFailures{0};

void BM_PostCustomer(benchmark::State& state) {
  const auto& folder = SeededFolders::Shared().Fresh(static_cast<int>(state.range(0)));
  if (state.thread_index() == 0) gFailures = 0;
  auto db = rda2::CreateSqliteRdaServer();
  db->Login(folder.string(), 1, rda2::kDefaultDbUser, rda2::kDefaultDbPassword);
  auto table = db->OpenTable(2);
  auto doc = table->Document();
  for (auto _ : state) {
    try {
      table->Insert();
      doc->WriteField(212, common::Variant("Bench"));
      doc->WriteField(213, common::Variant("Poster " + std::to_string(state.thread_index())));
      table->Post();
      benchmark::DoNotOptimize(doc->Field(245)->Value());
    } catch (const std::exception&) {
      ++gFailures;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) state.counters["failed"] = static_cast<double>(gFailures.load());
}

BENCHMARK(BM_PostCustomer)->Arg(20000)->Threads(1)->Threads(16)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
