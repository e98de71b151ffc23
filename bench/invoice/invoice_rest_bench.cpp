// The REST sequence of an invoice of N lines against the real program (run as
// the end-to-end tests run it, logging at a site's level 1): a held invoice, one
// POST of N lines by ALU, a tender, the held lines read, the PUT that finalises
// it, and the invoice, its lines and its tender read back by the SID the PUT
// answered; and the sequence of 100 lines against the same rows written by a plain
// SQLite writer with the same durability, alternated.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/rest_sessions.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"
#include "support/temp_folder.h"

namespace {

using namespace tarvex::server::testing;

E2EServer& Server() {
  static std::unique_ptr<E2EServer> server = [] {
    auto s = std::make_unique<E2EServer>();
    s->SetLogLevel(1);
    s->Start();
    return s;
  }();
  return *server;
}

// The first value of an attribute in an XML answer.
std::string FirstValue(const std::string& ABody, const std::string& AAttribute) {
  const std::string key = "id='" + AAttribute + "'>";
  size_t at = ABody.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return ABody.substr(at, ABody.find('<', at) - at);
}

class TSession {
 public:
  TSession() : FClient(Server().RESTPort()) {
    HttpReply login = FClient.Send("POST", "/v1/rest/auth", "",
                                   {{"tvx-auth-username", E2EServer::kUser},
                                    {"tvx-auth-password", E2EServer::kPassword},
                                    {"tvx-auth-workstation", "1"}});
    FToken = login.Response.get("tvx-auth-token", "");
  }
  HttpReply Send(const std::string& AMethod, const std::string& AUri, const std::string& ABody = "") {
    HttpReply reply =
        FClient.Send(AMethod, AUri, ABody, {{"tvx-auth-token", FToken}, {"Accept", "application/xml"}});
    if (reply.Status != 200)
      throw std::runtime_error(AMethod + " " + AUri + ": " + reply.Body.substr(0, 300));
    return reply;
  }

