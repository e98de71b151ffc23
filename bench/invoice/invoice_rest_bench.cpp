// The REST sequence of an invoice of N lines against the real program (run as
// the end-to-end tests run it, logging at a site's level 1): a held invoice, one
// POST of N lines by ALU, a tender, the held lines read, the PUT that finalises
// it, and the invoice, its lines and its tender read back by the SID the PUT
// answered.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_server.h"
#include "support/loopback_http.h"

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
  auto report = [&](const std::string& AName, std::vector<double> AValues) {
    if (AValues.empty()) return;
    std::sort(AValues.begin(), AValues.end());
    state.counters[AName] = AValues[AValues.size() / 2];
    state.counters[AName + "_min"] = AValues.front();
    state.counters[AName + "_max"] = AValues.back();
  };
  report("ms_100", times);
  report("ratio_200_100", ratios);
}
BENCHMARK(BM_RestInvoiceScaling)->Iterations(9)->Unit(benchmark::kMillisecond);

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
