// The cost of a held invoice's lines as the invoice grows, against the real program (run as
// the end-to-end tests run it, logging at a site's level 1), each pair alternated in one run
// and reported as the median ratio with its range:
//   - BM_PostOfLines: one POST of many lines (TARVEX_BENCH_MANY_LINES, 20,000 unless set)
//     into a new held invoice against one POST of a twentieth as many (1,000); linear when
//     the ratio is 20 or less;
//   - BM_OneMoreLine: one POST of one line into a held invoice of that many lines against
//     one into a held invoice of 10 lines; a line's cost does not grow with the invoice
//     when the ratio is near 1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "store/rest_sessions.h"

namespace {

using namespace tarvex;
using bench::TSession;
using TClock = std::chrono::steady_clock;

int ManyLines() {
  const char* lines = std::getenv("TARVEX_BENCH_MANY_LINES");
  const int n = lines ? std::atoi(lines) : 0;
  return n >= 20 ? n : 20'000;
}

bench::E2EServer& Server() {
  static std::unique_ptr<bench::E2EServer> server = [] {
    rda2::SeedOptions options;
    options.customers = 100'000;
    return bench::StartServer(options, "customers-100000");
  }();
  return *server;
}

// The new invoice's SID in the XML answer of its POST.
std::string InvoiceSID(const std::string& ABody) {
  pugi::xml_document answer;
  if (!answer.load_string(ABody.c_str())) return {};
  return answer.select_node("//ATT[@id='Invoice SID']").node().text().as_string();
}

std::string LinesBody(int ALines, int AFirst) {
  std::string body = "<InvoiceItems>";
  for (int i = AFirst; i < AFirst + ALines; ++i)
    body += "<InvoiceItem><ATT id=\"Lookup ALU\">ALU-000" + std::to_string(1 + i % 9) + "</ATT><ATT id=\"Qty\">" +
            std::to_string(1 + i % 3) + "</ATT><ATT id=\"Price\">7.5</ATT></InvoiceItem>";
  return body + "</InvoiceItems>";
}

// A held invoice of a session, and the lines posted into it.
class THeldInvoice {
 public:
  explicit THeldInvoice(TSession& ASession) : FSession(ASession) {
    const bench::HttpReply reply = Check(
        FSession.Send("POST", "/v1/rest/invoice", "<Invoices><Invoice><ATT id=\"Held\">1</ATT></Invoice></Invoices>"));
    FSID = InvoiceSID(reply.Body);
    if (FSID.empty()) throw std::runtime_error("no held invoice: " + reply.Body.substr(0, 300));
  }
  // One POST of the lines; its time in ms.
  double Post(int ALines) {
    const std::string body = LinesBody(ALines, FLines);
    const auto start = TClock::now();
    Check(FSession.Send("POST", "/v1/rest/invoiceitem?filters=Subsidiary%20Number,EQ,1;Invoice%20SID,EQ," + FSID,
                        body));
    FLines += ALines;
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
  }

 private:
  static bench::HttpReply Check(bench::HttpReply AReply) {
    if (AReply.Status != 200) throw std::runtime_error(std::to_string(AReply.Status) + ": " + AReply.Body.substr(0, 300));
    return AReply;
  }
  TSession& FSession;
  std::string FSID;
  int FLines = 0;
};

void Report(benchmark::State& AState, const std::vector<double>& AMany, const std::vector<double>& AFew) {
  std::vector<double> ratios;
  double many = 0, few = 0;
  for (size_t i = 0; i < AMany.size(); ++i) {
    ratios.push_back(AMany[i] / AFew[i]);
    many += AMany[i];
    few += AFew[i];
  }
  const double pairs = static_cast<double>(std::max<size_t>(AMany.size(), 1));
  AState.counters["many_ms"] = many / pairs;
  AState.counters["few_ms"] = few / pairs;
  bench::ReportRatios(AState, "ratio", ratios);
}

void BM_PostOfLines(benchmark::State& state) {
  const int many = ManyLines();
  std::vector<double> manyMs, fewMs;
  try {
    TSession session(Server());
    for (auto _ : state) {
      THeldInvoice large(session), small(session);
      manyMs.push_back(large.Post(many));
      fewMs.push_back(small.Post(many / 20));
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  state.counters["lines"] = many;
  Report(state, manyMs, fewMs);
}

void BM_OneMoreLine(benchmark::State& state) {
  const int many = ManyLines();
  std::vector<double> manyMs, fewMs;
  try {
    TSession session(Server());
    THeldInvoice large(session), small(session);
    large.Post(many);
    small.Post(10);
    for (auto _ : state) {
      manyMs.push_back(large.Post(1));
      fewMs.push_back(small.Post(1));
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  state.counters["lines"] = many;
  Report(state, manyMs, fewMs);
}

BENCHMARK(BM_PostOfLines)->Iterations(bench::Pairs())->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_OneMoreLine)->Iterations(4 * bench::Pairs())->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
