// One customer as a request for it reaches the store: the calls a customer object makes to
// open its table in its default order (Last Name) and stand on the first record, then to
// locate a SID by its index and read ten fields. The SIDs are spread over the whole table.
// And a page: the first 100 customers by Last Name, ten fields each. On 2,000, 20,000 and
// 100,000 customers the times should stay level.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

#include "dataaccess/rda2/demo_seed.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "seeded_folders.h"

namespace {

using namespace tarvex;
using bench::SeededFolders;

constexpr int32_t kFields[] = {245, 236, 212, 213, 237, 214, 217, 218, 210, 243};

void BM_OpenSeekReadCustomer(benchmark::State& state) {
  const int customers = static_cast<int>(state.range(0));
  const auto& folder = SeededFolders::Shared().For(customers);
  auto db = rda2::CreateSqliteRdaServer();
  db->Login(folder.string(), 1, rda2::kDefaultDbUser, rda2::kDefaultDbPassword);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(1, customers);
  int64_t found = 0;
  for (auto _ : state) {
    const std::string sid = std::to_string(10000000 + pick(random));
    auto table = db->OpenTable(2);
    table->Open();
    table->SetIndex(1);
    table->First();
    benchmark::DoNotOptimize(table->Eof());
    benchmark::DoNotOptimize(table->Document()->Field(245)->Value());
    table->SetIndex(2);
    if (table->Seek(sid, 0)) ++found;
    auto doc = table->Document();
    for (int32_t field : kFields) benchmark::DoNotOptimize(doc->Field(field)->Value());
    table->Close();
  }
  if (found != state.iterations()) state.SkipWithError("a seek missed");
  state.SetItemsProcessed(state.iterations());
}

void BM_OpenReadPage(benchmark::State& state) {
  const auto& folder = SeededFolders::Shared().For(static_cast<int>(state.range(0)));
  auto db = rda2::CreateSqliteRdaServer();
  db->Login(folder.string(), 1, rda2::kDefaultDbUser, rda2::kDefaultDbPassword);
  int64_t records = 0;
  for (auto _ : state) {
    auto table = db->OpenTable(2);
    table->Open();
    table->SetIndex(1);
    auto doc = table->Document();
    for (int n = 0; n < 100 && !table->Eof(); ++n, table->Next(), ++records)
      for (int32_t field : kFields) benchmark::DoNotOptimize(doc->Field(field)->Value());
    table->Close();
  }
  if (records != 100 * state.iterations()) state.SkipWithError("a page fell short");
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_OpenReadPage)->Arg(2000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSeekReadCustomer)->Arg(2000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
