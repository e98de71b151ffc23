// New customers posted by 16 sessions at once, against 16 plain SQLite writers making the
// same commits (one new customer record with a new SID each) with the same durability
// settings (write-ahead log, synced at every commit) on a copy of the same store. The two
// are alternated, a window each, pair after pair; the ratio of their rates is reported as
// the median with its spread:
//   - BM_RestPosts: POST /v1/rest/customer to the real program, one session per connection;
//   - BM_StorePosts: the same posts through the store's own connections, without the
//     server, which shows what of the distance is the store's.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/variant.h"
#include "rest_sessions.h"

namespace {

using namespace tarvex;
using bench::TSession;
namespace fs = std::filesystem;

constexpr int kWriters = 16;
constexpr std::chrono::milliseconds kWindow{3000};

// A store seeded as the server's is, for the plain writers (or the store's own connections),
// removed at the end.
class TPlainCopy {
 public:
  TPlainCopy() {
    std::string pattern = (fs::temp_directory_path() / "tarvex-plain-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FFolder = pattern;
    rda2::SeedOptions options;
    options.passwordIterations = 1000;
    options.overwrite = true;
    rda2::SeedDemoData(FFolder, options);
  }
  ~TPlainCopy() {
    std::error_code ec;
    fs::remove_all(FFolder, ec);
  }
  fs::path File() const { return FFolder / rda2::kRdaDatabaseFileName; }
  const fs::path& Folder() const { return FFolder; }

 private:
  fs::path FFolder;
};

// A plain SQLite writer: its own connection, the store's durability settings, one commit
// per new customer.
class TPlainWriter {
 public:
  explicit TPlainWriter(const fs::path& AFile) {
    if (sqlite3_open_v2(AFile.c_str(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open the copy");
    sqlite3_busy_timeout(FDb, 5000);
    sqlite3_exec(FDb, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(FDb,
                       "INSERT INTO t2(f245, f212, f213) VALUES((SELECT IFNULL(MAX(f245), 0) + 1 FROM t2), ?, ?)",
                       -1, &FInsert, nullptr);
  }
  ~TPlainWriter() {
    sqlite3_finalize(FInsert);
    sqlite3_close(FDb);
  }
  bool Post(int AWriter) {
    if (sqlite3_exec(FDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_text(FInsert, 1, "Bench", -1, SQLITE_STATIC);
    const std::string last = "Poster " + std::to_string(AWriter);
    sqlite3_bind_text(FInsert, 2, last.c_str(), -1, SQLITE_TRANSIENT);
    const bool inserted = sqlite3_step(FInsert) == SQLITE_DONE;
    sqlite3_reset(FInsert);
    if (!inserted) {
      sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
    return sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FInsert = nullptr;
};

// Each iteration is one pair: AName's workers for a window, then the plain writers on ACopy;
// the rates, failures and the ratio's median with its spread become the counters.
void AlternateWithPlainWriters(benchmark::State& AState, const std::string& AName, const TPlainCopy& ACopy,
                               const std::function<std::function<bool()>(int)>& AMakeWorker) {
  std::vector<double> ratios;
  std::atomic<int64_t> failures{0}, plainFailures{0};
  double sum = 0, plainSum = 0;
  for (auto _ : AState) {
    const double rate = bench::StepsPerSecond(kWriters, kWindow, AMakeWorker, failures);
    const double plain = bench::StepsPerSecond(
        kWriters, kWindow,
        [&](int AWriter) -> std::function<bool()> {
          auto writer = std::make_shared<TPlainWriter>(ACopy.File());
          return [writer, AWriter] { return writer->Post(AWriter); };
        },
        plainFailures);
    sum += rate;
    plainSum += plain;
    ratios.push_back(rate / plain);
  }
  const double pairs = static_cast<double>(ratios.size());
  AState.counters[AName + "_per_s"] = sum / pairs;
  AState.counters["sqlite_per_s"] = plainSum / pairs;
  AState.counters[AName + "_failed"] = static_cast<double>(failures);
  AState.counters["sqlite_failed"] = static_cast<double>(plainFailures);
  bench::ReportRatios(AState, "ratio", ratios);
}

void BM_RestPosts(benchmark::State& state) {
  rda2::SeedOptions options;
  auto server = bench::StartServer(options, "customers-24");
  TPlainCopy copy;
  const std::string body =
      "<Customers><Customer><ATT id=\"First Name\">Bench</ATT><ATT id=\"Last Name\">Poster</ATT>"
      "</Customer></Customers>";
  AlternateWithPlainWriters(state, "tarvex", copy, [&](int) -> std::function<bool()> {
    auto session = std::make_shared<TSession>(*server);
    return [session, &body] { return session->Send("POST", "/v1/rest/customer", body).Status == 200; };
  });
}

void BM_StorePosts(benchmark::State& state) {
  TPlainCopy store, copy;
  AlternateWithPlainWriters(state, "store", copy, [&](int AWriter) -> std::function<bool()> {
    std::shared_ptr<rda2::IRdaDB> db = rda2::CreateSqliteRdaServer();
    db->Login(store.Folder().string(), 1, rda2::kDefaultDbUser, rda2::kDefaultDbPassword);
    std::shared_ptr<rda2::IRdaTable> table = db->OpenTable(2);
    const std::string last = "Poster " + std::to_string(AWriter);
    return [db, table, last] {
      try {
        table->Insert();
        table->Document()->WriteField(212, common::Variant("Bench"));
        table->Document()->WriteField(213, common::Variant(last));
        table->Post();
        return true;
      } catch (const std::exception&) {
        return false;
      }
    };
  });
}

BENCHMARK(BM_RestPosts)->Iterations(bench::Pairs())->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StorePosts)->Iterations(bench::Pairs())->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
