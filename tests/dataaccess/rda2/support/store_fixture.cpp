/*
 * Test helpers for the store. They provide a fixed seed and a log-in, plus raw SQL access to the
 * store file that goes past the data server: read-only queries, a read-write connection, and a
 * background transaction that holds the write. IntColumn and CountRows each open their own
 * connection and close it before returning. HoldTheStoreWrite returns only after its thread has
 * posted a row inside an open transaction. The store stays held until the returned function is
 * called, and that call also joins the thread.
 */
#include "support/store_fixture.h"

#include <sqlite3.h>

#include <future>
#include <stdexcept>
#include <thread>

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

std::vector<int64_t> IntColumn(const std::filesystem::path& folder, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2((folder / kRdaDatabaseFileName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  // A reader of a log-mode file can find it busy for a moment while a writer
  // of the store ends a commit; it waits as the store's own connections do.
  sqlite3_busy_timeout(db, 60'000);
  sqlite3_stmt* stmt = nullptr;
  std::vector<int64_t> values;
  // If the query does not prepare, no row is stepped and the result is empty.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK)
    while (sqlite3_step(stmt) == SQLITE_ROW) values.push_back(sqlite3_column_int64(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return values;
}

int64_t CountRows(const std::filesystem::path& folder, const std::string& sql) {
  std::vector<int64_t> values = IntColumn(folder, sql);
  // An empty result, from a query with no rows or one that did not prepare, gives -1, which no
  // real count can equal.
  return values.empty() ? -1 : values.front();
}

std::function<void()> HoldTheStoreWrite(const std::filesystem::path& folder) {
  // The release promise is shared so that both the thread and the returned function can reach it.
  // The holding promise is moved into the thread, which fulfils it once the row is posted.
  auto release = std::make_shared<std::promise<void>>();
  std::promise<void> holding;
  auto held = holding.get_future();
  auto thread = std::make_shared<std::thread>([folder, release, holding = std::move(holding)]() mutable {
    auto db = LoginTo(folder);
    RunInRdaTransaction(*db, [&] {
      auto table = db->OpenTable(2);
      table->Insert();
      table->Document()->WriteField(213, Variant("Holder"));
      table->Post();
      holding.set_value();
      // Blocks inside the transaction, so the write stays held until the returned function sets
      // release.
      release->get_future().wait();
    });
  });
  // Waits until the row is posted, so the caller never tests against a store that is not yet held.
  held.wait();
  // The returned function must be called exactly once: it releases the transaction and joins the
  // thread, and a second set_value on the same promise throws std::future_error.
  return [release, thread] {
    release->set_value();
    thread->join();
  };
}

RawStore::RawStore(const std::filesystem::path& folder) {
  // The store file is opened read-write without the create flag, so a folder with no store file
  // throws instead of getting a new empty database.
  if (sqlite3_open_v2((folder / kRdaDatabaseFileName).c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open the store file");
}

RawStore::~RawStore() {
  sqlite3_close(db_);
}

void RawStore::Exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // sqlite3_exec may leave error null, hence the fallback text. The message is freed before
    // throwing.
    std::string message = error ? error : "failed";
    sqlite3_free(error);
    throw std::runtime_error(sql + ": " + message);
  }
}

}  // namespace tarvex::rda2::testing
