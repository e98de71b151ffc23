#pragma once

#include <sqlite3.h>

#include <atomic>
#include <string_view>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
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
  std::vector<int16_t> columnOfField;    // field id -> column, -1 for none (ids are small)
  std::map<int32_t, int> columnOfIndex;  // index id -> column
  std::string sqlName;                   // t<id>, or n<id> for a nested table
  std::string columnList;                // "f1,f2,..."
  int periodColumn = -1;                 // the CreatedStamp column of a table read by month
  std::vector<int> numberColumns;        // the fields the store numbers: no two records share a number
  bool nested = false;

  int Column(int32_t fieldId) const {
    return fieldId < 0 || static_cast<size_t>(fieldId) >= columnOfField.size() ? -1 : columnOfField[fieldId];
  }
};

const TableShape& Shape(int32_t tableId);  // raises for a table the catalogue lacks

// A table read by month keeps each record's month in a column of its own, which leads every
// index of the table: a month is then read, counted and sought in without touching the others.
inline constexpr const char* kMonthColumn = "pm";
inline int64_t MonthKey(int32_t year, int32_t month) {
  return int64_t{year} * 12 + (month - 1);
}
// The month of a CreatedStamp value; Null for none (such a record is in no month).
Variant MonthOf(const Variant& stamp);

// SQL text of the schema, one statement per entry.
std::vector<std::string> SchemaStatements();
inline constexpr const char* kSchemaVersion = "1";

// The answers kept for clients' Idempotency-Keys (kept_answers.h): a write's
// note, made with it, and the answer once it is made (status NULL until then).
inline constexpr const char* kKeptAnswerTableIfMissing =
    "CREATE TABLE IF NOT EXISTS kept_answer(owner TEXT NOT NULL, idem_key TEXT NOT NULL, request TEXT NOT NULL,"
    " id TEXT NOT NULL, stored INTEGER NOT NULL, status INTEGER, content_type TEXT, headers TEXT, body BLOB,"
    " PRIMARY KEY(owner, idem_key))";
inline constexpr const char* kKeptAnswerIndexIfMissing =
    "CREATE INDEX IF NOT EXISTS kept_answer_stored ON kept_answer(stored)";

// Properties of a tender, in column order (p0, p1, ...).
struct TenderProperty {
  const char* name;
  RdaDomain domain;
  int32_t size;
};
const std::vector<TenderProperty>& TenderProperties();

// The turn to write, taken by one connection at a time; the others wait on a condition
// rather than in SQLite's sleeping busy retries.
class WriteTurn {
 public:
  bool TakeWithin(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (taken_) StoreCounters().busyWaits.fetch_add(1, std::memory_order_relaxed);
    if (!free_.wait_for(lock, timeout, [this] { return !taken_; })) return false;
    taken_ = true;
    return true;
  }
  void Give() {
    {
      std::lock_guard lock(mutex_);
      taken_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool taken_ = false;
};

class StoreCore;

// The posts and deletes of the process's connections to one file that arrive together:
// each runs in a savepoint of its own inside one transaction of the group's own connection,
// and each is acknowledged once the commit of that transaction is on the disk. The write that
// finds no other waiting behind it commits the lot, so a transaction holds at most one write
// per connection, and one commit (one sync of the log) serves all the writers that came
// while the one before it was being made.
class CommitGroup {
 public:
  CommitGroup(WriteTurn& turn, std::atomic<uint64_t>& commits) : turn_(turn), commits_(commits) {}
  ~CommitGroup();
  CommitGroup(const CommitGroup&) = delete;
  CommitGroup& operator=(const CommitGroup&) = delete;

  // Runs `write` on the group's connection and returns once its commit is durable. What
  // `write` raises rolls back its own savepoint, leaves the others' writes as they are and
  // is raised again; a commit that fails raises for every write it held, none of which
  // was kept. `session` is the caller's connection (its file, folder and busy time-out).
  void Run(StoreCore& session, const std::function<void(StoreCore& writer)>& write);

  // The connections logged in to the file: the group's connection lives while any is.
  void Join();
  void Leave();
  // Writers waiting for the ones before them (tests).
  int Waiting() const { return waiting_.load(std::memory_order_acquire); }

 private:
  void Begin(StoreCore& session);
  void Settle();

  WriteTurn& turn_;
  std::atomic<uint64_t>& commits_;
  std::mutex mutex_;
  std::condition_variable settled_;
  std::atomic<int> waiting_{0};     // writers come and waiting for the mutex
  std::unique_ptr<StoreCore> writer_;
  std::atomic<int> sessions_{0};
  bool open_ = false;               // a transaction is open on writer_, with the turn taken
  int writes_ = 0;                  // the writes it holds
  uint64_t batch_ = 0;              // the transaction being filled, or the last one
  uint64_t settledBatch_ = 0;       // the last whose commit has ended
  struct Failure {
    std::string message;
    int writers;                    // who still have to learn of it
    EOleException::Kind kind;
  };
  std::map<uint64_t, Failure> failed_;
};

// What the connections of one process share about one store file.
struct SharedStoreFile {
  // Commits made through them: a cursor that read ahead knows its rows may be stale.
  std::atomic<uint64_t> commits{0};
  WriteTurn writeTurn;
  CommitGroup group{writeTurn, commits};
};
std::shared_ptr<SharedStoreFile> SharedFile(const std::filesystem::path& file);

// The columns that the cursors of one connection read from one table, besides the record
// id and the order's key. It only grows, by appending, so a row read earlier holds a
// prefix of what a row read now holds; its version changes with every column added.
struct ColumnChoice {
  std::vector<int> columns;       // table columns in the order they are read
  std::vector<int> slotOfColumn;  // table column -> place in `columns`, -1 when not read
  uint32_t version = 0;
};

struct DocumentDefaults;

// A cursor that keeps a statement of its connection under way between its moves (a walk
// steps it record by record). While it does, the connection's read of the store lasts: so
// before any other statement of the connection runs, and when the connection goes idle,
// the cursor lets go of it.
class HeldRead {
 public:
  // Resets the statement. With `mayReadAhead` the cursor may first copy the records it is
  // about to walk to, so that a walk that the connection interrupts at every record does not
  // start a statement for every record.
  virtual void LetGo(bool mayReadAhead) = 0;

 protected:
  ~HeldRead() = default;
};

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
    if (!db_) NotLoggedIn();
  }
  void CheckThread() const {
    if (!anyThread_ && std::this_thread::get_id() != owner_) WrongThread();
  }

