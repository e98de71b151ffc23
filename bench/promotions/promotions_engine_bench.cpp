// One promotions run as an invoice makes it, from Allocate to Deallocate: the
// database opened, its four rule tables read, every kind run over every line,
// the prices committed. The rules: 40 % Promos, 30 % Pricing, 20 % QtyDisc,
// 10 % BOGO, filters of one to three criteria on ALU, DCSCODE, DESCRIPTION1 and
// AUX1 that each match a few per cent of the lines; lines of quantity 1.
// Reports the median and 99th percentile of a run, the filter evaluations per
// second, the time the table reads take, and the resident memory over 10,000 runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "dataaccess/dao_factory.h"
#include "dataaccess/dao_registration.h"
#include "dataaccess/documents/invoice_dao.h"
#include "dataaccess/documents/invoice_item_dao.h"
#include "dataaccess/rda2/demo_seed.h"
#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rda_db_wrapper.h"
#include "promotions/promo_logging.h"
#include "promotions/promo_store.h"
#include "promotions/promo_tables.h"
#include "promotions/promotion_objects_pool.h"
#include "promotions/promotions_configuration.h"
#include "promotions/sqlite_promo_store.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvex;
using common::Variant;

// Makes a fresh, uniquely named folder under the system temporary directory; mkdtemp overwrites
// the trailing XXXXXX of the pattern in place, so the returned path is the finished name.
fs::path MakeTempFolder() {
  std::string pattern = (fs::temp_directory_path() / "tarvex-promo-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void Exec(sqlite3* ADb, const std::string& ASql) {
  char* error = nullptr;
  // Runs every statement in ASql; on failure the SQLite message is copied before it is freed, "?"
  // stands in when none was given, and the error is thrown.
  if (sqlite3_exec(ADb, ASql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error("SQL failed: " + message);
  }
}

// Formats one integer into a 32-byte buffer, so longer output is cut short; for example "A%04d"
// with 42 gives "A0042".
std::string Numbered(const char* AFormat, int ANumber) {
  char text[32];
  std::snprintf(text, sizeof text, AFormat, ANumber);
  return text;
}

// The lines: 20 DCS codes, 10 colours, 30 description words.
std::string LineALU(int i) {
  return Numbered("A%04d", i);
}
std::string LineDCS(int i) {
  return Numbered("D%02d", i % 20);
}
std::string LineAux1(int i) {
  return Numbered("C%d", i % 10);
}
std::string LineDesc(int i) {
  return "ITEM " + Numbered("WORD%d", i % 30) + " " + Numbered("SIZE%d", i % 7);
}

// A filter of one to three criteria; each rule matches a few per cent of the lines.
class TFilterMaker {
 public:
  std::string Make(int ARule) {
    // criteria is 1, 2 or 3 from ARule % 3: rule 4 gives two criteria (DCSCODE and AUX1), rule 5
    // three, rule 3 one.
    const int criteria = 1 + ARule % 3;
    std::string filter;
    // A single-criterion filter on an even rule number (a multiple of 6) matches one ALU in
    // A0000..A0399; the invoices here have at most 200 lines, A0000..A0199.
    if (criteria == 1 && ARule % 2 == 0) return "ALU = " + LineALU(Pick(400)) + ";";
    // DCS codes are picked from D00..D39 and AUX1 from C0..C4, while the lines carry D00..D19 and
    // C0..C9.
    filter += "DCSCODE = " + Numbered("D%02d", Pick(40)) + ";";
    if (criteria >= 2) filter += "AUX1 = " + Numbered("C%d", Pick(5)) + ";";
    if (criteria >= 3) filter += "DESCRIPTION1 CONTAINS " + Numbered("WORD%d", Pick(30)) + ";";
    return filter;
  }

 private:
  // Uniform over 0..AOf-1.
  int Pick(int AOf) { return std::uniform_int_distribution<int>(0, AOf - 1)(FRandom); }
  // A fixed seed, so a given ARules always yields the same rule filters in the same order.
  std::mt19937 FRandom{20240315};
};

std::string Q(const std::string& AText) {
  // Wraps the text in single quotes without escaping; none of the filters built here contain a
  // quote.
  return "'" + AText + "'";
}

// A promotions database of ARules rules in the kinds' proportions.
void WriteRules(const std::string& APath, int ARules) {
  promotions::CreateSQLitePromoDatabase(APath);
  sqlite3* db = nullptr;
  sqlite3_open(APath.c_str(), &db);
  // Closes the connection on every return, including when Exec throws.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> hold(db, &sqlite3_close);
  TFilterMaker filters;
  // All inserts go into one string and one transaction, committed by the final Exec.
  std::string sql = "BEGIN;";
  int id = 0;
  // For 1,000 rules this writes 400 Promos, 300 Pricing, 200 QtyDisc and 100 BOGO rows; id runs on
  // across the four tables, so IDs are 1..1000 with no repeats.
  for (int r = 0; r < ARules * 4 / 10; ++r) {
    // One promotion in ten is global: two lines, one item each.
    const bool global = r % 10 == 9;
    // The global filter's two criteria are separated by CRLF rather than by semicolons.
    const std::string filter = global ? "DCSCODE = " + Numbered("D%02d", r % 40) + "\r\nAUX1 = C" +
                                            std::to_string(r % 10)
                                      : filters.Make(r);
    sql += "INSERT INTO Promos (ID, ItemFilter, PromoName, \"Start Date\", Discount, DiscountType, FilterLevel) "
           "VALUES (" +
           std::to_string(++id) + ", " + Q(filter) + ", 'P" + std::to_string(r) + "', '2024-01-01', 5, '%', " +
           (global ? "'Global'" : "'Item'") + ");";
  }
  for (int r = 0; r < ARules * 3 / 10; ++r)
    sql += "INSERT INTO Pricing (ID, ItemFilter, StartDate, Price, PromoName) VALUES (" + std::to_string(++id) +
           ", " + Q(filters.Make(r)) + ", '2024-01-01', 9, 'F" + std::to_string(r) + "');";
  for (int r = 0; r < ARules * 2 / 10; ++r)
    sql += "INSERT INTO QtyDisc (ID, ItemFilter, ApplyToFilter, FromQty, ToQty, Discount, DiscType, ComWPromos, "
           "PromoName, StartDate) VALUES (" +
           std::to_string(++id) + ", " + Q(filters.Make(r)) + ", '', 2, 999, 10, '%', 0, 'Q" + std::to_string(r) +
           "', '2024-01-01');";
  // The buy filter is the one for rule r, the get filter the one for rule r + 1.
  for (int r = 0; r < ARules / 10; ++r)
    sql += "INSERT INTO BOGO (ID, BuyItemFilter, BuyQty, GetItemFilter, GetQty, ApplyOnce, DiscType, Amount, "
           "PromoName, StartDate, StartTime, EndTime) VALUES (" +
           std::to_string(++id) + ", " + Q(filters.Make(r)) + ", 1, " + Q(filters.Make(r + 1)) +
           ", 1, 1, 'Disc %', 50, 'B" + std::to_string(r) + "', '2024-01-01', 0, 0);";
  Exec(db, sql + "COMMIT;");
}

// A seeded store with one connection, and per size an invoice and a promotions database.
class TBenchWorld {
 public:
  // Seeds the demo store in FFolder/data, installs the global DAO factory and opens connection 1,
  // in that order, since the wrapper is created after the factory is set.
  TBenchWorld() : FFolder(MakeTempFolder()) {
    rda2::SeedOptions options;
    options.today = common::EncodeDate(2024, 3, 15);
    options.passwordIterations = 1000;
    rda2::SeedDemoData(FFolder / "data", options);
    auto factory = std::make_unique<dataaccess::TTarvexDAOFactory>();
    dataaccess::RegisterTarvexV8DataAccessObjects(*factory);
    dataaccess::SetDAOFactory(std::move(factory));
    FWrapper = std::make_unique<dataaccess::TRdaDBWrapper>((FFolder / "data").string(), 1, rda2::kDefaultDbUser,
                                                           rda2::kDefaultDbPassword);
    FWrapper->Prepare();
    promotions::SetPromoLoggingLevel(0);
  }
  ~TBenchWorld() {
    // The connection goes first, before the factory it was built with is cleared and before its
    // files are removed.
    FWrapper.reset();
    dataaccess::SetDAOFactory(nullptr);
    std::error_code ec;
    fs::remove_all(FFolder, ec);
  }

  // An invoice of ALines lines; the connection keeps one invoice object, so
  // each size gets its own folder of rules and the lines are made anew.
  dataaccess::TInvoiceDAO& Invoice(int ALines) {
    // Table id 5 must resolve to an invoice object; a missing object, or a failed Open or Insert,
    // throws.
    auto* invoice = dynamic_cast<dataaccess::TInvoiceDAO*>(FWrapper->V8TableIDToDAO(5));
    if (!invoice || !invoice->Open() || !invoice->Insert()) throw std::runtime_error("no invoice");
    dataaccess::TInvoiceItemDAO* items = invoice->Items();
    items->Open();
    for (int i = 0; i < ALines; ++i) {
      items->Insert();
      items->SetColumnValue("Lookup ALU", Variant(LineALU(i)));
      items->SetColumnValue("Qty", Variant(1.0));
      const double price = 10 + i % 50;
      items->SetColumnValue("Price", Variant(price));
      items->SetColumnValue("Orig P$", Variant(price));
      items->SetColumnValue("DCS Code", Variant(LineDCS(i)));
      items->SetColumnValue("AUX1", Variant(LineAux1(i)));
      items->SetColumnValue("Desc1", Variant(LineDesc(i)));
      // A line that fails to post throws, so an invoice is never returned with fewer than ALines
      // lines.
      if (!items->Post(false)) throw std::runtime_error("line not posted");
    }
    return *invoice;
  }

  // The promotions folder with ARules rules.
  const promotions::TPromotionsConfiguration& Rules(int ARules) {
    // One configuration per rule count, written and initialised only on first request; later calls
    // return the cached one.
    auto found = FConfigurations.find(ARules);
    if (found != FConfigurations.end()) return *found->second;
    const fs::path folder = FFolder / ("promo" + std::to_string(ARules));
    fs::create_directories(folder);
    WriteRules((folder / "RProProm.mdb").string(), ARules);
    // The .ini holds a single newline.
    std::ofstream(folder / "RProProm.ini").put('\n');
    auto configuration = std::make_unique<promotions::TPromotionsConfiguration>();
    // The folder is passed with a trailing slash.
    configuration->Init(folder.string() + "/");
    return *FConfigurations.emplace(ARules, std::move(configuration)).first->second;
  }

 private:
  fs::path FFolder;
  std::unique_ptr<dataaccess::TRdaDBWrapper> FWrapper;
  std::map<int, std::unique_ptr<promotions::TPromotionsConfiguration>> FConfigurations;
};

TBenchWorld& World() {
  // One world for all benchmarks, built on first use and torn down at program exit.
  static TBenchWorld world;
  return world;
}

// Takes the times by value so sorting leaves the caller's vector alone; empty gives 0.
double Percentile(std::vector<double> ATimes, double AFraction) {
  if (ATimes.empty()) return 0;
  std::sort(ATimes.begin(), ATimes.end());
  // Index is floor(AFraction × (n − 1)): with 100 times, 0.99 picks index 98 and 0.5 picks index
  // 49.
  return ATimes[static_cast<size_t>(AFraction * static_cast<double>(ATimes.size() - 1))];
}

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  // statm's second field is resident pages; with 4,096-byte pages each page counts 4 KiB.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One run as the invoice makes it.
void PriceOnce(promotions::TPromotionObjectsPool& APool, dataaccess::TInvoiceDAO& AInvoice) {
  // The order a run needs: Allocate, Open, ApplyPromotions, Close, Deallocate.
  promotions::TPromotions* engine = APool.Allocate();
  engine->Open();
  engine->ApplyPromotions(AInvoice, dataaccess::TPromoOperation::poModifyInvoiceItem, 0);
  engine->Close();
  APool.Deallocate(engine);
}

void BM_ApplyPromotions(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const int rules = static_cast<int>(state.range(1));
  const promotions::TPromotionsConfiguration& configuration = World().Rules(rules);
  dataaccess::TInvoiceDAO& invoice = World().Invoice(lines);
  promotions::TPromotionObjectsPool pool(configuration.DBDir, &configuration);
  // An untimed warm-up run before the measured loop.
  PriceOnce(pool, invoice);
  // The pointer is kept after Deallocate only to read its FilterEvaluations counter; the counters
  // below are differences of that counter across the timed loop.
  promotions::TPromotions* engine = pool.Allocate();
  pool.Deallocate(engine);
  const uint64_t evaluationsBefore = engine->FilterEvaluations();

  std::vector<double> times;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    PriceOnce(pool, invoice);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Stored in milliseconds for the percentile counters; total stays in seconds.
    times.push_back(seconds * 1000);
    total += seconds;
  }
  state.counters["median_ms"] = Percentile(times, 0.5);
  state.counters["p99_ms"] = Percentile(times, 0.99);
  state.counters["evals_per_run"] =
      static_cast<double>(engine->FilterEvaluations() - evaluationsBefore) / static_cast<double>(times.size());
  // Guards against dividing by zero when no time was measured.
  state.counters["evals_per_s"] =
      static_cast<double>(engine->FilterEvaluations() - evaluationsBefore) / (total > 0 ? total : 1);
}
// Line count varies at 1,000 rules, then rules double at 100 lines; each case runs for at least
// two seconds.
BENCHMARK(BM_ApplyPromotions)
    ->Args({50, 1000})
    ->Args({100, 1000})
    ->Args({200, 1000})
    ->Args({100, 2000})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// The part of a run that opens the database and reads its four tables.
void BM_ReadRuleTables(benchmark::State& state) {
  const promotions::TPromotionsConfiguration& configuration = World().Rules(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The store is opened inside the loop, so each iteration's time includes the open as well as
    // the four reads.
    auto store = promotions::OpenPromoStore(configuration.PromoPath);
    for (const promotions::PromoTableDef* table : promotions::kPromoTables) {
      promotions::PromoQuery query = store->Query(*table);
      query.SortByColumn(0);
      // Keeps the record count in use so the query is not optimised away.
      benchmark::DoNotOptimize(query.RecordCount());
    }
  }
}
BENCHMARK(BM_ReadRuleTables)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// Resident memory after 100 runs and after 10,000.
void BM_MemoryOverManyRuns(benchmark::State& state) {
  const promotions::TPromotionsConfiguration& configuration = World().Rules(1000);
  dataaccess::TInvoiceDAO& invoice = World().Invoice(100);
  promotions::TPromotionObjectsPool pool(configuration.DBDir, &configuration);
  long after100 = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    PriceOnce(pool, invoice);
    // The snapshot is taken after the 100th run; with fewer iterations after100 stays 0.
    if (++runs == 100) after100 = ResidentKiB();
  }
  state.counters["rss_after_100_kib"] = static_cast<double>(after100);
  state.counters["rss_after_all_kib"] = static_cast<double>(ResidentKiB());
}
// Exactly 10,000 runs, so the final reading is after 10,000.
BENCHMARK(BM_MemoryOverManyRuns)->Iterations(10000)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
