#include "support/store_fixture.h"

#include <sqlite3.h>

#include <stdexcept>

namespace tarvex::rda2::testing {

SeedOptions TestSeed() {
  SeedOptions options;
  options.today = common::EncodeDate(2024, 3, 15);
  options.passwordIterations = 1000;
  return options;
}

std::unique_ptr<IRdaDB> LoginTo(const std::filesystem::path& folder, SqliteRdaOptions options) {
  auto db = CreateSqliteRdaServer(std::move(options));
  db->Login(folder.string(), 1, kDefaultDbUser, kDefaultDbPassword);
  return db;
}

int64_t CountRows(const std::filesystem::path& folder, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2((folder / kRdaDatabaseFileName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    n = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return n;
}

}  // namespace tarvex::rda2::testing
