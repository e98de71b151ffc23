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
  const std::filesystem::path& For(int customers) {
    auto it = folders_.find(customers);
    if (it != folders_.end()) return it->second;
    std::string pattern;
    if (const char* kept = std::getenv("TARVEX_BENCH_SEED_DIR"); kept && *kept) {
      auto folder = std::filesystem::path(kept) / ("customers-" + std::to_string(customers));
      if (std::filesystem::exists(folder / rda2::kRdaDatabaseFileName))
        return folders_.emplace(customers, folder).first->second;
      std::filesystem::create_directories(folder);
      pattern = folder.string();
    } else {
      pattern = (std::filesystem::temp_directory_path() / "tarvex-bench-XXXXXX").string();
      if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
      made_.emplace(customers, pattern);
    }
    rda2::SeedOptions options;
    options.customers = customers;
    options.today = common::EncodeDate(2024, 3, 15);
    options.passwordIterations = 1000;
    options.overwrite = true;
    rda2::SeedDemoData(pattern, options);
    return folders_.emplace(customers, pattern).first->second;
  }

  static SeededFolders& Shared() {
    static SeededFolders folders;
    return folders;
  }

 private:
  std::map<int, std::filesystem::path> folders_;
  std::map<int, std::filesystem::path> made_;  // removed at exit
};

}  // namespace tarvex::bench
