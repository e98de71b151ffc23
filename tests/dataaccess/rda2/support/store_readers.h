#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "dataaccess/rda2/sqlite_rda_server.h"

// What the connections of a store hold of it, seen from past the data server, as another
// program sees the store file.
namespace tarvex::rda2::testing {

namespace detail {
inline sqlite3* OpenPastTheServer(const std::filesystem::path& folder) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((folder / kRdaDatabaseFileName).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open the store file");
  }
  return db;
}
}  // namespace detail

// Commits a change that leaves every value as it was, as another program writing the store.
inline void CommitPastTheServer(const std::filesystem::path& folder) {
  sqlite3* db = detail::OpenPastTheServer(folder);
  const int rc = sqlite3_exec(db, "UPDATE t2 SET f213 = f213 WHERE rid = (SELECT MIN(rid) FROM t2)", nullptr,
                              nullptr, nullptr);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot write the store file");
}

// Whether a checkpoint that empties the write-ahead log would have to wait, because some
// connection still reads the store as it was before the last commit. Asked without waiting.
inline bool ACheckpointWaitsForAReader(const std::filesystem::path& folder) {
  sqlite3* db = detail::OpenPastTheServer(folder);
  sqlite3_busy_timeout(db, 0);
  sqlite3_stmt* stmt = nullptr;
  bool waits = true;
  if (sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    waits = sqlite3_column_int(stmt, 0) != 0;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return waits;
}

}  // namespace tarvex::rda2::testing
