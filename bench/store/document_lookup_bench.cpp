// One document found by its key over REST, on a store of 1,000 invoices against one of
// 200,000 (TARVEX_BENCH_INVOICES), each the seed's history of two years up to today: a GET,
// a PUT and a DELETE of one stored invoice of this month by its SID, a GET by its number, a
// GET of one of a past month by its SID and a "Created Date" filter, and a GET of a held
// invoice by its SID. The two stores are alternated, pair after pair; for each request the
// ratio of its time on the large store to its time on the small one is reported as the
// median with its spread (1.0: the size of the store costs nothing).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "rest_sessions.h"

namespace {

using namespace tarvex;
using bench::TSession;

constexpr int kSmallStore = 1000;
constexpr int kRequests = 60;  // of each kind, per store and pair
constexpr int kDeletes = 10;

int LargeStore() {
  const char* n = std::getenv("TARVEX_BENCH_INVOICES");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 200000;
}

struct TInvoice {
  std::string Sid, Number;
  std::string MonthStart;  // yyyy-mm-dd of its month
};

struct TRequest {
  std::string Method, Uri, Body;
};

std::string MonthStart(int64_t AMonth) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-01", static_cast<int>(AMonth / 12), static_cast<int>(AMonth % 12) + 1);
  return text;
}

// A store of N invoices served by the program, with the invoices a client asks for.
struct TStore {
  std::unique_ptr<bench::E2EServer> Server;
  std::unique_ptr<TSession> Session;
  std::vector<TInvoice> ThisMonth;
  std::vector<TInvoice> PastMonth;  // of the same month last year
  std::vector<TInvoice> Earlier;    // of every month before this one, shuffled; deleted from the back
  std::string Held;                 // the SID of a held invoice

  explicit TStore(int AInvoices) {
    const common::DateParts today = common::DecodeDateTime(common::Now());
    rda2::SeedOptions options;
    options.invoices = AInvoices;
    Server = bench::StartServer(options, "invoices-" + std::to_string(AInvoices) + "-" + std::to_string(today.year) +
                                             (today.month < 10 ? "0" : "") + std::to_string(today.month));
    Session = std::make_unique<TSession>(*Server);
    const int64_t month = int64_t{today.year} * 12 + today.month - 1;
    ThisMonth = InvoicesOf(month, month + 1);
    PastMonth = InvoicesOf(month - 12, month - 11);
    Earlier = InvoicesOf(0, month);
    if (ThisMonth.empty() || PastMonth.empty()) throw std::runtime_error("the store has no invoices of this month");
    std::mt19937 random(7);
    std::shuffle(ThisMonth.begin(), ThisMonth.end(), random);
    std::shuffle(Earlier.begin(), Earlier.end(), random);
    bench::HttpReply held = Session->Send("POST", "/v1/rest/invoice",
                                   "<Invoices><Invoice><ATT id=\"Held\">1</ATT></Invoice></Invoices>");
    const std::string key = "id='Invoice SID'>";
    const size_t at = held.Body.find(key);
    if (held.Status != 200 || at == std::string::npos) throw std::runtime_error("no held invoice: " + held.Body);
    Held = held.Body.substr(at + key.size(), held.Body.find('<', at + key.size()) - at - key.size());
  }

  // The invoices of the months [AFrom, ATo) as the store keeps them.
  std::vector<TInvoice> InvoicesOf(int64_t AFrom, int64_t ATo) {
    sqlite3* db = nullptr;
    const std::string file = Server->DataDir() + "/" + rda2::kRdaDatabaseFileName;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot read " + file);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT f595, f560, pm FROM t5 WHERE pm >= ? AND pm < ? ORDER BY rid", -1, &query, nullptr);
    sqlite3_bind_int64(query, 1, AFrom);
    sqlite3_bind_int64(query, 2, ATo);
    std::vector<TInvoice> invoices;
    while (sqlite3_step(query) == SQLITE_ROW)
      invoices.push_back({std::to_string(sqlite3_column_int64(query, 0)), std::to_string(sqlite3_column_int64(query, 1)),
                          MonthStart(sqlite3_column_int64(query, 2))});
    sqlite3_finalize(query);
    sqlite3_close(db);
    return invoices;
  }
};

