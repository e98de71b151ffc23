// Statements per second of the script engine on a loop of IF, SET with
// concatenation and a built-in, beside the same loop run by Lua 5.4.
//
// Each turn runs seven statements in both languages: the loop test, IF, the
// concatenation, the end of the IF, LEN, the counter and the end of the loop.
#include "script/script_engine.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <cstdio>
#include <string>

using namespace tarvex::script;

namespace {

constexpr int kTurns = 100'000;
constexpr int kStatementsPerTurn = 7;

const char* kLoop =
    "SET I = 0\r\n"
    "SET ROW = \"\"\r\n"
    "WHILE I < 100000 DO\r\n"
    "IF I >= 0 THEN\r\n"
    "SET ROW = \"Item:\" + I + CHR(59)\r\n"
    "ENDIF\r\n"
    "SET L = LEN(ROW)\r\n"
    "SET I = INCVALUE(I)\r\n"
    "ENDWHILE\r\n";

// Lua's loop measures itself with os.clock, the process's CPU time; the engine's
// run is measured the same way, so that a loaded machine stretches neither more.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

size_t HeapInUse() {
  return mallinfo2().uordblks;
}

// The counter command, as the command layer gives it (a command's text is
// worked out on every call, CHR( once per line), and a look at the heap early
// in the run and at its last turn.
class BenchEngine : public TSimpleScriptLanguageEngine {
 public:
  size_t heapEarly = 0, heapLate = 0;

  void PreProcessStringExpression(std::string& S) override {
    if (S.starts_with("INCVALUE(")) {
      std::string value;
      ResolveUserVar(std::string_view(S).substr(9, S.size() - 10), value);
      const int next = std::atoi(value.c_str()) + 1;
      if (next == 1000) heapEarly = HeapInUse();
      if (next == kTurns) heapLate = HeapInUse();
      S.assign(1, '"');
      S += std::to_string(next);
      S += '"';
      return;
    }
    TSimpleScriptLanguageEngine::PreProcessStringExpression(S);
  }
  bool PreProcessIsFixed(std::string_view S) override {
    return S.find("INCVALUE(") == std::string_view::npos && BuiltInsAreFixed(S);
  }
};

double gEngineRate = 0, gLuaRate = 0;

void BM_ScriptEngineLoop(benchmark::State& state) {
  double best = 0;
  long heapGrowth = 0;
  for (auto _ : state) {
    BenchEngine engine;
    engine.SetScriptStream(std::make_unique<TAnsiTextStream>(std::make_unique<TStringStream>(kLoop)));
    engine.SetScriptIsOpen(true);
    engine.OpenScript();
    const double t0 = ThreadSeconds();
    engine.Execute(true);
    const double seconds = ThreadSeconds() - t0;
    if (!engine.ErrorMessage().empty() || engine.ScriptVars().Value("I") != std::to_string(kTurns))
      state.SkipWithError(engine.ErrorMessage().c_str());
    best = std::max(best, kTurns * kStatementsPerTurn / seconds);
    heapGrowth = static_cast<long>(engine.heapLate) - static_cast<long>(engine.heapEarly);
  }
  gEngineRate = best;
  state.counters["statements/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kTurns * kStatementsPerTurn, benchmark::Counter::kIsRate);
  state.counters["heap_growth_bytes"] = static_cast<double>(heapGrowth);
}
BENCHMARK(BM_ScriptEngineLoop)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_Lua54Loop(benchmark::State& state) {
  const std::string command =
      std::string(TARVEX_LUA54) + " " + TARVEX_LUA_LOOP + " " + std::to_string(kTurns);
  double best = 0, total = 0;
  for (auto _ : state) {
    FILE* lua = popen(command.c_str(), "r");
    double seconds = 0;
    if (!lua || std::fscanf(lua, "%lf", &seconds) != 1 || seconds <= 0) {
      if (lua) pclose(lua);
      state.SkipWithError("lua5.4 did not run");
      return;
    }
    pclose(lua);
    state.SetIterationTime(seconds);
    total += seconds;
    best = std::max(best, kTurns * kStatementsPerTurn / seconds);
  }
  gLuaRate = best;
  state.counters["statements/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kTurns * kStatementsPerTurn / total);
}
BENCHMARK(BM_Lua54Loop)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gEngineRate > 0 && gLuaRate > 0)
    std::printf("best statements/s: engine %.3g, Lua 5.4 %.3g, engine/Lua %.2f (target 0.50)\n", gEngineRate,
                gLuaRate, gEngineRate / gLuaRate);
  return 0;
}
