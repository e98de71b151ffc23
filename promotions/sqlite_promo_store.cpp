/*
 * Reads promotion rule tables from an SQLite file opened read-only, and creates a new file holding
 * every table of kPromoTables. OpenSQLitePromoStore opens and probes the file, then hands the
 * connection to SQLitePromoStore, whose Query finds the table by case-insensitive name, checks
 * that each defined column exists, selects the columns in definition order and converts every cell
 * through ConvertPromoCell into a PromoQuery of all rows. The connection and each statement are
 * owned by unique_ptr deleters, so they are released on every exit, throws included. Failures are
 * reported as EPromoDatabaseError or through the Throw helpers.
 */
#include "promotions/sqlite_promo_store.h"

#include "common/text.h"
#include "promotions/promo_store_backend.h"
#include "promotions/promo_tables.h"

#include <sqlite3.h>

#include <filesystem>
#include <vector>

namespace tarvex::promotions {
namespace {

using common::Variant;

struct CloseDb {
  // sqlite3_close_v2 defers the close until every statement of the connection is finalized.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStmt {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using DbHandle = std::unique_ptr<sqlite3, CloseDb>;
using StmtHandle = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// Readers wait this long for a writer that holds the file, as a shared Jet file would.
constexpr int kBusyTimeoutMs = 5000;

// Wraps the name in double quotes and doubles any embedded quote: a"b becomes "a""b".
std::string QuoteIdentifier(std::string_view AName) {
  std::string quoted = "\"";
  for (char c : AName) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Under SQLite's affinity rules DOUBLE gives REAL affinity, INTEGER integer affinity, TEXT text
// affinity, and CURRENCY, BOOLEAN and DATETIME numeric affinity.
const char* DeclaredType(PromoFieldType AType) {
  switch (AType) {
    case PromoFieldType::Integer:
      return "INTEGER";
    case PromoFieldType::Float:
      return "DOUBLE";
    case PromoFieldType::Currency:
      return "CURRENCY";
    case PromoFieldType::Boolean:
      return "BOOLEAN";
    case PromoFieldType::DateTime:
      return "DATETIME";
    case PromoFieldType::Text:
      return "TEXT";
  }
  return "";
}

class SQLitePromoStore : public PromoStore {
 public:
  SQLitePromoStore(std::string APath, DbHandle ADb) : path_(std::move(APath)), db_(std::move(ADb)) {}

  const std::string& Path() const override { return path_; }

  PromoQuery Query(const PromoTableDef& ATable) override {
    std::string table = FindTable(ATable);
    CheckColumns(ATable, table);

    std::string sql = "SELECT ";
    for (size_t i = 0; i < ATable.Columns.size(); ++i) {
      if (i) sql += ", ";
      sql += QuoteIdentifier(ATable.Columns[i].Name);
    }
    sql += " FROM " + QuoteIdentifier(table);
    StmtHandle stmt = Prepare(sql);

    std::vector<std::vector<Variant>> rows;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      std::vector<Variant>& row = rows.emplace_back();
      // The reserve keeps the row from reallocating while cells are appended, so the pointer to
      // its first cell stays valid.
      row.reserve(ATable.Columns.size());
      for (size_t i = 0; i < ATable.Columns.size(); ++i)
        row.push_back(ConvertPromoCell(NativeValue(stmt.get(), static_cast<int>(i), ATable), ATable,
                                       ATable.Columns[i], i > 0 ? &row[0] : nullptr));
    }
    // A step that ends in anything but SQLITE_DONE, such as a busy file past the timeout, throws
    // rather than returning part of the table.
    if (rc != SQLITE_DONE) ThrowReadFailed(ATable);
    return PromoQuery(ATable, std::move(rows));
  }

 private:
  StmtHandle Prepare(const std::string& ASql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_.get(), ASql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw EPromoDatabaseError("Reading \"" + path_ + "\" failed: " + sqlite3_errmsg(db_.get()));
    return StmtHandle(stmt);
  }

  [[noreturn]] void ThrowReadFailed(const PromoTableDef& ATable) {
    throw EPromoDatabaseError("Reading table \"" + std::string(ATable.Name) + "\" of \"" + path_ +
                              "\" failed: " + sqlite3_errmsg(db_.get()));
  }

  // The table's name as the file spells it; names match ignoring case, as in Access.
  std::string FindTable(const PromoTableDef& ATable) {
    StmtHandle stmt = Prepare(
        "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?1 COLLATE NOCASE");
    // The name is bound by pointer and length with SQLITE_STATIC, so SQLite does not copy it and
    // ATable.Name must outlive the statement, which ends with this method.
    sqlite3_bind_text(stmt.get(), 1, ATable.Name.data(), static_cast<int>(ATable.Name.size()), SQLITE_STATIC);
    int rc = sqlite3_step(stmt.get());
    // The spelling is copied into the returned string before the statement is finalized.
    if (rc == SQLITE_ROW) return reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    if (rc != SQLITE_DONE) ThrowReadFailed(ATable);
    ThrowTableNotFound(path_, ATable);
  }

  void CheckColumns(const PromoTableDef& ATable, const std::string& ATableName) {
    StmtHandle stmt = Prepare("SELECT name FROM pragma_table_info(?1)");
    // SQLITE_TRANSIENT makes SQLite take its own copy of the name.
    sqlite3_bind_text(stmt.get(), 1, ATableName.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::string> present;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
      present.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)));
    if (rc != SQLITE_DONE) ThrowReadFailed(ATable);
    // Every defined column must be present, matched ignoring case; extra columns in the file are
    // ignored.
    for (const PromoColumnDef& column : ATable.Columns) {
      bool found = false;
      for (const std::string& name : present) found = found || common::SameText(name, column.Name);
      if (!found) ThrowColumnNotFound(ATable, column);
    }
  }

