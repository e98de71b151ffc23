#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "dataaccess/rda2/sqlite_store.h"

namespace tarvex::rda2::store {

// The database file of a folder opened directly, outside any connection
// object: for creating it, managing its users, backing it up and the notes
// of the held files. Closed with the object.
class DirectStore {
 public:
  DirectStore(const std::filesystem::path& file, int flags) {
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      Fail("The data store " + file.string() + " cannot be opened: " + message);
    }
  }
  ~DirectStore() { sqlite3_close(db_); }
  DirectStore(const DirectStore&) = delete;
  DirectStore& operator=(const DirectStore&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      Fail("The data store failed: " + message);
    }
  }
  sqlite3* db_ = nullptr;
};

}  // namespace tarvex::rda2::store