  void Open(const std::filesystem::path& file, std::chrono::milliseconds busyTimeout);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  const std::filesystem::path& File() const { return file_; }
  // The commit group's connection: called by any thread, one at a time (the group's lock).
  void ServeAllThreads() { anyThread_ = true; }

  // The connection, for statements of the caller's own: a held read lets go first.
  sqlite3* Db() {
    LetGoOfHeldRead(true);
    return db_;
  }
  // A prepared statement, kept for the life of the connection; `tableId` tags the
  // statements that read a table's chosen columns, dropped when the choice grows.
  // Every statement is had through here, Prepare or Exec, after a held read has let go.
  sqlite3_stmt* Statement(const std::string& sql, int32_t tableId = 0);
  sqlite3_stmt* Prepare(const std::string& sql);  // not kept: the caller finalizes it
  void Exec(const std::string& sql);

  // The cursor now holding a statement under way (one at a time), or none. Set after the
  // statement was had (Statement lets the one before go); Forget by the cursor that ends it.
  void Hold(HeldRead* reader) { held_ = reader; }
  void Forget(const HeldRead* reader) {
    if (held_ == reader) held_ = nullptr;
  }
  // The connection goes idle, or needs its statements: the held read lets go.
  void LetGoOfHeldRead(bool mayReadAhead) {
    if (!held_) return;
    HeldRead* reader = held_;
    held_ = nullptr;
    reader->LetGo(mayReadAhead);
  }
  void Check(int rc, const std::string& what);
  RdaFaultInjector* Faults() const { return faults_.get(); }

  std::chrono::milliseconds BusyTimeout() const { return busyTimeout_; }
  const std::shared_ptr<SharedStoreFile>& Shared() { return shared_; }
  // Commits made to the file by this process's connections so far.
  uint64_t Commits() const { return shared_ ? shared_->commits.load(std::memory_order_acquire) : 0; }
  void NoteCommit() {
    if (shared_) shared_->commits.fetch_add(1, std::memory_order_acq_rel);
  }

  const ColumnChoice& Columns(const TableShape& shape);
  // Adds a column to the table's choice. Call only between statements: it finalizes the
  // statements that read the smaller choice.
  void ChooseColumn(const TableShape& shape, int column);

  std::filesystem::path folder;
  int32_t workstation = 0;
  // What the preferences document gives the documents added (document_completion.cpp).
  std::shared_ptr<DocumentDefaults> documentDefaults;
  std::filesystem::file_time_type documentDefaultsTime{};

