// The real program on a seeded store for the store benchmarks, its REST sessions, and the
// alternated pairs the benchmarks report as ratios with their spread.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dataaccess/rda2/demo_seed.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"

namespace tarvex::bench {

using server::testing::E2EServer;
using server::testing::HttpReply;
using server::testing::LoopbackClient;

// The program as a site runs it (log level 1), on a data folder seeded with the options.
// With TARVEX_BENCH_SEED_DIR set, a seed is made there once (by the folder name given) and
// copied for each run, so that a store of 200,000 invoices is seeded only once.
inline std::unique_ptr<E2EServer> StartServer(const rda2::SeedOptions& AOptions, const std::string& ASeedName) {
  namespace fs = std::filesystem;
  auto server = std::make_unique<E2EServer>();
  const fs::path data = server->DataDir();
  rda2::SeedOptions options = AOptions;
  options.overwrite = true;
  options.retailFolder = fs::path(server->ProgramDir()).parent_path().parent_path() / "drive/Retail";
  options.passwordIterations = 1000;
  const char* kept = std::getenv("TARVEX_BENCH_SEED_DIR");
  if (kept && *kept) {
    const fs::path seed = fs::path(kept) / ASeedName;
    if (!fs::exists(seed / rda2::kRdaDatabaseFileName)) {
      rda2::SeedOptions once = options;
      once.retailFolder = seed / "Retail";
      rda2::SeedDemoData(seed, once);
    }
    for (const char* name : {rda2::kRdaDatabaseFileName, rda2::kPreferencesFileName})
      fs::copy_file(seed / name, data / name, fs::copy_options::overwrite_existing);
  } else {
    rda2::SeedDemoData(data, options);
  }
  server->SetLogLevel(1);
  server->Start();
  // A start logs "started" before the REST listener is up.
  for (int i = 0; i < 600 && !server::testing::PortAnswers(server->RESTPort()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return server;
}

// One logged-in REST session with its own connection.
class TSession {
 public:
  explicit TSession(E2EServer& AServer) : FClient(AServer.RESTPort()) {
    HttpReply login = FClient.Send("POST", "/v1/rest/auth", "",
                                   {{"tvx-auth-username", E2EServer::kUser},
                                    {"tvx-auth-password", E2EServer::kPassword},
                                    {"tvx-auth-workstation", "1"}});
    if (login.Status != 200) throw std::runtime_error("login failed: " + login.Body);
    FToken = login.Response.get("tvx-auth-token", "");
  }
  HttpReply Send(const std::string& AMethod, const std::string& AUri, const std::string& ABody = "") {
    return FClient.Send(AMethod, AUri, ABody, {{"tvx-auth-token", FToken}, {"Accept", "application/xml"}});
  }

 private:
  LoopbackClient FClient;
  std::string FToken;
};

// Runs AThreads workers for AWindow, each calling its step until the time is up; the steps
// that answered true per second. AMakeWorker is called on each worker's thread.
inline double StepsPerSecond(int AThreads, std::chrono::milliseconds AWindow,
                             const std::function<std::function<bool()>(int)>& AMakeWorker,
                             std::atomic<int64_t>& AFailures) {
  std::atomic<int64_t> done{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < AThreads; ++t)
    workers.emplace_back([&, t] {
      std::function<bool()> step = AMakeWorker(t);
      ++ready;
      while (!go) std::this_thread::yield();
      while (!stop) (step() ? done : AFailures)++;
    });
  while (ready < AThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto start = std::chrono::steady_clock::now();
  go = true;
  std::this_thread::sleep_for(AWindow);
  stop = true;
  for (auto& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(done) / seconds;
}

// The median and the spread of the pairs' ratios, as counters of the benchmark.
inline void ReportRatios(benchmark::State& AState, const std::string& AName, std::vector<double> ARatios) {
  if (ARatios.empty()) return;
  std::sort(ARatios.begin(), ARatios.end());
  const size_t n = ARatios.size();
  const double median = n % 2 ? ARatios[n / 2] : (ARatios[n / 2 - 1] + ARatios[n / 2]) / 2;
  AState.counters[AName] = median;
  AState.counters[AName + "_min"] = ARatios.front();
  AState.counters[AName + "_max"] = ARatios.back();
}

// Pairs to alternate: TARVEX_BENCH_PAIRS, 5 unless set.
inline int Pairs() {
  const char* pairs = std::getenv("TARVEX_BENCH_PAIRS");
  const int n = pairs ? std::atoi(pairs) : 0;
  return n > 0 ? n : 5;
}

}  // namespace tarvex::bench
