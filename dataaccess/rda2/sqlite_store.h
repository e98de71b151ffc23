#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dataaccess/rda2/field_catalogue.h"
#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rda2/sqlite_rda_server.h"

// Inside the embedded store: the SQLite connection shared by a connection object
// and its tables, and the layout of the store's SQL tables.
namespace tarvex::rda2::store {

[[noreturn]] void Fail(const std::string& message, EOleException::Kind kind = EOleException::Kind::Failure);

// The SQL column of a field: "f<field id>".
inline std::string FieldColumn(int32_t fieldId) {
  std::string column = "f";
  column += std::to_string(fieldId);
  return column;
}

// The SQL layout of one catalogue table: columns "f<field id>" in catalogue order.
struct TableShape {
  int32_t tableId = 0;
  const CatalogueTable* table = nullptr;
  std::vector<const CatalogueField*> fields;
  std::unordered_map<int32_t, int> columnOfField;
  std::map<int32_t, int> columnOfIndex;  // index id -> column
  std::string sqlName;                   // t<id>, or n<id> for a nested table
  std::string columnList;                // "f1,f2,..."
  int periodColumn = -1;                 // the CreatedStamp column of a table read by month
  bool nested = false;

  int Column(int32_t fieldId) const {
    auto it = columnOfField.find(fieldId);
    return it == columnOfField.end() ? -1 : it->second;
  }
};

const TableShape& Shape(int32_t tableId);  // raises for a table the catalogue lacks

// SQL text of the schema, one statement per entry.
std::vector<std::string> SchemaStatements();
inline constexpr const char* kSchemaVersion = "1";

// Properties of a tender, in column order (p0, p1, ...).
struct TenderProperty {
  const char* name;
  RdaDomain domain;
  int32_t size;
};
const std::vector<TenderProperty>& TenderProperties();

class StoreCore {
 public:
  explicit StoreCore(std::shared_ptr<RdaFaultInjector> faults);
  ~StoreCore();

  // Every call: the owning thread, a live connection, then any armed failure.
  void Enter(RdaFaultPoint point) {
    Enter();
    if (faults_) faults_->Check(point);
  }
  void Enter() {
    CheckThread();
    if (!db_) Fail("The connection to the data server is not logged in");
  }
  void CheckThread() const;

  void Open(const std::filesystem::path& file);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }

  sqlite3* Db() const { return db_; }
  sqlite3_stmt* Statement(const std::string& sql);
  void Exec(const std::string& sql);
  void Check(int rc, const std::string& what);
  RdaFaultInjector* Faults() const { return faults_.get(); }
  // Changes whenever the connection closes, so that statements kept elsewhere can tell.
  uint64_t Epoch() const { return epoch_; }

  std::filesystem::path folder;
  int32_t workstation = 0;

 private:
  sqlite3* db_ = nullptr;
  std::thread::id owner_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  std::shared_ptr<RdaFaultInjector> faults_;
  uint64_t epoch_ = 0;
};

// A prepared statement in use; reset when it goes out of scope.
class Query {
 public:
  Query(StoreCore& core, const std::string& sql) : core_(core), stmt_(core.Statement(sql)) {}
  Query(StoreCore& core, sqlite3_stmt* stmt) : core_(core), stmt_(stmt) {}
  ~Query() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  void Bind(int index, const Variant& value);  // 1-based, by the value's stored kind
  void BindInt(int index, int64_t value) { core_.Check(sqlite3_bind_int64(stmt_, index, value), "bind"); }
  void BindDouble(int index, double value) { core_.Check(sqlite3_bind_double(stmt_, index, value), "bind"); }
  bool Step();                                   // true while rows come
  Variant Column(int column, RdaDomain domain);  // 0-based
  int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
  bool IsNull(int column) { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  sqlite3_stmt* Handle() { return stmt_; }

 private:
  StoreCore& core_;
  sqlite3_stmt* stmt_;
};

// One record's values as SQLite gave them, copied out without making a variant of each:
// a walk reads only a few fields of every record.
class RawRow {
 public:
  void Read(sqlite3_stmt* stmt, int columns);
  Variant Get(int column, RdaDomain domain) const;
  int Columns() const { return static_cast<int>(cells_.size()); }

 private:
  struct Cell {
    int type;
    int64_t integer;
    double real;
    size_t offset;
    size_t size;
  };
  std::vector<Cell> cells_;
  std::string bytes_;
};

// SAVEPOINT around one post or delete: rolled back unless released.
class Savepoint {
 public:
  explicit Savepoint(StoreCore& core);
  ~Savepoint();
  void Release();

 private:
  StoreCore& core_;
  bool done_ = false;
};

}  // namespace tarvex::rda2::store