  static Variant NativeValue(sqlite3_stmt* AStmt, int AColumn, const PromoTableDef& ATable) {
    switch (sqlite3_column_type(AStmt, AColumn)) {
      case SQLITE_INTEGER:
        return Variant(static_cast<int64_t>(sqlite3_column_int64(AStmt, AColumn)));
      case SQLITE_FLOAT:
        return Variant(sqlite3_column_double(AStmt, AColumn));
      case SQLITE_TEXT: {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(AStmt, AColumn));
        // Text is read with its byte count and converted from UTF-8 to CP1252; integers, floats
        // and NULL map to matching variants, and any other cell type throws.
        return Variant(Utf8ToCp1252(std::string_view(text, sqlite3_column_bytes(AStmt, AColumn))));
      }
      case SQLITE_NULL:
        return Variant::Null();
      default:
        ThrowUnreadableCell(ATable, ATable.Columns[static_cast<size_t>(AColumn)]);  // a blob
    }
  }

  std::string path_;
  DbHandle db_;
};

}  // namespace

std::unique_ptr<PromoStore> OpenSQLitePromoStore(const std::string& APath) {
  sqlite3* raw = nullptr;
  // NOMUTEX leaves the connection without SQLite's own locking, so one thread may use it at a
  // time. The handle is wrapped before rc is checked because SQLite can return one even when
  // opening fails, and it must still be closed.
  int rc = sqlite3_open_v2(APath.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  DbHandle db(raw);
  if (rc != SQLITE_OK) ThrowConnectionFailed(APath);
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  // Opening is lazy: a damaged file only shows itself when its schema is read.
  sqlite3_stmt* probe = nullptr;
  // Counting sqlite_master forces the schema to be read, so a file that is not a readable database
  // fails here instead of in the first Query.
  rc = sqlite3_prepare_v2(db.get(), "SELECT count(*) FROM sqlite_master", -1, &probe, nullptr);
  StmtHandle probeStmt(probe);
  if (rc != SQLITE_OK || sqlite3_step(probe) != SQLITE_ROW) ThrowConnectionFailed(APath);
  return std::make_unique<SQLitePromoStore>(APath, std::move(db));
}

void CreateSQLitePromoDatabase(const std::string& APath) {
  std::error_code ec;
  // With an error_code, exists does not throw; an error while checking counts as no file.
  if (std::filesystem::exists(APath, ec))
    throw EPromoDatabaseError("Promotions database \"" + APath + "\" already exists");
  // The tables are created in one transaction, so an error leaves none of them.
  std::string ddl = "BEGIN;";
  for (const PromoTableDef* table : kPromoTables) {
    ddl += "CREATE TABLE " + QuoteIdentifier(table->Name) + " (";
    for (size_t i = 0; i < table->Columns.size(); ++i) {
      const PromoColumnDef& column = table->Columns[i];
      if (i) ddl += ", ";
      ddl += QuoteIdentifier(column.Name) + " " + DeclaredType(column.Type);
      // The first column is the row id, numbered by the database as Access numbers it.
      if (i == 0) ddl += " PRIMARY KEY";
    }
    ddl += ");";
  }
  ddl += "COMMIT;";

  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(APath.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  DbHandle db(raw);
  char* error = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_exec(db.get(), ddl.c_str(), nullptr, nullptr, &error);
  // The handle is released before closing; if the close itself fails, db is empty and the message
  // comes from sqlite3_errstr.
  if (rc == SQLITE_OK) rc = sqlite3_close_v2(db.release());
  if (rc != SQLITE_OK) {
    std::string message = error ? error : (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
    sqlite3_free(error);
    db.reset();
    // The file left by the failed attempt is removed, and an error while removing it is ignored.
    std::filesystem::remove(APath, ec);
    throw EPromoDatabaseError("Creating \"" + APath + "\" failed: " + message);
  }
}

}  // namespace tarvex::promotions
