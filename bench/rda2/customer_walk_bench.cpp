// Walks seeded customers through the Last Name index, reading three fields of each record,
// as a data-access object does for a list request. Reports records per second; the 10,000
// and 100,000 runs together show whether the cost grows linearly.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>

#include "common/date_time.h"
#include "dataaccess/rda2/demo_seed.h"
#include "dataaccess/rda2/sqlite_rda_server.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvex;

// One seeded folder per customer count, made on first use and removed at exit.
class SeededFolders {
 public:
  ~SeededFolders() {
    std::error_code ec;
    for (auto& [count, path] : folders_) fs::remove_all(path, ec);
  }
  const fs::path& For(int customers) {
    auto it = folders_.find(customers);
    if (it != folders_.end()) return it->second;
    std::string pattern = (fs::temp_directory_path() / "tarvex-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    rda2::SeedOptions options;
    options.customers = customers;
    options.today = common::EncodeDate(2024, 3, 15);
    options.passwordIterations = 1000;
    options.overwrite = true;
    rda2::SeedDemoData(pattern, options);
    return folders_.emplace(customers, pattern).first->second;
  }

 private:
  std::map<int, fs::path> folders_;
};

SeededFolders& Folders() {
  static SeededFolders folders;
  return folders;
}

void BM_WalkCustomersByLastName(benchmark::State& state) {
  const int customers = static_cast<int>(state.range(0));
  const fs::path& folder = Folders().For(customers);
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

BENCHMARK(BM_WalkCustomersByLastName)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
