// One script builds an invoice of N lines by ALU, adds a tender, finalises it
// and reads every line back from the store, on a connection of its own to a
// seeded store without a promotions database. The time per run for 25, 50,
// 100 and 200 lines shows how the cost of a line grows with the lines before it.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/date_time.h"
#include "dataaccess/abstract_data_access_object.h"
#include "dataaccess/documents/held_work.h"
#include "script/v8_script_language.h"
#include "support/seeded_store.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvex;

// A seeded data folder and a cache folder, removed at exit.
class TStore : public bench::TSeededStore {
 public:
  explicit TStore(int AInventoryItems = 12) : TSeededStore("tarvex-invoice-bench", AInventoryItems) {}
};

// Script lines as a host sends them.
struct TScript {
  std::string Text;
  void operator()(const std::string& ALine) { Text += ALine + "\r\n"; }
};

// The lines that add one invoice line by ALU to the object of "items".
void AddLine(TScript& line, const std::string& APost, int ALine) {
  line("SET rstat = Insert( items )");
  line("SET rstat = SetValue( items, \"Lookup ALU\", \"ALU-000" + std::to_string(1 + ALine % 9) + "\" )");
  line("SET rstat = SetValue( items, \"Qty\", \"" + std::to_string(1 + ALine % 3) + "\" )");
  line("SET " + APost + " = Post( items )");
}

std::string InvoiceScript(int ALines) {
  TScript line;
  line("SET inv = CreateBO( 8 )");
  line("SET rstat = Open( inv )");
  line("SET rstat = Insert( inv )");
  line("SET items = GetReferenceBO( inv, \"Items\" )");
  line("SET rstat = Open( items )");
  for (int i = 0; i < ALines; ++i) AddLine(line, "rstat", i);
  line("SET tenders = GetReferenceBO( inv, \"Tenders\" )");
  line("SET rstat = Open( tenders )");
  line("SET rstat = Insert( tenders )");
  line("SET rstat = SetValue( tenders, \"AMT\", \"100\" )");
  line("SET rstat = Post( tenders )");
  line("SET rstat = SetValue( inv, \"Held\", \"0\" )");
  line("SET posted = Post( inv )");
  line("SET sid = GetValue( inv, \"Invoice SID\" )");
  line("SET rstat = Locate( inv, \"Invoice SID\", sid )");
  line("SET rstat = Open( items )");
  line("SET lines = 0");
  line("SET rstat = EOF( items )");
  line("WHILE rstat = \"FALSE\" DO");
  line("  SET qty = GetValue( items, \"Qty\" )");
  line("  SET lines = IncValue( lines )");
  line("  SET rstat = Next( items )");
  line("  SET rstat = EOF( items )");
  line("ENDWHILE");
  line("SET rstat = Close( inv )");
  line("IF posted = \"SUCCESS\" THEN");
  line("  SET finalised = lines");
  line("ENDIF");
  return line.Text;
}

// Runs the script on the connection; the value of one of its variables.
std::string RunScript(dataaccess::TRdaDBWrapper& AWrapper, const std::string& AScript,
                      const std::string& AVariable) {
  script::TTarvexV8ScrLang processor(&AWrapper);
  processor.SetScript(AScript);
  processor.OpenScript();
  processor.SetResponseCode(200);
  processor.Execute(true);
  return processor.ScriptVars().Value(AVariable);
}

void BuildFinaliseAndReadBack(benchmark::State& state, TStore& AStore) {
  const int lines = static_cast<int>(state.range(0));
  const std::string script = InvoiceScript(lines);
  for (auto _ : state) {
    if (RunScript(AStore.Wrapper(), script, "FINALISED") != std::to_string(lines)) {
      state.SkipWithError("the invoice was not finalised and read back whole");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * lines);
}

void BM_ScriptInvoice(benchmark::State& state) {
  static TStore store;
  BuildFinaliseAndReadBack(state, store);
}
BENCHMARK(BM_ScriptInvoice)->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// The same on a store of 100,000 inventory items: every line looks its item up.
void BM_ScriptInvoiceLargeInventory(benchmark::State& state) {
  static TStore store(100'000);
  BuildFinaliseAndReadBack(state, store);
}
BENCHMARK(BM_ScriptInvoiceLargeInventory)->Arg(100)->Iterations(3)->Unit(benchmark::kMillisecond);

// A held invoice built as REST builds it: one script per line, each locating
// the invoice from its cache file, adding the line and writing the file again.
// The cost of the REST sequence without HTTP and logging.
std::string HeldLineScript(const std::string& ASID, int ALine) {
  TScript line;
  line("SET parent = CreateBO( 8 )");
  line("SET rstat = SetFilter( parent, \"Invoice SID\", 1, \"" + ASID + "\" )");
  line("SET rstat = Open( parent )");
  line("SET rstat = Locate( parent, \"Invoice SID\", \"" + ASID + "\" )");
  line("SET items = GetReferenceBO( parent, \"Items\" )");
  line("SET rstat = Open( items )");
  AddLine(line, "posted", ALine);
  line("SET rstat = SetValue( parent, \"Held\", 1 )");
  line("SET rstat = Post( parent, TRUE )");
  line("SET pos = GetValue( items, \"Item_Pos\" )");
  line("SET rstat = Close( parent )");
  return line.Text;
}

// A held invoice of state.range(0) lines, one script per line; AOneRequest:
// the scripts run within one request's work, which writes the invoice once.
void BuildHeldInvoice(benchmark::State& state, bool AOneRequest) {
  static TStore store;
  const int lines = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const std::string sid =
        RunScript(store.Wrapper(),
                  "SET inv = CreateBO( 8 )\r\nSET rstat = Open( inv )\r\nSET rstat = Insert( inv )\r\n"
                  "SET rstat = SetValue( inv, \"Held\", 1 )\r\nSET rstat = Post( inv )\r\n"
                  "SET sid = GetValue( inv, \"Invoice SID\" )\r\n",
                  "SID");
    std::optional<dataaccess::documents::THeldWork> work;
    if (AOneRequest) work.emplace(store.Wrapper());
    for (int i = 0; i < lines; ++i) {
      if (RunScript(store.Wrapper(), HeldLineScript(sid, i), "POS") != std::to_string(i + 1)) {
        state.SkipWithError("a line was not added to the held invoice");
        return;
      }
    }
    if (work && work->Complete()) {
      state.SkipWithError("the held invoice was not written");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * lines);
}

void BM_HeldInvoiceLineByLine(benchmark::State& state) {
  BuildHeldInvoice(state, false);
}
BENCHMARK(BM_HeldInvoiceLineByLine)
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The same lines as one REST request sends them: the invoice is written once, at the end.
void BM_HeldInvoiceOneRequest(benchmark::State& state) {
  BuildHeldInvoice(state, true);
}
BENCHMARK(BM_HeldInvoiceOneRequest)->Arg(25)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
