// Statements per second of the script engine on a loop of IF, SET with
// concatenation and a built-in, beside the same loop run by Lua 5.4.
//
// Each turn runs seven statements in both languages: the loop test, IF, the
// concatenation, the end of the IF, LEN, the counter and the end of the loop.
#include "script/script_engine.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>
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
  bool PreProcessIsBuiltIn(std::string_view S) override { return !S.starts_with("INCVALUE("); }
  bool PreProcessIsFixed(std::string_view S) override {
    return S.find("INCVALUE(") == std::string_view::npos && BuiltInsAreFixed(S);
  }
};

double gEngineRate = 0, gLuaRate = 0;

// One run of the loop by AEngine, in CPU seconds of its thread; 0 on a failure.
double RunEngine(BenchEngine& engine) {
  engine.SetScriptStream(std::make_unique<TAnsiTextStream>(std::make_unique<TStringStream>(kLoop)));
  engine.SetScriptIsOpen(true);
  engine.OpenScript();
  const double t0 = ThreadSeconds();
  engine.Execute(true);
  const double seconds = ThreadSeconds() - t0;
  if (!engine.ErrorMessage().empty() || engine.ScriptVars().Value("I") != std::to_string(kTurns)) return 0;
  return seconds;
}

double EngineSeconds() {
  BenchEngine engine;
  return RunEngine(engine);
}

// One run of the loop by Lua, in the CPU seconds it measures itself; 0 on a failure.
double LuaSeconds() {
  const std::string command =
      std::string(TARVEX_LUA54) + " " + TARVEX_LUA_LOOP + " " + std::to_string(kTurns);
  FILE* lua = popen(command.c_str(), "r");
  double seconds = 0;
  if (!lua) return 0;
  if (std::fscanf(lua, "%lf", &seconds) != 1) seconds = 0;
  pclose(lua);
  return seconds;
}

void BM_ScriptEngineLoop(benchmark::State& state) {
  double best = 0;
  long heapGrowth = 0;
  for (auto _ : state) {
    BenchEngine engine;
    const double seconds = RunEngine(engine);
    if (seconds <= 0) {
      state.SkipWithError(engine.ErrorMessage().empty() ? "the loop did not run" : engine.ErrorMessage().c_str());
      break;
    }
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

// Pairs of one engine run and one Lua run, alternated so that a change in the
// machine's load falls on both sides; each pair's ratio is Lua's CPU time over
// the engine's (TARVEX_BENCH_PAIRS pairs, 21 unless set).
void RunPairs() {
  const char* env = std::getenv("TARVEX_BENCH_PAIRS");
  const int pairs = env ? std::max(1, std::atoi(env)) : 21;
  std::vector<double> ratios;
  for (int i = 0; i < pairs; ++i) {
    const double engine = EngineSeconds();
    const double lua = LuaSeconds();
    if (engine <= 0 || lua <= 0) {
      std::printf("engine/Lua pairs: a run failed\n");
      return;
    }
    ratios.push_back(lua / engine);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("engine/Lua CPU time, %d alternated pairs: median %.2f (%.2f-%.2f) (target 0.75)\n", pairs,
              ratios[ratios.size() / 2], ratios.front(), ratios.back());
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gEngineRate > 0 && gLuaRate > 0)
    std::printf("best statements/s: engine %.3g, Lua 5.4 %.3g, engine/Lua %.2f\n", gEngineRate, gLuaRate,
                gEngineRate / gLuaRate);
  RunPairs();
  return 0;
}