 private:
  // Out of line, so that the checks of every call stay small.
  [[noreturn]] static void WrongThread();
  [[noreturn]] static void NotLoggedIn();
  struct CachedStatement {
    sqlite3_stmt* stmt;
    int32_t tableId;
  };
  sqlite3* db_ = nullptr;
  HeldRead* held_ = nullptr;
  std::filesystem::path file_;
  bool anyThread_ = false;
  std::thread::id owner_;
  std::unordered_map<std::string, CachedStatement> statements_;
  std::map<int32_t, ColumnChoice> columns_;
  std::shared_ptr<RdaFaultInjector> faults_;
  std::shared_ptr<SharedStoreFile> shared_;
  std::chrono::milliseconds busyTimeout_{0};
};

// Adds what a store made by an earlier build lacks: the catalogue's columns and indexes, the
// indexes of numbered fields and the table of numbers handed out.
void UpgradeStore(StoreCore& core);

// A prepared statement in use; reset when it goes out of scope.
class Query {
 public:
  // For a statement whose text varies with the data (which fields a post changes): prepared
  // for this use only, so that the connection keeps no statement per combination.
  struct Uncached {};

  Query(StoreCore& core, const std::string& sql) : core_(core), stmt_(core.Statement(sql)) {}
  Query(StoreCore& core, sqlite3_stmt* stmt) : core_(core), stmt_(stmt) {}
  Query(StoreCore& core, const std::string& sql, Uncached) : core_(core), stmt_(core.Prepare(sql)), owned_(true) {}
  ~Query() {
    if (owned_) {
      sqlite3_finalize(stmt_);
      return;
    }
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
  bool owned_ = false;
};

// One record's values as SQLite gave them, copied out without making a variant of each:
// a walk reads only a few fields of every record.
class RawRow {
 public:
  void Read(sqlite3_stmt* stmt, int columns);
  // The first `columns` values of another row.
  void CopyFrom(const RawRow& other, int columns);
  // Exchanges the rows' values, keeping each one's storage for the next read.
  void Swap(RawRow& other) noexcept {
    cells_.swap(other.cells_);
    bytes_.swap(other.bytes_);
  }
  Variant Get(int column, RdaDomain domain) const;
  // A text or blob value as a view of the row's bytes (valid until the row is read again);
  // false for a number or NULL.
  bool Text(int column, std::string_view& text) const {
    const Cell& cell = cells_[column];
    if (cell.type != SQLITE_TEXT && cell.type != SQLITE_BLOB) return false;
    text = std::string_view(At(cell.offset), cell.size);
    return true;
  }
  int Columns() const { return static_cast<int>(cells_.size()); }
  int64_t Int(int column) const { return cells_[column].integer; }
  bool IsNull(int column) const { return cells_[column].type == SQLITE_NULL; }
  // Binds the value as it was stored, so that comparisons in SQL see the same value.
  void Bind(StoreCore& core, sqlite3_stmt* stmt, int index, int column) const;

 private:
  struct Cell {
    int type;
    union {
      int64_t integer;
      double real;
    };
    size_t offset;
    size_t size;
  };
  // The bytes from the offset; never null, so that an empty text is bound as one.
  const char* At(size_t offset) const { return bytes_.empty() ? "" : bytes_.data() + offset; }
  std::vector<Cell> cells_;
  // The texts and blobs one after another; only grows, so that a walk's rows reuse it.
  std::vector<char> bytes_;
};

// A write that could not have the store within the time-out: counted, and raised as
// transient with nothing written.
[[noreturn]] void FailBusy(std::chrono::milliseconds timeout);

// Runs one post or delete of the connection: in a savepoint of the connection's own
// transaction when one is open (a seed, a held document's finalising), else in the file's
// commit group. `write` makes its statements on the connection it is given.
void RunWrite(StoreCore& core, const std::function<void(StoreCore& writer)>& write);

// One post or delete, or a run of them: written whole or not at all. Outside a transaction
// it waits for the process's other writers of the file, then takes SQLite's write lock
// before it reads anything (BEGIN IMMEDIATE), so that what it reads (the highest number,
// a record id taken) is still true when it writes; both waits end at the busy time-out.
// Inside a transaction it is a savepoint.
class WriteTransaction {
 public:
  explicit WriteTransaction(StoreCore& core);
  ~WriteTransaction();  // rolls back unless committed
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void Commit();

 private:
  [[noreturn]] void Busy();
  StoreCore& core_;
  std::shared_ptr<SharedStoreFile> file_;  // while it holds the turn
  bool outer_ = false;
  bool done_ = false;
};

}  // namespace tarvex::rda2::store
