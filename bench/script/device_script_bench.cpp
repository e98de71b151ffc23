// A device's script on the Retail Pro 8 command set: it walks 1,000 customers of a seeded store
// and gathers five values of each with GETVALUE into one text, as a device builds its lists.
// Reports records per second.
#include <benchmark/benchmark.h>

#include <time.h>

#include <memory>
#include <string>

#include "bench/rda2/seeded_folders.h"
#include "dataaccess/dao_factory.h"
#include "dataaccess/dao_registration.h"
#include "dataaccess/rda_db_wrapper.h"
#include "script/v8_script_language.h"

namespace {

using namespace tarvex;

// The script's thread is the only busy one: the process's CPU time is its time, which a loaded
// machine stretches less than the wall clock.
double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

constexpr int kStoreCustomers = 2000;
constexpr int kWalked = 1000;

const char* kDeviceScript =
    "SET H = CreateBO( 5 )\r\n"
    "SET rstat = Open( H )\r\n"
    "SET rstat = EOF( H )\r\n"
    "SET rowcnt = 0\r\n"
    "SET LIST = \"\"\r\n"
    "WHILE rstat = \"FALSE\" DO\r\n"
    "  SET SID = GetValue( H, \"Cust Sid\" )\r\n"
    "  SET FIRST = GetValue( H, \"First Name\" )\r\n"
    "  SET LAST = GetValue( H, \"Last Name\" )\r\n"
    "  SET PHONE = GetValue( H, \"Phone1\" )\r\n"
    "  SET MAIL = GetValue( H, \"EMail\" )\r\n"
    "  SET LIST = LIST + SID + \";\" + FIRST + \";\" + LAST + \";\" + PHONE + \";\" + MAIL + CHR(13) + CHR(10)\r\n"
    "  SET rowcnt = IncValue( rowcnt )\r\n"
    "  IF rowcnt = 1000 THEN\r\n"
    "    SET rstat = \"TRUE\"\r\n"
    "  ELSE\r\n"
    "    SET rstat = Next( H )\r\n"
    "    SET rstat = EOF( H )\r\n"
    "  ENDIF\r\n"
    "ENDWHILE\r\n"
    "SET rstat = Close( H )\r\n";

void BM_DeviceScriptWalk(benchmark::State& state) {
  const auto& folder = bench::SeededFolders::Shared().For(kStoreCustomers);
  auto factory = std::make_unique<dataaccess::TTarvexDAOFactory>();
  dataaccess::RegisterTarvexV8DataAccessObjects(*factory);
  dataaccess::SetDAOFactory(std::move(factory));
  {
    dataaccess::TRdaDBWrapper wrapper(folder.string(), 1, rda2::kDefaultDbUser, rda2::kDefaultDbPassword);
    wrapper.Prepare();
    int64_t records = 0;
    const double cpu0 = ProcessSeconds();
    for (auto _ : state) {
      script::TTarvexV8ScrLang processor(&wrapper);
      processor.SetScript(kDeviceScript);
      processor.OpenScript();
      processor.Execute(true);
      if (!processor.ErrorMessage().empty()) {
        state.SkipWithError(processor.ErrorMessage().c_str());
        break;
      }
      if (processor.ScriptVars().Value("ROWCNT") != std::to_string(kWalked)) {
        state.SkipWithError("the script did not walk its records");
        break;
      }
      benchmark::DoNotOptimize(processor.ScriptVars().Value("LIST").size());
      records += kWalked;
    }
    const double cpuSeconds = ProcessSeconds() - cpu0;
    state.SetItemsProcessed(records);
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    if (cpuSeconds > 0) state.counters["records/cpu_s"] = static_cast<double>(records) / cpuSeconds;
  }
  dataaccess::SetDAOFactory(nullptr);
}
// The script runs on the connection's thread: its time is the wall-clock time.
BENCHMARK(BM_DeviceScriptWalk)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
