#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "dataaccess/rda2/demo_seed.h"
#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "tests/common/support/temp_folder.h"

namespace tarvex::rda2::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
using testsupport::TempFolder;

// The small seed the store tests run on: fixed day 15 March 2024, cheap password hashes.
SeedOptions TestSeed();

// Logs in to a folder as the seed's default user.
std::unique_ptr<IRdaDB> LoginTo(const std::filesystem::path& folder, SqliteRdaOptions options = {});

// Rows of a raw SQL count on the folder's store file, read past the data server.
int64_t CountRows(const std::filesystem::path& folder, const std::string& sql);
// The first column of every row of a raw SQL query on the folder's store file.
std::vector<int64_t> IntColumn(const std::filesystem::path& folder, const std::string& sql);

// Holds the store's write turn on a connection of this process, in a
// transaction with one customer "Holder" posted, until the returned function is called.
std::function<void()> HoldTheStoreWrite(const std::filesystem::path& folder);

// The folder's store file opened past the data server, as another program would open it.
class RawStore {
 public:
  explicit RawStore(const std::filesystem::path& folder);
  ~RawStore();
  RawStore(const RawStore&) = delete;
  RawStore& operator=(const RawStore&) = delete;
  void Exec(const std::string& sql);  // raises std::runtime_error on failure

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace tarvex::rda2::testing
