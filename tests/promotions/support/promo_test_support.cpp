/*
 * Backs the promotions test helpers: a clock that installs itself as the promotions clock while it
 * lives, builders of date-time values from calendar parts, and writers of files and SQLite
 * statements that raise std::runtime_error when they fail.
 */
#include "support/promo_test_support.h"

#include "common/date_time.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tarvex::promotions::testing {

TestClock::TestClock(common::TDateTime now) : now_(now) {
  SetPromoClock(this);
}
// The destructor sets the promotions clock to null, not to any clock installed earlier, so nested
// clocks do not restore one another.
TestClock::~TestClock() {
  SetPromoClock(nullptr);
}

// The date part and the time part are summed, so DT(y, m, d) with the defaults is midnight of that
// day.
common::TDateTime DT(int year, int month, int day, int hour, int minute, int second) {
  return common::EncodeDate(year, month, day) + common::EncodeTime(hour, minute, second, 0);
}

// Only the time part, with no date added.
common::TDateTime TM(int hour, int minute, int second) {
  return common::EncodeTime(hour, minute, second, 0);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // The stream is checked after writing, so a failure to open and a failure to write both raise.
  if (!out) throw std::runtime_error("cannot write " + path);
}

void ExecSql(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  char* error = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // The message prefers the text sqlite3_exec filled in; when opening failed or exec gave none, it
  // falls back to the generic text for the result code.
  std::string message = error ? error : sqlite3_errstr(rc);
  sqlite3_free(error);
  // Closing comes before the throw and also after a failed open, since sqlite3_open_v2 can hand
  // back a handle on failure and closing a null handle does nothing.
  sqlite3_close_v2(db);
  if (rc != SQLITE_OK) throw std::runtime_error("SQL failed: " + message);
}

}  // namespace tarvex::promotions::testing
