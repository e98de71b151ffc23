// The REST sequence of an invoice of N lines against the real program (run as
// the end-to-end tests run it, logging at level 9): a held invoice, one POST of
// N lines by ALU, a tender, the held lines read, the PUT that finalises it, and
// the invoice, its lines and its tender read back by the SID the PUT answered.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/e2e_server.h"
#include "support/loopback_http.h"

namespace {

using namespace tarvex::server::testing;

E2EServer& Server() {
  static std::unique_ptr<E2EServer> server = [] {
    auto s = std::make_unique<E2EServer>();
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

void BM_RestInvoice(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  std::string body = "<InvoiceItems>";
  for (int i = 0; i < lines; ++i)
    body += "<InvoiceItem><ATT id=\"Lookup ALU\">ALU-000" + std::to_string(1 + i % 9) +
            "</ATT><ATT id=\"Qty\">" + std::to_string(1 + i % 3) +
            "</ATT><ATT id=\"Price\">7.5</ATT></InvoiceItem>";
  body += "</InvoiceItems>";
  TSession session;
  double linesSeconds = 0;
  try {
    for (auto _ : state) {
      const std::string held =
          FirstValue(session
                         .Send("POST", "/v1/rest/invoice",
                               "<Invoices><Invoice><ATT id=\"Held\">1</ATT></Invoice></Invoices>")
                         .Body,
                     "Invoice SID");
      const auto start = std::chrono::steady_clock::now();
      session.Send("POST", "/v1/rest/invoiceitem?" + Filters(held), body);
      linesSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      session.Send("POST", "/v1/rest/tender?" + Filters(held),
                   "<Tenders><Tender><ATT id=\"AMT\">50</ATT></Tender></Tenders>");
      session.Send("GET", "/v1/rest/invoiceitem?cols=Item_Pos,Lookup%20ALU,Qty&" + Filters(held));
      const std::string sid =
          FirstValue(session
                         .Send("PUT", "/v1/rest/invoice?filters=Invoice%20SID,EQ," + held,
                               "<Invoices><Invoice><ATT id=\"Held\">0</ATT></Invoice></Invoices>")
                         .Body,
                     "Invoice SID");
      session.Send("GET", "/v1/rest/invoice?cols=Invoice%20SID&filters=Invoice%20SID,EQ," + sid);
      session.Send("GET", "/v1/rest/invoiceitem?cols=Qty,Price&" + Filters(sid));
      session.Send("GET", "/v1/rest/tender?cols=AMT&" + Filters(sid));
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.counters["lines_post_ms"] =
      benchmark::Counter(linesSeconds * 1000 / static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_RestInvoice)->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