 private:
  LoopbackClient FClient;
  std::string FToken;
};

std::string Filters(const std::string& ASID) {
  return "filters=Subsidiary%20Number,EQ,1;Invoice%20SID,EQ," + ASID;
}

std::string LinesBody(int ALines) {
  std::string body = "<InvoiceItems>";
  for (int i = 0; i < ALines; ++i)
    body += "<InvoiceItem><ATT id=\"Lookup ALU\">ALU-000" + std::to_string(1 + i % 9) +
            "</ATT><ATT id=\"Qty\">" + std::to_string(1 + i % 3) + "</ATT><ATT id=\"Price\">7.5</ATT></InvoiceItem>";
  return body + "</InvoiceItems>";
}

using TClock = std::chrono::steady_clock;

// The CPU time the program has used so far, in ms (user and system, all its threads).
double ServerCpuMs() {
  std::ifstream in("/proc/" + std::to_string(Server().Pid()) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field && i <= 15; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}
double MsSince(TClock::time_point AStart) {
  return std::chrono::duration<double, std::milli>(TClock::now() - AStart).count();
}

// A held invoice; its SID.
std::string NewHeld(TSession& ASession) {
  return FirstValue(
      ASession.Send("POST", "/v1/rest/invoice", "<Invoices><Invoice><ATT id=\"Held\">1</ATT></Invoice></Invoices>")
          .Body,
      "Invoice SID");
}

// The measured sequence: one POST of the lines, a tender, the PUT that
// finalises the invoice; its time in ms. The SID Retail Pro gave goes to ASID.
double BuildAndFinalise(TSession& ASession, const std::string& ALines, std::string& ASID) {
  const std::string held = NewHeld(ASession);
  const auto start = TClock::now();
  ASession.Send("POST", "/v1/rest/invoiceitem?" + Filters(held), ALines);
  ASession.Send("POST", "/v1/rest/tender?" + Filters(held),
                "<Tenders><Tender><ATT id=\"AMT\">50</ATT></Tender></Tenders>");
  ASID = FirstValue(ASession
                        .Send("PUT", "/v1/rest/invoice?filters=Invoice%20SID,EQ," + held,
                              "<Invoices><Invoice><ATT id=\"Held\">0</ATT></Invoice></Invoices>")
                        .Body,
                    "Invoice SID");
  return MsSince(start);
}

// The sequence, then the invoice, its lines and its tender read back.
void BM_RestInvoice(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const std::string body = LinesBody(lines);
  TSession session;
  double total = 0;
  try {
    for (auto _ : state) {
      std::string sid;
      total += BuildAndFinalise(session, body, sid);
      session.Send("GET", "/v1/rest/invoice?cols=Invoice%20SID&filters=Invoice%20SID,EQ," + sid);
      session.Send("GET", "/v1/rest/invoiceitem?cols=Qty,Price&" + Filters(sid));
      session.Send("GET", "/v1/rest/tender?cols=AMT&" + Filters(sid));
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.counters["lines_tender_finalise_ms"] = benchmark::Counter(total / static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_RestInvoice)->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Iterations(3)->Unit(benchmark::kMillisecond);

// The sequence of 100 and of 200 lines alternated, pair after pair: the time
// of 100 lines and the ratio 200 / 100, each as its median and spread.
void BM_RestInvoiceScaling(benchmark::State& state) {
  const std::string hundred = LinesBody(100), twoHundred = LinesBody(200);
  TSession session;
  std::vector<double> times, ratios;
  try {
    for (auto _ : state) {
      std::string sid;
      const double a = BuildAndFinalise(session, hundred, sid);
      const double b = BuildAndFinalise(session, twoHundred, sid);
      times.push_back(a);
      ratios.push_back(b / a);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  tarvex::bench::ReportRatios(state, "ms_100", times);
  tarvex::bench::ReportRatios(state, "ratio_200_100", ratios);
}
BENCHMARK(BM_RestInvoiceScaling)->Iterations(9)->Unit(benchmark::kMillisecond);

// The rows the REST sequence stored for one invoice (its record, its lines, its tender),
// written again by a plain SQLite writer into a copy of the program's store file, with the
// store's durability (write-ahead log, synced at every commit): the held lines in one commit,
// the tender in one, then the invoice with its lines and tender in one with the held rows
// removed, as each of the three requests answers only once what it wrote is on the disk.
class TPlainInvoiceWriter {
 public:
  // AStore: the program's store file; ARecord: the rid of the stored invoice to copy.
  TPlainInvoiceWriter(const std::string& AStore, int64_t ARecord) {
    sqlite3* source = nullptr;
    Check(sqlite3_open_v2(AStore.c_str(), &source, SQLITE_OPEN_READONLY, nullptr), source, "open the store");
    sqlite3_busy_timeout(source, 5000);
    Exec(source, "VACUUM INTO '" + FFolder.File("copy.db") + "'");
    FRecord = Read(source, "t5", "rid", ARecord);
    FLines = Read(source, "n101", "parent", ARecord);
    FTender = Read(source, "tender", "parent", ARecord);
    sqlite3_close(source);
    if (FRecord.Rows.size() != 1 || FLines.Rows.empty() || FTender.Rows.empty())
      throw std::runtime_error("the stored invoice was not found in the store file");
    Check(sqlite3_open_v2(FFolder.File("copy.db").c_str(), &FDb, SQLITE_OPEN_READWRITE, nullptr), FDb,
          "open the copy");
    Exec(FDb, "PRAGMA journal_mode=WAL");
    Exec(FDb, "PRAGMA synchronous=FULL");
    for (TRows* rows : {&FRecord, &FLines, &FTender}) {
      std::string sql = "INSERT INTO " + rows->Table + "(", marks;
      for (size_t i = 0; i < rows->Columns.size(); ++i) {
        sql += (i ? "," : "") + rows->Columns[i];
        marks += i ? ",?" : "?";
      }
      Check(sqlite3_prepare_v2(FDb, (sql + ") VALUES(" + marks + ")").c_str(), -1, &rows->Insert, nullptr), FDb,
            "prepare");
    }
    Check(sqlite3_prepare_v2(FDb, "DELETE FROM n101 WHERE parent = ?", -1, &FDeleteHeld, nullptr), FDb, "prepare");
  }
  ~TPlainInvoiceWriter() {
    for (TRows* rows : {&FRecord, &FLines, &FTender}) {
      sqlite3_finalize(rows->Insert);
      for (auto& row : rows->Rows)
        for (sqlite3_value* value : row) sqlite3_value_free(value);
    }
    sqlite3_finalize(FDeleteHeld);
    sqlite3_close(FDb);
  }

  // The three commits; their time in ms.
  double Write() {
    const auto start = TClock::now();
    constexpr int64_t kHeld = -1;  // the parent of lines not yet under a stored record
    Exec(FDb, "BEGIN IMMEDIATE");
    Insert(FLines, kHeld);
    Exec(FDb, "COMMIT");
    Exec(FDb, "BEGIN IMMEDIATE");
    Insert(FTender, kHeld);
    Exec(FDb, "COMMIT");
    Exec(FDb, "BEGIN IMMEDIATE");
    Insert(FRecord, 0);
    const int64_t record = sqlite3_last_insert_rowid(FDb);
    sqlite3_bind_int64(FDeleteHeld, 1, kHeld);
    sqlite3_step(FDeleteHeld);
    sqlite3_reset(FDeleteHeld);
    Exec(FDb, "DELETE FROM tender WHERE parent = -1");
    Insert(FLines, record);
    Insert(FTender, record);
    Exec(FDb, "COMMIT");
    return MsSince(start);
  }
  size_t Lines() const { return FLines.Rows.size(); }

 private:
  struct TRows {
    std::string Table;
    std::vector<std::string> Columns;  // every column but rid
    std::vector<std::vector<sqlite3_value*>> Rows;
    sqlite3_stmt* Insert = nullptr;
  };

  static void Check(int ACode, sqlite3* ADb, const std::string& AWhat) {
    if (ACode != SQLITE_OK)
      throw std::runtime_error("plain writer: " + AWhat + ": " + (ADb ? sqlite3_errmsg(ADb) : "no connection"));
  }
  static void Exec(sqlite3* ADb, const std::string& ASql) {
    Check(sqlite3_exec(ADb, ASql.c_str(), nullptr, nullptr, nullptr), ADb, ASql);
  }
  static TRows Read(sqlite3* ADb, const std::string& ATable, const std::string& AKey, int64_t AValue) {
    TRows rows;
    rows.Table = ATable;
    sqlite3_stmt* select = nullptr;
    Check(sqlite3_prepare_v2(ADb, ("SELECT * FROM " + ATable + " WHERE " + AKey + " = ?").c_str(), -1, &select,
                             nullptr),
          ADb, "read " + ATable);
    sqlite3_bind_int64(select, 1, AValue);
    const int count = sqlite3_column_count(select);
    for (int i = 1; i < count; ++i) rows.Columns.push_back(sqlite3_column_name(select, i));
    while (sqlite3_step(select) == SQLITE_ROW) {
      std::vector<sqlite3_value*> row;
      for (int i = 1; i < count; ++i) row.push_back(sqlite3_value_dup(sqlite3_column_value(select, i)));
      rows.Rows.push_back(std::move(row));
    }
    sqlite3_finalize(select);
    return rows;
  }
  // The rows again, each under AParent when the table has one (0: as read).
  void Insert(TRows& ARows, int64_t AParent) {
    for (const auto& row : ARows.Rows) {
      for (size_t i = 0; i < row.size(); ++i) {
        if (AParent != 0 && ARows.Columns[i] == "parent")
          sqlite3_bind_int64(ARows.Insert, static_cast<int>(i + 1), AParent);
        else
          sqlite3_bind_value(ARows.Insert, static_cast<int>(i + 1), row[i]);
      }
      if (sqlite3_step(ARows.Insert) != SQLITE_DONE) Check(SQLITE_ERROR, FDb, "insert into " + ARows.Table);
      sqlite3_reset(ARows.Insert);
    }
  }

  TempFolder FFolder;
  sqlite3* FDb = nullptr;
  TRows FRecord, FLines, FTender;
  sqlite3_stmt* FDeleteHeld = nullptr;
};

// The REST sequence of 100 lines against the same rows written straight into SQLite,
// alternated pair after pair: the ratio of their times, its median and spread.
void BM_RestInvoiceAgainstPlainSqlite(benchmark::State& state) {
  const std::string hundred = LinesBody(100);
  TSession session;
  std::unique_ptr<TPlainInvoiceWriter> plain;
  std::vector<double> rest, direct, ratios;
  try {
    std::string sid;
    BuildAndFinalise(session, hundred, sid);
    // The invoice just stored is the store's last record of invoices.
    sqlite3* db = nullptr;
    const std::string store = Server().DataDir() + "/rda2.db";
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("the store file could not be opened");
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* last = nullptr;
    sqlite3_prepare_v2(db, "SELECT max(rid) FROM t5", -1, &last, nullptr);
    const int64_t record = sqlite3_step(last) == SQLITE_ROW ? sqlite3_column_int64(last, 0) : 0;
    sqlite3_finalize(last);
    sqlite3_close(db);
    plain = std::make_unique<TPlainInvoiceWriter>(store, record);
    if (plain->Lines() != 100) throw std::runtime_error("the stored invoice has not its 100 lines");
    for (auto _ : state) {
      const double a = BuildAndFinalise(session, hundred, sid);
      const double b = plain->Write();
      rest.push_back(a);
      direct.push_back(b);
      ratios.push_back(a / b);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  tarvex::bench::ReportRatios(state, "rest_ms", rest);
  tarvex::bench::ReportRatios(state, "sqlite_ms", direct);
  tarvex::bench::ReportRatios(state, "ratio", ratios);
}
BENCHMARK(BM_RestInvoiceAgainstPlainSqlite)->Iterations(15)->Unit(benchmark::kMillisecond);

// Sessions of their own, each building 5-line invoices held, with a tender,
// and finalising them, for a few seconds: invoices per second, and the
// median and 99th percentile of one request.
void BM_RestInvoiceSessions(benchmark::State& state) {
  const int sessions = static_cast<int>(state.range(0));
  const std::string body = LinesBody(5);
  for (auto _ : state) {
    std::vector<std::unique_ptr<TSession>> clients;
    for (int i = 0; i < sessions; ++i) clients.push_back(std::make_unique<TSession>());
    std::atomic<bool> stop{false};
    std::atomic<int64_t> invoices{0}, failures{0};
    std::vector<std::vector<double>> latencies(static_cast<size_t>(sessions));
    std::vector<std::thread> threads;
    const auto start = TClock::now();
    const double cpuAtStart = ServerCpuMs();
    for (int i = 0; i < sessions; ++i)
      threads.emplace_back([&, i] {
        TSession& session = *clients[static_cast<size_t>(i)];
        std::vector<double>& mine = latencies[static_cast<size_t>(i)];
        while (!stop) {
          try {
            auto timed = [&](const std::string& AMethod, const std::string& AUri, const std::string& ABody) {
              const auto at = TClock::now();
              HttpReply reply = session.Send(AMethod, AUri, ABody);
              mine.push_back(MsSince(at));
              return reply;
            };
            const std::string held = FirstValue(
                timed("POST", "/v1/rest/invoice", "<Invoices><Invoice><ATT id=\"Held\">1</ATT></Invoice></Invoices>")
                    .Body,
                "Invoice SID");
            timed("POST", "/v1/rest/invoiceitem?" + Filters(held), body);
            timed("POST", "/v1/rest/tender?" + Filters(held),
                  "<Tenders><Tender><ATT id=\"AMT\">50</ATT></Tender></Tenders>");
            timed("PUT", "/v1/rest/invoice?filters=Invoice%20SID,EQ," + held,
                  "<Invoices><Invoice><ATT id=\"Held\">0</ATT></Invoice></Invoices>");
            ++invoices;
          } catch (const std::exception&) {
            ++failures;
          }
        }
      });
    std::this_thread::sleep_for(std::chrono::seconds(5));
    stop = true;
    for (std::thread& thread : threads) thread.join();
    const double seconds = MsSince(start) / 1000;
    const double cpu = ServerCpuMs() - cpuAtStart;
    std::vector<double> all;
    for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    state.counters["invoices_per_s"] = static_cast<double>(invoices) / seconds;
    state.counters["failures"] = static_cast<double>(failures);
    // What an invoice costs the program whatever else runs on the machine: the
    // rate its cores could give.
    state.counters["server_cpu_ms_per_invoice"] = invoices ? cpu / static_cast<double>(invoices) : 0;
    if (!all.empty()) {
      state.counters["p50_ms"] = all[all.size() / 2];
      state.counters["p99_ms"] = all[all.size() * 99 / 100];
    }
  }
}
BENCHMARK(BM_RestInvoiceSessions)->Arg(16)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
