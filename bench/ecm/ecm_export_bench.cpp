// The ECM export of an invoice of N lines (CommitInvoice: the document, its
// proc-in file and cache copy, the processor run) on a seeded store, with a
// stand-in processor that ends at once. The parts are timed alone as well:
// starting and waiting for the processor, and writing one file, so that the
// rest is the building of the document with its inventory look-ups.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/win_utils.h"
#include "dataaccess/abstract_data_access_object.h"
#include "dataaccess/documents/ecm_export.h"
#include "dataaccess/documents/invoice_dao.h"
#include "dataaccess/documents/invoice_item_dao.h"
#include "dataaccess/rda_db_wrapper.h"
#include "support/seeded_store.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvex;
using common::Variant;

// A seeded store, its cache, proc-in and ECM folders (the stand-in as
// ecmproc.exe), all removed at exit.
class TExportSetting : public bench::TSeededStore {
 public:
  TExportSetting() : TSeededStore("tarvex-ecm-bench", 12, {"procin", "ecm"}) {
    fs::copy_file(TARVEX_ECM_STAND_IN, Root() / "ecm" / "ecmproc.exe");
    dataaccess::ecm::SetECMSettingsSource([this] {
      return dataaccess::ecm::TECMSettings{Folder("ecm"), Folder("procin"), "", ""};
    });
  }
  ~TExportSetting() { dataaccess::ecm::SetECMSettingsSource(nullptr); }
  // Empties the folders the exports write to (the stand-in takes nothing in).
  void RemoveInvoiceFiles() {
    for (const char* folder : {"cache", "procin"})
      for (const auto& entry : fs::directory_iterator(Root() / folder)) fs::remove(entry.path());
  }
};

TExportSetting& Setting() {
  static TExportSetting setting;
  return setting;
}

// An invoice of ALines lines of the seeded items by ALU, not yet finalised.
std::unique_ptr<dataaccess::TInvoiceDAO> InvoiceOf(int ALines) {
  auto invoice = dataaccess::CreateDAO<dataaccess::TInvoiceDAO>(5, &Setting().Wrapper(), nullptr);
  if (!invoice->Open() || !invoice->Insert() || !invoice->Items()->Open())
    throw std::runtime_error("no invoice");
  dataaccess::TInvoiceItemDAO& items = *invoice->Items();
  for (int line = 0; line < ALines; ++line) {
    if (!items.Insert() ||
        !items.SetColumnValue("Lookup ALU", Variant("ALU-000" + std::to_string(1 + line % 9))) ||
        !items.SetColumnValue("Qty", Variant(std::to_string(1 + line % 3))) || !items.Post(false))
      throw std::runtime_error("a line was refused: " + items.LastErrorMessage());
  }
  return invoice;
}

void BM_ECMExport(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const std::unique_ptr<dataaccess::TInvoiceDAO> invoice = InvoiceOf(lines);
  for (auto _ : state) {
    invoice->CommitInvoice();
    state.PauseTiming();
    Setting().RemoveInvoiceFiles();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * lines);
}
// CPU time is that of the whole server process (the connection thread's
// look-ups included), not the processor's.
BENCHMARK(BM_ECMExport)
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Starting the processor and waiting for its end.
void BM_ProcessorRun(benchmark::State& state) {
  const std::string folder = Setting().Folder("ecm");
  std::string error;
  for (auto _ : state)
    if (common::RunAndWait(folder + "ecmproc.exe", {"-in", "-a"}, true, folder, error) != 0)
      state.SkipWithError(error.c_str());
}
BENCHMARK(BM_ProcessorRun)->Unit(benchmark::kMillisecond);

// One invoice file of the size of a 100-line document, flushed and named.
void BM_WriteInvoiceFile(benchmark::State& state) {
  const std::string bytes(static_cast<size_t>(state.range(0)), 'x');
  const std::string folder = Setting().Folder("procin");
  for (auto _ : state) {
    dataaccess::ecm::WriteECMInvoiceFile(folder, bytes);
    state.PauseTiming();
    Setting().RemoveInvoiceFiles();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WriteInvoiceFile)->Arg(150000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