using TKind = std::function<TRequest(TStore&, int)>;

// The mean time of a request of the kind, in ms, over kRequests of them.
double MeanMs(TStore& AStore, const TKind& AKind, int ACount, int64_t& AFailures) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < ACount; ++i) {
    const TRequest request = AKind(AStore, i);
    const int status = AStore.Session->Send(request.Method, request.Uri, request.Body).Status;
    // A finalised invoice may refuse a change (409): it was found all the same.
    if (status != 200 && status != 409) ++AFailures;
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / ACount;
}

void BM_DocumentByKey(benchmark::State& state) {
  TStore small(kSmallStore), large(LargeStore());
  const std::string cols = "cols=Invoice%20SID,Invoice%20Number,Invoice%20Total,BTC%20Last%20Name";
  auto of = [](const std::vector<TInvoice>& AList, int AIndex) -> const TInvoice& {
    return AList[static_cast<size_t>(AIndex) % AList.size()];
  };
  struct TKindRow {
    std::string Name;
    int Count;
    TKind Request;
  };
  const std::vector<TKindRow> kinds = {
      {"get", kRequests,
       [&](TStore& s, int i) {
         return TRequest{"GET", "/v1/rest/invoice?" + cols + "&filters=Invoice%20SID,EQ," + of(s.ThisMonth, i).Sid, ""};
       }},
      {"get_number", kRequests,
       [&](TStore& s, int i) {
         return TRequest{"GET", "/v1/rest/invoice?" + cols + "&filters=Invoice%20Number,EQ," + of(s.ThisMonth, i).Number,
                         ""};
       }},
      {"get_past_month", kRequests,
       [&](TStore& s, int i) {
         const TInvoice& invoice = of(s.PastMonth, i);
         return TRequest{"GET",
                         "/v1/rest/invoice?" + cols + "&filters=Created%20Date,GE," + invoice.MonthStart +
                             ";Invoice%20SID,EQ," + invoice.Sid,
                         ""};
       }},
      {"get_held", kRequests,
       [&](TStore& s, int) {
         return TRequest{"GET", "/v1/rest/invoice?" + cols + "&filters=Invoice%20SID,EQ," + s.Held, ""};
       }},
      {"put", kRequests,
       [&](TStore& s, int i) {
         return TRequest{"PUT", "/v1/rest/invoice?filters=Invoice%20SID,EQ," + of(s.ThisMonth, i).Sid,
                         "<Invoices><Invoice><ATT id=\"Comment2\">looked at</ATT></Invoice></Invoices>"};
       }},
      {"delete", kDeletes,
       [&](TStore& s, int) {
         const TInvoice invoice = s.Earlier.back();
         s.Earlier.pop_back();
         return TRequest{"DELETE",
                         "/v1/rest/invoice?filters=Created%20Date,GE," + invoice.MonthStart + ";Invoice%20SID,EQ," +
                             invoice.Sid,
                         ""};
       }},
  };
  std::map<std::string, std::vector<double>> ratios;
  std::map<std::string, double> smallMs, largeMs;
  int64_t failures = 0;
  for (auto _ : state) {
    if (small.Earlier.size() < static_cast<size_t>(kDeletes)) {
      state.SkipWithError("the small store ran out of invoices to delete");
      return;
    }
    for (const TKindRow& kind : kinds) {
      const double a = MeanMs(small, kind.Request, kind.Count, failures);
      const double b = MeanMs(large, kind.Request, kind.Count, failures);
      smallMs[kind.Name] += a;
      largeMs[kind.Name] += b;
      ratios[kind.Name].push_back(b / a);
    }
  }
  const double pairs = static_cast<double>(state.iterations());
  for (const auto& [name, values] : ratios) {
    state.counters[name + "_small_ms"] = smallMs[name] / pairs;
    state.counters[name + "_large_ms"] = largeMs[name] / pairs;
    bench::ReportRatios(state, name + "_ratio", values);
  }
  state.counters["failed"] = static_cast<double>(failures);
  state.counters["large_invoices"] = LargeStore();
}

BENCHMARK(BM_DocumentByKey)->Iterations(bench::Pairs())->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
