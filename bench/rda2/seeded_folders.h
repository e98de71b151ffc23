// Seeded data folders for the store benchmarks: one per customer count, made on first use
// and removed at exit. With TARVEX_BENCH_SEED_DIR set they are kept there (customers-N) and
// used again by later runs, so that a profile of a run holds no seeding.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "common/date_time.h"
#include "dataaccess/rda2/demo_seed.h"
#include "dataaccess/rda2/sqlite_rda_server.h"

namespace tarvex::bench {

class SeededFolders {
 public:
  ~SeededFolders() {
    std::error_code ec;
    for (auto& [count, path] : made_) std::filesystem::remove_all(path, ec);
  }
  const std::filesystem::path& For(int customers) { return Seeded(customers, true); }
  // A folder of this run alone, for a benchmark that changes it.
  const std::filesystem::path& Fresh(int customers) { return Seeded(-customers, false); }

  static SeededFolders& Shared() {
    static SeededFolders folders;
    return folders;
  }

 private:
  // Keyed by the customer count, negative for a fresh folder.
  const std::filesystem::path& Seeded(int key, bool mayKeep) {
    auto it = folders_.find(key);
    if (it != folders_.end()) return it->second;
    const int customers = key < 0 ? -key : key;
    std::string pattern;
    if (const char* kept = std::getenv("TARVEX_BENCH_SEED_DIR"); mayKeep && kept && *kept) {
      auto folder = std::filesystem::path(kept) / ("customers-" + std::to_string(customers));
      if (std::filesystem::exists(folder / rda2::kRdaDatabaseFileName))
        return folders_.emplace(key, folder).first->second;
      std::filesystem::create_directories(folder);
      pattern = folder.string();
    } else {
      pattern = (std::filesystem::temp_directory_path() / "tarvex-bench-XXXXXX").string();
      if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
      made_.emplace(key, pattern);
    }
    rda2::SeedOptions options;
    options.customers = customers;
    options.today = common::EncodeDate(2024, 3, 15);
    options.passwordIterations = 1000;
    options.overwrite = true;
    rda2::SeedDemoData(pattern, options);
    return folders_.emplace(key, pattern).first->second;
  }

  std::map<int, std::filesystem::path> folders_;
  std::map<int, std::filesystem::path> made_;  // removed at exit
};

}  // namespace tarvex::bench
