// Walks seeded customers through the Last Name index, reading three fields of each record,
// as a data-access object does for a list request. Reports records per second; the 10,000
// and 100,000 runs together show whether the cost grows linearly. BM_SqliteWalk is the
// yardstick: SQLite's own interface stepping the same columns in the same order, as its
// command line does.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "dataaccess/rda2/demo_seed.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "seeded_folders.h"

namespace {

using namespace tarvex;
using bench::SeededFolders;
using common::Variant;

void BM_WalkCustomersByLastName(benchmark::State& state) {
  const int customers = static_cast<int>(state.range(0));
  const auto& folder = SeededFolders::Shared().For(customers);
  auto db = rda2::CreateSqliteRdaServer();
  db->Login(folder.string(), 1, rda2::kDefaultDbUser, rda2::kDefaultDbPassword);
  auto table = db->OpenTable(2);
  table->SetIndex(1);
  auto doc = table->Document();
  int64_t records = 0;
  for (auto _ : state) {
    table->Open();
    for (; !table->Eof(); table->Next()) {
      benchmark::DoNotOptimize(doc->Field(245)->Value());
      benchmark::DoNotOptimize(doc->Field(213)->Value());
      benchmark::DoNotOptimize(doc->Field(212)->Value());
      ++records;
    }
    table->Close();
  }
  if (records != static_cast<int64_t>(customers) * state.iterations())
    state.SkipWithError("walk lost records");
  state.SetItemsProcessed(records);
  state.SetComplexityN(customers);
}

void BM_SqliteWalk(benchmark::State& state) {
  const int customers = static_cast<int>(state.range(0));
  const auto& folder = SeededFolders::Shared().For(customers);
  sqlite3* db = nullptr;
  sqlite3_open_v2((folder / rda2::kRdaDatabaseFileName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_exec(db, "PRAGMA mmap_size=268435456", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT f245, f213, f212 FROM t2 ORDER BY f213 COLLATE NOCASE, rid", -1, &stmt,
                     nullptr);
  int64_t records = 0;
  for (auto _ : state) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < 3; ++i) benchmark::DoNotOptimize(sqlite3_column_text(stmt, i));
      ++records;
    }
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetItemsProcessed(records);
}

BENCHMARK(BM_WalkCustomersByLastName)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_SqliteWalk)->Arg(100000)->Unit(benchmark::kMillisecond);

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One walk of the store over the three fields. As the page's reader and a device's GETVALUE
// read them: each field found once for the walk, each text given as a view of the row
// (IRdaField::ValueOrText), which is what SQLite's sqlite3_column_text gives. Otherwise as
// the walk was first written: each field looked up by its id for every value, and each value
// given as a variant of its own.
[[gnu::noinline]] int64_t WalkStore(rda2::IRdaTable& table, rda2::IRdaDocument& doc, bool asThePageReads) {
  constexpr int32_t kFields[] = {245, 213, 212};
  int64_t walked = 0;
  table.Open();
  rda2::IRdaField* fields[3] = {doc.Field(kFields[0]), doc.Field(kFields[1]), doc.Field(kFields[2])};
  for (; !table.Eof(); table.Next()) {
    for (int i = 0; i < 3; ++i) {
      if (asThePageReads) {
        Variant value;
        std::string_view text;
        benchmark::DoNotOptimize(fields[i]->ValueOrText(value, text));
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(value);
      } else {
        benchmark::DoNotOptimize(doc.Field(kFields[i])->Value());
      }
    }
    ++walked;
  }
  table.Close();
  return walked;
}

// Pairs of one walk of the store and one of SQLite's interface over the same
// 100,000 customers, alternated so that a change in the machine's load falls on
// both; each pair's ratio is SQLite's CPU time over the store's
// (TARVEX_BENCH_PAIRS pairs, 9 unless set). The store reads as the page does, then,
// in as many pairs again, as the walk was first written.
void RunPairs() {
  constexpr int kCustomers = 100000;
  const auto& folder = SeededFolders::Shared().For(kCustomers);
  auto db = rda2::CreateSqliteRdaServer();
  db->Login(folder.string(), 1, rda2::kDefaultDbUser, rda2::kDefaultDbPassword);
  auto table = db->OpenTable(2);
  table->SetIndex(1);
  auto doc = table->Document();
  sqlite3* lite = nullptr;
  sqlite3_open_v2((folder / rda2::kRdaDatabaseFileName).c_str(), &lite, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_exec(lite, "PRAGMA mmap_size=268435456", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(lite, "SELECT f245, f213, f212 FROM t2 ORDER BY f213 COLLATE NOCASE, rid", -1, &stmt,
                     nullptr);
  const char* env = std::getenv("TARVEX_BENCH_PAIRS");
  const int pairs = env ? std::max(1, std::atoi(env)) : 9;
  for (bool asThePageReads : {true, false}) {
    std::vector<double> ratios;
    for (int i = 0; i < pairs; ++i) {
      double t0 = ThreadSeconds();
      const int64_t walked = WalkStore(*table, *doc, asThePageReads);
      const double store = ThreadSeconds() - t0;
      t0 = ThreadSeconds();
      int64_t stepped = 0;
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < 3; ++c) benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
        ++stepped;
      }
      sqlite3_reset(stmt);
      const double sqlite = ThreadSeconds() - t0;
      if (walked != kCustomers || stepped != kCustomers || store <= 0) {
        std::printf("store/SQLite pairs: a walk lost records\n");
        break;
      }
      ratios.push_back(sqlite / store);
    }
    if (ratios.empty()) continue;
    std::sort(ratios.begin(), ratios.end());
    std::printf("store walk (%s) against SQLite's interface, CPU time, %zu alternated pairs: median %.2f (%.2f-%.2f) (target 0.90)\n",
                asThePageReads ? "fields found once, texts as views" : "each field looked up, values as variants",
                ratios.size(), ratios[ratios.size() / 2],
                ratios.front(), ratios.back());
  }
  sqlite3_finalize(stmt);
  sqlite3_close(lite);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RunPairs();
  return 0;
}
