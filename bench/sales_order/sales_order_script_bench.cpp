// One script builds a sales order of N items by ALU, finalises it and reads
// every item back from the store, on a connection of its own to a seeded
// store. The time per run for 25, 50, 100 and 200 items shows how the cost of
// an item grows with the items before it.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "dataaccess/abstract_data_access_object.h"
#include "script/v8_script_language.h"
#include "support/seeded_store.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvex;

// A seeded data folder and a cache folder, removed at exit.
class TStore : public bench::TSeededStore {
 public:
  explicit TStore(int AInventoryItems = 12) : TSeededStore("tarvex-so-bench", AInventoryItems) {}
};

std::string SalesOrderScript(int AItems) {
  std::string text;
  auto line = [&](const std::string& ALine) { text += ALine + "\r\n"; };
  line("SET so = CreateBO( 24 )");
  line("SET rstat = Open( so )");
  line("SET rstat = Insert( so )");
  line("SET items = GetReferenceBO( so, \"Items\" )");
  line("SET rstat = Open( items )");
  for (int i = 0; i < AItems; ++i) {
    line("SET rstat = Insert( items )");
    line("SET rstat = SetValue( items, \"Lookup ALU\", \"ALU-000" + std::to_string(1 + i % 9) + "\" )");
    line("SET rstat = SetValue( items, \"Qty\", \"" + std::to_string(1 + i % 3) + "\" )");
    line("SET rstat = Post( items )");
  }
  line("SET rstat = SetValue( so, \"Held\", \"0\" )");
  line("SET posted = Post( so )");
  line("SET sid = GetValue( so, \"SO Sid\" )");
  line("SET rstat = Locate( so, \"SO Sid\", sid )");
  line("SET rstat = Open( items )");
  line("SET count = 0");
  line("SET rstat = EOF( items )");
  line("WHILE rstat = \"FALSE\" DO");
  line("  SET qty = GetValue( items, \"Qty\" )");
  line("  SET count = IncValue( count )");
  line("  SET rstat = Next( items )");
  line("  SET rstat = EOF( items )");
  line("ENDWHILE");
  line("SET rstat = Close( so )");
  line("IF posted = \"SUCCESS\" THEN");
  line("  SET finalised = count");
  line("ENDIF");
  return text;
}

void BuildFinaliseAndReadBack(benchmark::State& state, TStore& AStore) {
  const int items = static_cast<int>(state.range(0));
  const std::string script = SalesOrderScript(items);
  for (auto _ : state) {
    script::TTarvexV8ScrLang processor(&AStore.Wrapper());
    processor.SetScript(script);
    processor.OpenScript();
    processor.SetResponseCode(200);
    processor.Execute(true);
    if (processor.ScriptVars().Value("FINALISED") != std::to_string(items)) {
      state.SkipWithError("the sales order was not finalised and read back whole");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_ScriptSalesOrder(benchmark::State& state) {
  static TStore store;
  BuildFinaliseAndReadBack(state, store);
}
BENCHMARK(BM_ScriptSalesOrder)->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// The same on a store of 100,000 inventory items: every item looks its inventory item up.
void BM_ScriptSalesOrderLargeInventory(benchmark::State& state) {
  static TStore store(100'000);
  BuildFinaliseAndReadBack(state, store);
}
BENCHMARK(BM_ScriptSalesOrderLargeInventory)->Arg(100)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
