/*
 * Lays out the catalogue tables as SQLite tables and indexes, creates or upgrades that schema, and
 * wraps one SQLite connection (StoreCore) with a statement cache, error mapping, typed binding and
 * row copying. Every connection to the same file shares one SharedStoreFile from SharedFile, which
 * holds the process's write turn for that file and its CommitGroup. RunWrite sends a write one of
 * two ways. Inside an open transaction, or on a connection without a shared file, it runs in a
 * WriteTransaction on the connection itself. Otherwise it goes to the group, which runs the writes
 * of connections arriving together in one transaction on its own writer connection and commits
 * once, when the last waiting writer has written.
 */
#include "dataaccess/rda2/sqlite_store.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include "common/date_time.h"

namespace tarvex::rda2::store {

using common::VarType;

void Fail(const std::string& message, EOleException::Kind kind) {
  throw EOleException(message, kind);
}

namespace {

// For each catalogue table this derives the SQL name ("t" plus the id, or "n" plus the id for a
// table with a parent), the fields in catalogue order and the comma-separated column list. It also
// finds the created-stamp column of a table with a period, the auto-numbered columns and the
// column of each catalogue index.
std::map<int32_t, TableShape> BuildShapes() {
  std::map<int32_t, TableShape> shapes;
  for (const auto& table : CatalogueTables()) {
    TableShape shape;
    shape.tableId = table.tableId;
    shape.table = &table;
    shape.nested = table.parentTableId != 0;
    shape.sqlName = std::string(shape.nested ? "n" : "t");
    shape.sqlName += std::to_string(table.tableId);
    shape.fields = TableFields(table.tableId);
    int32_t highest = 0;
    for (const auto* f : shape.fields) highest = std::max(highest, f->fieldId);
    // The map is indexed directly by field id, so it is sized to the highest id plus one and ids
    // without a field stay -1; fields 1 and 3 give [-1, 0, -1, 1].
    shape.columnOfField.assign(static_cast<size_t>(highest) + 1, -1);
    for (size_t i = 0; i < shape.fields.size(); ++i) {
      const auto* f = shape.fields[i];
      shape.columnOfField[f->fieldId] = static_cast<int16_t>(i);
      if (i) shape.columnList += ",";
      shape.columnList += FieldColumn(f->fieldId);
      // Only tables with a period get a period column; with several created-stamp fields the last
      // one wins.
      if (table.hasPeriod && f->role == FieldRole::CreatedStamp) shape.periodColumn = static_cast<int>(i);
      if (f->role == FieldRole::AutoNumber) shape.numberColumns.push_back(static_cast<int>(i));
    }
    for (const auto& index : TableIndexes(table.tableId))
      shape.columnOfIndex[index.indexId] = shape.Column(index.fieldId);
    shapes.emplace(table.tableId, std::move(shape));
  }
  return shapes;
}

}  // namespace

// The shapes are built once, on the first call, and the returned reference stays valid for the
// process; an unknown table id raises.
const TableShape& Shape(int32_t tableId) {
  static const std::map<int32_t, TableShape> shapes = BuildShapes();
  auto it = shapes.find(tableId);
  if (it == shapes.end()) Fail("Table " + std::to_string(tableId) + " does not exist");
  return it->second;
}

// A null or empty stamp and a non-finite date both give Null, so such records get no month; any
// other stamp gives the MonthKey of its decoded year and month.
Variant MonthOf(const Variant& stamp) {
  if (stamp.IsNullOrEmpty()) return Variant::Null();
  const double date = stamp.FloatValue();
  if (!std::isfinite(date)) return Variant::Null();
  const common::DateParts parts = common::DecodeDateTime(date);
  return Variant(MonthKey(parts.year, parts.month));
}

// A property's position is its column in the tender table (p0, p1, …). The upgrade adds only the
// missing trailing columns, so a new property must go at the end; inserting one would shift the
// meaning of stored columns.
const std::vector<TenderProperty>& TenderProperties() {
  static const std::vector<TenderProperty> properties = {
      {"TenderType", RdaDomain::Integer, 4},
      {"Amount", RdaDomain::Float, 8},
      {"Desc", RdaDomain::Text, 40},
      {"Info", RdaDomain::Text, 60},
      {"CheckNumber", RdaDomain::Text, 20},
      {"CustomerName", RdaDomain::Text, 40},
      {"StateCode", RdaDomain::Text, 4},
      {"DriverLicenseNumber", RdaDomain::Text, 30},
      {"DateOfBirth", RdaDomain::Date, 8},
      {"CardType", RdaDomain::Text, 20},
      {"CardNumber", RdaDomain::Text, 30},
      {"ExpMonth", RdaDomain::Integer, 4},
      {"ExpYear", RdaDomain::Integer, 4},
      {"AuthorizationNum", RdaDomain::Text, 30},
      {"NetDays", RdaDomain::Integer, 4},
      {"DiscountDays", RdaDomain::Integer, 4},
      {"DiscountPercent", RdaDomain::Float, 8},
      {"StartingDate", RdaDomain::Text, 20},
      {"GiftNumber", RdaDomain::Text, 30},
      {"FCName", RdaDomain::Text, 20},
      // The tender's number in its document (the store's own, last).
      {"TenderNo", RdaDomain::Integer, 4},
  };
  return properties;
}

namespace {

// The plain index name is shared by catalogue indexes of tables without months, by number indexes,
// and by the pre-month indexes that the upgrade drops.
std::string IndexName(const TableShape& shape, int column) {
  return shape.sqlName + "_" + FieldColumn(shape.fields[column]->fieldId);
}

bool ReadByMonth(const TableShape& shape) {
  return shape.periodColumn >= 0;
}

// The index of a catalogue index's column: its name and its statement. In a table read by
// month the month comes first.
std::pair<std::string, std::string> IndexStatement(const TableShape& shape, int column) {
  const auto* f = shape.fields[column];
  const std::string col = FieldColumn(f->fieldId);
  // Text columns are indexed case-insensitively; SQLite uses such an index only for comparisons
  // made with the same collation.
  const std::string collate = f->domain == RdaDomain::Text ? " COLLATE NOCASE" : "";
  if (ReadByMonth(shape)) {
    // The month-led index has its own name ("_month_"), so it never collides with the plain index
    // it replaces in an upgraded table.
    const std::string name = shape.sqlName + "_month_" + col;
    return {name, "CREATE INDEX " + name + " ON " + shape.sqlName + "(" + kMonthColumn + ", " + col + collate +
                      ", rid)"};
  }
  const std::string name = IndexName(shape, column);
  return {name, "CREATE INDEX " + name + " ON " + shape.sqlName + "(" + col + collate + ", rid)"};
}

// The month's records in record order, and counted.
std::pair<std::string, std::string> MonthIndexStatement(const TableShape& shape) {
  const std::string name = shape.sqlName + "_month";
  return {name, "CREATE INDEX " + name + " ON " + shape.sqlName + "(" + kMonthColumn + ", rid)"};
}

// Fields the store looks records up by when it completes a document: an item by its number.
constexpr std::pair<int32_t, int32_t> kLookupFields[] = {{4, 1}};

// Indexes for the numbered fields, and the look-ups, that no catalogue index covers: the
// highest number, a number already taken and a record to complete a document from are then
// found without reading the table.
std::vector<std::pair<std::string, std::string>> NumberIndexes() {
  // Only tables without a parent get these indexes. A field is covered only by a catalogue index
  // of a table read without months, because a month-led index starts with the month and cannot
  // serve a look-up by the field alone.
  std::vector<std::pair<std::string, std::string>> indexes;
  for (const auto& table : CatalogueTables()) {
    const TableShape& shape = Shape(table.tableId);
    if (shape.nested) continue;
    for (size_t i = 0; i < shape.fields.size(); ++i) {
      // A field is a look-up field when its (table, field) pair is listed in kLookupFields.
      const bool lookup = std::find(std::begin(kLookupFields), std::end(kLookupFields),
                                    std::pair{table.tableId, shape.fields[i]->fieldId}) != std::end(kLookupFields);
      if (shape.fields[i]->role != FieldRole::AutoNumber && !lookup) continue;
      bool covered = false;
      for (const auto& [indexId, column] : shape.columnOfIndex)
        covered = covered || (column == static_cast<int>(i) && !ReadByMonth(shape));
      if (covered) continue;
      std::string name = IndexName(shape, static_cast<int>(i));
      indexes.emplace_back(name, "CREATE INDEX " + name + " ON " + shape.sqlName + "(" +
                                     FieldColumn(shape.fields[i]->fieldId) + ", rid)");
    }
  }
  return indexes;
}

}  // namespace

namespace {

// The highest number each numbered field has had: a number stays taken when the record that
// held it is deleted, so that no record id or document number is handed out twice.
constexpr const char* kNumberTable =
    "CREATE TABLE rda_number(tbl INTEGER NOT NULL, field INTEGER NOT NULL, last INTEGER NOT NULL,"
    " PRIMARY KEY(tbl, field)) WITHOUT ROWID";

// The held files whose documents were added, each in the transaction that added its document:
// a start after a crash tells by it whether a file claimed for finalising was stored.
constexpr const char* kHeldFinalisedTable = "CREATE TABLE held_finalised(name TEXT PRIMARY KEY) WITHOUT ROWID";

// True as soon as sqlite_master has a row of that type and name.
bool HasSchemaObject(StoreCore& core, const char* type, const std::string& name) {
  Query query(core, "SELECT 1 FROM sqlite_master WHERE type=? AND name=?");
  query.Bind(1, Variant(std::string(type)));
  query.Bind(2, Variant(name));
  return query.Step();
}

}  // namespace

// Collects every missing column, table and index first and applies nothing when none is missing,
// so opening an up-to-date store writes nothing. Otherwise everything runs in one write
// transaction that is rolled back whole if any statement raises. The order is: columns and tables,
// then month values, then drops, then index creation.
void UpgradeStore(StoreCore& core) {
  std::vector<std::string> columns, indexes, dropped;
  std::vector<const TableShape*> monthsToFill;
  // Each statement is kept once; two catalogue indexes on the same column would otherwise queue
  // the same drop or create twice.
  auto need = [](std::vector<std::string>& list, const std::string& sql) {
    if (std::find(list.begin(), list.end(), sql) == list.end()) list.push_back(sql);
  };
  for (const auto& table : CatalogueTables()) {
    const TableShape& shape = Shape(table.tableId);
    std::set<std::string> present;
    {
      // Column 1 of table_info is the column's name.
      Query info(core, "PRAGMA table_info(" + shape.sqlName + ")", Query::Uncached{});
      while (info.Step()) present.insert(info.Column(1, RdaDomain::Text).TextValue());
    }
    for (const auto* f : shape.fields)
      if (!present.count(FieldColumn(f->fieldId)))
        need(columns, "ALTER TABLE " + shape.sqlName + " ADD COLUMN " + FieldColumn(f->fieldId));
    // Tables with a parent only gain missing columns; they have no months and no catalogue or
    // number indexes.
    if (shape.nested) continue;
    // A table that gains its month column loses its plain catalogue indexes and the plain index of
    // its stamp, except any name that is also a number index. These drops are recorded here
    // because an index name alone does not show the table's layout.
    if (ReadByMonth(shape) && !present.count(kMonthColumn)) {
      need(columns, "ALTER TABLE " + shape.sqlName + " ADD COLUMN " + kMonthColumn + " INTEGER");
      monthsToFill.push_back(&shape);
      // The indexes of the table before it had months; a numbered field's stays.
      std::set<std::string> kept;
      for (const auto& [name, sql] : NumberIndexes()) kept.insert(name);
      for (const auto& [indexId, column] : shape.columnOfIndex)
        if (!kept.count(IndexName(shape, column))) need(dropped, "DROP INDEX IF EXISTS " + IndexName(shape, column));
      if (!kept.count(IndexName(shape, shape.periodColumn)))
        need(dropped, "DROP INDEX IF EXISTS " + IndexName(shape, shape.periodColumn));
    }
    // Whichever index form the table now uses is created when its name is absent, including the
    // month-led ones replacing the drops above.
    for (const auto& [indexId, column] : shape.columnOfIndex) {
      const auto [name, create] = IndexStatement(shape, column);
      if (!HasSchemaObject(core, "index", name)) need(indexes, create);
    }
    if (ReadByMonth(shape)) {
      const auto [name, create] = MonthIndexStatement(shape);
      if (!HasSchemaObject(core, "index", name)) need(indexes, create);
    }
  }
  for (const auto& [name, sql] : NumberIndexes())
    if (!HasSchemaObject(core, "index", name)) need(indexes, sql);
  // New tables go into the first list so they exist before the index statements that may refer to
  // them, such as the kept-answer index.
  if (!HasSchemaObject(core, "table", "rda_number")) need(columns, kNumberTable);
  if (!HasSchemaObject(core, "table", "held_finalised")) need(columns, kHeldFinalisedTable);
  if (!HasSchemaObject(core, "table", "kept_answer")) need(columns, kKeptAnswerTableIfMissing);
  if (!HasSchemaObject(core, "index", "kept_answer_stored")) need(indexes, kKeptAnswerIndexIfMissing);
  {
    // Tender columns are named by property position, so a store made with fewer properties gains
    // only p<n> and above.
    std::set<std::string> present;
    Query info(core, "PRAGMA table_info(tender)", Query::Uncached{});
    while (info.Step()) present.insert(info.Column(1, RdaDomain::Text).TextValue());
    for (size_t i = 0; i < TenderProperties().size(); ++i)
      if (!present.count("p" + std::to_string(i))) need(columns, "ALTER TABLE tender ADD COLUMN p" + std::to_string(i));
  }
  if (columns.empty() && indexes.empty() && dropped.empty()) return;
  WriteTransaction transaction(core);
  for (const auto& sql : columns) core.Exec(sql);
  // For each table that gained months, every record's month is computed from its stamp. All (rid,
  // month) pairs are read into memory first, so the table is not updated while a statement is
  // still reading it.
  for (const TableShape* shape : monthsToFill) {
    const std::string stamp = FieldColumn(shape->fields[shape->periodColumn]->fieldId);
    std::vector<std::pair<int64_t, Variant>> months;
    {
      Query rows(core, "SELECT rid, " + stamp + " FROM " + shape->sqlName, Query::Uncached{});
      while (rows.Step()) months.emplace_back(rows.Int(0), MonthOf(rows.Column(1, RdaDomain::Date)));
    }
    Query update(core, "UPDATE " + shape->sqlName + " SET " + kMonthColumn + "=? WHERE rid=?", Query::Uncached{});
    for (const auto& [rid, month] : months) {
      update.Bind(1, month);
      update.BindInt(2, rid);
      update.Step();
      // The statement is reset so it can be bound and stepped again for the next record; a failing
      // step has already raised through Check.
      sqlite3_reset(update.Handle());
    }
  }
  // The old indexes are dropped and the new ones built only after the months are filled, so each
  // new index is built once over the final values.
  for (const auto& sql : dropped) core.Exec(sql);
  for (const auto& sql : indexes) core.Exec(sql);
  transaction.Commit();
}

// The statements for an empty store, run in this order: info and users, then the number, held-file
// and kept-answer tables, then each catalogue table with its indexes and sub-value table, then
// tender, and last the number indexes.
std::vector<std::string> SchemaStatements() {
  std::vector<std::string> sql = {
      "CREATE TABLE rda_info(key TEXT PRIMARY KEY, value TEXT)",
      std::string("INSERT INTO rda_info VALUES('schema', '") + kSchemaVersion + "')",
      "CREATE TABLE rda_user(name TEXT PRIMARY KEY COLLATE NOCASE, hash TEXT NOT NULL)",
      kNumberTable,
      kHeldFinalisedTable,
      kKeptAnswerTableIfMissing,
      kKeptAnswerIndexIfMissing,
  };
  for (const auto& table : CatalogueTables()) {
    const TableShape& shape = Shape(table.tableId);
    std::string create = "CREATE TABLE " + shape.sqlName + "(rid INTEGER PRIMARY KEY";
    // Rows of a table with a parent belong to a parent record and are ordered by seq, which the
    // (parent, seq) index serves.
    if (shape.nested) create += ", parent INTEGER NOT NULL, seq INTEGER NOT NULL";
    if (ReadByMonth(shape)) create += std::string(", ") + kMonthColumn + " INTEGER";
    create += ", " + shape.columnList + ")";
    sql.push_back(create);
    if (shape.nested) {
      sql.push_back("CREATE INDEX " + shape.sqlName + "_parent ON " + shape.sqlName + "(parent, seq)");
      continue;
    }
    std::set<int> indexed;
    for (const auto& [indexId, column] : shape.columnOfIndex)
      if (indexed.insert(column).second) sql.push_back(IndexStatement(shape, column).second);
    if (ReadByMonth(shape)) sql.push_back(MonthIndexStatement(shape).second);
    bool hasSubs = false;
    for (const auto* f : shape.fields) hasSubs = hasSubs || f->sub != SubKind::None;
    // A table with any sub-valued field gets a side table keyed by record, field and sub position.
    if (hasSubs)
      sql.push_back("CREATE TABLE sub" + std::to_string(table.tableId) +
                    "(rid INTEGER NOT NULL, field INTEGER NOT NULL, sub INTEGER NOT NULL, value,"
                    " PRIMARY KEY(rid, field, sub)) WITHOUT ROWID");
  }
  std::string tender =
      "CREATE TABLE tender(rid INTEGER PRIMARY KEY, parent INTEGER NOT NULL, seq INTEGER NOT NULL";
  for (size_t i = 0; i < TenderProperties().size(); ++i) tender += ", p" + std::to_string(i);
  sql.push_back(tender + ")");
  sql.push_back("CREATE INDEX tender_parent ON tender(parent, seq)");
  for (const auto& [name, create] : NumberIndexes()) sql.push_back(create);
  return sql;
}

// The constructing thread is recorded as the owner of the connection.
StoreCore::StoreCore(std::shared_ptr<RdaFaultInjector> faults)
    : owner_(std::this_thread::get_id()), faults_(std::move(faults)) {}

StoreCore::~StoreCore() {
  Close();
}

void StoreCore::NotLoggedIn() {
  Fail("The connection to the data server is not logged in");
}

void StoreCore::WrongThread() {
  throw ERdaWrongThread("The data server object was called from a thread that does not own its connection");
}

// Two spellings of the same file share one entry because the key is the weakly canonical path;
// when canonicalising fails, the path as given is the key. Entries are never removed, and the
// mutex guards only the map.
std::shared_ptr<SharedStoreFile> SharedFile(const std::filesystem::path& file) {
  // Kept for the life of the process: a commit count never starts again at a number that a
  // cursor may still hold from an earlier log-in.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<SharedStoreFile>> files;
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(file, ec);
  std::string key = (ec ? file : canonical).string();
  std::lock_guard lock(mutex);
  auto& entry = files[key];
  if (!entry) entry = std::make_shared<SharedStoreFile>();
  return entry;
}

// The file is opened without a create flag, so a missing file raises here; NOMUTEX means the
// connection must not be used by two threads at once.
void StoreCore::Open(const std::filesystem::path& file, std::chrono::milliseconds busyTimeout) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite may return a handle even when opening fails; its message is read before the handle is
    // closed, and closing a null handle does nothing.
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    Fail("The data store " + file.string() + " cannot be opened: " + message);
  }
  db_ = db;
  file_ = file;
  busyTimeout_ = busyTimeout;
  shared_ = SharedFile(file);
  // The group's writer connection, made with ServeAllThreads in CommitGroup::Begin, does not join
  // its own group. Its count therefore reaches zero when the last logged-in connection closes.
  if (!anyThread_) shared_->group.Join();
  // Other processes' writers (a seed, a copy) are waited for by SQLite itself.
  sqlite3_busy_timeout(db_, static_cast<int>(busyTimeout.count()));
  // A post returns once its commit is on the disk: the write-ahead log is synced at every
  // commit, so neither a crash of the program nor one of the machine loses a write that was
  // acknowledged.
  sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  // Mapped reads spare a system call per page when a walk visits records out of file order.
  sqlite3_exec(db_, "PRAGMA mmap_size=268435456", nullptr, nullptr, nullptr);
}

// Cached statements are finalized before the close, since SQLite does not close a connection that
// still has unfinalized statements. The group is left only when a connection was open, so a second
// Close leaves the count alone.
void StoreCore::Close() {
  LetGoOfHeldRead(false);
  for (auto& [sql, cached] : statements_) sqlite3_finalize(cached.stmt);
  statements_.clear();
  // The column choices stay: rows that tables of an earlier log-in hold are laid out by them.
  if (db_) sqlite3_close(db_);
  if (db_ && !anyThread_) shared_->group.Leave();
  db_ = nullptr;
  shared_.reset();
}

namespace {

// The low byte turns an extended code into its primary code: an IO error with an extended code
// counts as SQLITE_IOERR, and it counts as Unavailable only when the system error was ENOSPC or
// EDQUOT.
EOleException::Kind FailureKind(int rc, sqlite3* db) {
  const int primary = rc & 0xff;
  // A busy store and a full disk pass; the write may be made again later.
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_FULL)
    return EOleException::Kind::Unavailable;
  if (primary == SQLITE_IOERR && db) {
    const int error = sqlite3_system_errno(db);
    if (error == ENOSPC || error == EDQUOT) return EOleException::Kind::Unavailable;
  }
  return EOleException::Kind::Failure;
}

}  // namespace

// Only OK, ROW and DONE pass; the message is the connection's last error, or the code's generic
// text when no connection is open.
void StoreCore::Check(int rc, const std::string& what) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  Fail("The data store failed (" + what + "): " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)),
       FailureKind(rc, db_));
}

// A failed prepare's statement is finalized (a null one is harmless) before Check raises.
sqlite3_stmt* StoreCore::Prepare(const std::string& sql) {
  LetGoOfHeldRead(true);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) sqlite3_finalize(stmt);
  Check(rc, "prepare");
  return stmt;
}

// Statements are cached by their SQL text together with their table, so ChooseColumn can drop a
// table's statements when its column choice grows.
sqlite3_stmt* StoreCore::Statement(const std::string& sql, int32_t tableId) {
  LetGoOfHeldRead(true);
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second.stmt;
  sqlite3_stmt* stmt = Prepare(sql);
  statements_.emplace(sql, CachedStatement{stmt, tableId});
  return stmt;
}

// A table's choice is created on first request, with one slot per field; -1 means the column has
// not been chosen.
const ColumnChoice& StoreCore::Columns(const TableShape& shape) {
  ColumnChoice& choice = columns_[shape.tableId];
  if (choice.slotOfColumn.empty()) choice.slotOfColumn.assign(shape.fields.size(), -1);
  return choice;
}

// Appends the column to the table's choice, and its slot is its position there: with columns [2,
// 5], choosing 7 gives slot 2 and [2, 5, 7]. A column already chosen changes nothing. Otherwise
// the version rises and every cached statement of the table is finalized, because each selected
// the smaller set.
void StoreCore::ChooseColumn(const TableShape& shape, int column) {
  // The held read may be one of the statements finalized below; what it would read ahead
  // lacks the column.
  LetGoOfHeldRead(false);
  Columns(shape);
  ColumnChoice& choice = columns_[shape.tableId];
  if (choice.slotOfColumn[column] >= 0) return;
  choice.slotOfColumn[column] = static_cast<int>(choice.columns.size());
  choice.columns.push_back(column);
  ++choice.version;
  // The statements of the smaller choice are not asked for again by this connection.
  for (auto it = statements_.begin(); it != statements_.end();) {
    if (it->second.tableId == shape.tableId) {
      sqlite3_finalize(it->second.stmt);
      it = statements_.erase(it);
    } else {
      ++it;
    }
  }
}

// Several statements may be run in one call; SQLite's own error text is reported in preference to
// the SQL.
void StoreCore::Exec(const std::string& sql) {
  LetGoOfHeldRead(true);
  char* error = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  if (rc != SQLITE_OK) Check(rc, message.empty() ? sql : message);
}

// The checks go in this order: null or empty binds NULL, text binds text, integers bind as 64-bit,
// booleans as 0 or 1, and anything else, dates included, as a double. Text is copied (TRANSIENT),
// so the Variant need not outlive the step.
void Query::Bind(int index, const Variant& value) {
  int rc;
  if (value.IsNullOrEmpty()) {
    rc = sqlite3_bind_null(stmt_, index);
  } else if (value.IsText()) {
    const std::string& text = value.TextValue();
    rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  } else if (value.IsInteger()) {
    rc = sqlite3_bind_int64(stmt_, index, value.IntValue());
  } else if (value.IsBoolean()) {
    rc = sqlite3_bind_int64(stmt_, index, value.BoolValue() ? 1 : 0);
  } else {
    rc = sqlite3_bind_double(stmt_, index, value.FloatValue());
  }
  core_.Check(rc, "bind");
}

// Any code other than ROW or DONE raises through Check, so the last return is reached only if
// Check returns.
bool Query::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  core_.Check(rc, "step");
  return false;
}

// A NULL value gives Null whatever the domain. Text is read as bytes with an explicit size, so
// embedded zero bytes survive. The Integer domain narrows to 32 bits.
Variant Query::Column(int column, RdaDomain domain) {
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return Variant::Null();
  switch (domain) {
    case RdaDomain::Text: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
      int size = sqlite3_column_bytes(stmt_, column);
      return Variant::Text(std::string(bytes ? bytes : "", static_cast<size_t>(size)), VarType::OleStr);
    }
    case RdaDomain::Integer:
      return Variant(static_cast<int32_t>(sqlite3_column_int64(stmt_, column)));
    case RdaDomain::LargeInteger:
      return Variant(static_cast<int64_t>(sqlite3_column_int64(stmt_, column)));
    case RdaDomain::Float:
      return Variant(sqlite3_column_double(stmt_, column));
    case RdaDomain::Date:
      return Variant::DateTime(sqlite3_column_double(stmt_, column));
    case RdaDomain::Boolean:
      return Variant(sqlite3_column_int64(stmt_, column) != 0);
  }
  return Variant::Null();
}

// Copies the statement's current row into cells, packing text and blob bytes into one buffer at
// recorded offsets, so growing the buffer moves no cell. The buffer grows to the larger of the
// need or twice its size and never shrinks: an empty buffer given 10 bytes and then 30 grows to 10
// and then to 40.
void RawRow::Read(sqlite3_stmt* stmt, int columns) {
  if (cells_.size() != static_cast<size_t>(columns)) cells_.resize(columns);
  Cell* cell = cells_.data();
  char* buffer = bytes_.data();
  size_t room = bytes_.size();
  size_t used = 0;
  for (int i = 0; i < columns; ++i, ++cell) {
    // The row's own values, read without the statement's checks of every sqlite3_column_*
    // call: the connection is used by its one thread only (opened without a mutex), which is
    // what reading an unprotected value asks for.
    sqlite3_value* value = sqlite3_column_value(stmt, i);
    const int type = sqlite3_value_type(value);
    cell->type = type;
    if (type == SQLITE_INTEGER) {
      cell->integer = sqlite3_value_int64(value);
    } else if (type == SQLITE_FLOAT) {
      cell->real = sqlite3_value_double(value);
    } else if (type != SQLITE_NULL) {
      const void* bytes = sqlite3_value_blob(value);
      const size_t size = bytes ? static_cast<size_t>(sqlite3_value_bytes(value)) : 0;
      cell->offset = used;
      cell->size = size;
      // The subtraction cannot wrap because used never exceeds room.
      if (size > room - used) {
        bytes_.resize(std::max(used + size, 2 * room));
        buffer = bytes_.data();
        room = bytes_.size();
      }
      if (size) std::memcpy(buffer + used, bytes, size);
      used += size;
    }
  }
}

// Copies the first columns cells, at most as many as the other row has, and only the bytes up to
// the furthest end among their texts and blobs: a text at 0 of size 4 and one at 4 of size 6 copy
// 10 bytes.
void RawRow::CopyFrom(const RawRow& other, int columns) {
  cells_.assign(other.cells_.begin(), other.cells_.begin() + std::min(columns, other.Columns()));
  size_t used = 0;
  for (const Cell& cell : cells_)
    if (cell.type == SQLITE_TEXT || cell.type == SQLITE_BLOB) used = std::max(used, cell.offset + cell.size);
  bytes_.assign(other.bytes_.begin(), other.bytes_.begin() + static_cast<std::ptrdiff_t>(used));
}

// Binds a cell with its stored type, not a domain; the bytes are copied because the next Read may
// overwrite the buffer.
void RawRow::Bind(StoreCore& core, sqlite3_stmt* stmt, int index, int column) const {
  const Cell& cell = cells_[column];
  int rc;
  if (cell.type == SQLITE_INTEGER)
    rc = sqlite3_bind_int64(stmt, index, cell.integer);
  else if (cell.type == SQLITE_FLOAT)
    rc = sqlite3_bind_double(stmt, index, cell.real);
  else if (cell.type == SQLITE_TEXT)
    rc = sqlite3_bind_text(stmt, index, At(cell.offset), static_cast<int>(cell.size), SQLITE_TRANSIENT);
  else if (cell.type == SQLITE_BLOB)
    rc = sqlite3_bind_blob(stmt, index, At(cell.offset), static_cast<int>(cell.size), SQLITE_TRANSIENT);
  else
    rc = sqlite3_bind_null(stmt, index);
  core.Check(rc, "bind");
}

// Converts a cell to the asked domain. Float cells are truncated toward zero for the integer
// domains (2.9 gives 2), integer cells widen for Float and Date, and an integer cell in the Text
// domain becomes its decimal text.
Variant RawRow::Get(int column, RdaDomain domain) const {
  const Cell& cell = cells_[column];
  if (cell.type == SQLITE_NULL) return Variant::Null();
  double real = cell.type == SQLITE_FLOAT ? cell.real : static_cast<double>(cell.integer);
  int64_t integer = cell.type == SQLITE_FLOAT ? static_cast<int64_t>(cell.real) : cell.integer;
  switch (domain) {
    case RdaDomain::Text:
      if (cell.type == SQLITE_INTEGER) return Variant::Text(std::to_string(cell.integer), VarType::OleStr);
      return Variant::Text(std::string(At(cell.offset), cell.size), VarType::OleStr);
    case RdaDomain::Integer:
      return Variant(static_cast<int32_t>(integer));
    case RdaDomain::LargeInteger:
      return Variant(integer);
    case RdaDomain::Float:
      return Variant(real);
    case RdaDomain::Date:
      return Variant::DateTime(real);
    case RdaDomain::Boolean:
      return Variant(integer != 0);
  }
  return Variant::Null();
}

// Inside a transaction already open on this connection, the write nests as a savepoint and takes
// no turn. Otherwise it waits up to the busy timeout for this file's write turn within the
// process, then BEGIN IMMEDIATE takes SQLite's write lock at once, so a busy store fails here,
// before any write.
WriteTransaction::WriteTransaction(StoreCore& core) : core_(core) {
  if (!sqlite3_get_autocommit(core_.Db())) {
    core_.Exec("SAVEPOINT rda_write");
    return;
  }
  if (!core_.Shared()->writeTurn.TakeWithin(core_.BusyTimeout())) Busy();
  file_ = core_.Shared();
  int rc = sqlite3_exec(core_.Db(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  // The turn is given back before raising, since the destructor does not run for a constructor
  // that throws; busy or locked becomes the Unavailable busy failure, and any other code raises
  // through Check.
  if (rc != SQLITE_OK) {
    file_->writeTurn.Give();
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) Busy();
    core_.Check(rc, "begin");
  }
  outer_ = true;
}

// A transaction never committed is rolled back, either whole or back to its savepoint. Only an
// outer one counts as a failed write and gives back the write turn.
WriteTransaction::~WriteTransaction() {
  if (!done_ && core_.IsOpen()) {
    // A failed rollback leaves SQLite to roll back the whole transaction; nothing to add here.
    const char* sql = outer_ ? "ROLLBACK" : "ROLLBACK TO rda_write; RELEASE rda_write";
    sqlite3_exec(core_.Db(), sql, nullptr, nullptr, nullptr);
  }
  if (!done_ && outer_) StoreCounters().failedWrites.fetch_add(1, std::memory_order_relaxed);
  if (outer_) file_->writeTurn.Give();
}

// If COMMIT raises, done_ stays false, so the destructor rolls back and counts the failure.
void WriteTransaction::Commit() {
  core_.Exec(outer_ ? "COMMIT" : "RELEASE rda_write");
  done_ = true;
  if (outer_) core_.NoteCommit();
}

// Each busy failure is counted once as a failed write before raising Unavailable.
void FailBusy(std::chrono::milliseconds timeout) {
  StoreCounters().failedWrites.fetch_add(1, std::memory_order_relaxed);
  Fail("The data store is busy: another connection kept it for more than " + std::to_string(timeout.count()) +
           " ms; nothing was written",
       EOleException::Kind::Unavailable);
}

void WriteTransaction::Busy() {
  FailBusy(core_.BusyTimeout());
}

// ---------------------------------------------------------------- the commit group

CommitGroup::~CommitGroup() = default;

void CommitGroup::Join() {
  // Without the group's lock: a write may hold it while it waits for the store.
  sessions_.fetch_add(1, std::memory_order_acq_rel);
}

// Only the connection that takes the count from one to zero goes on. The count is checked again
// under the lock because another may have joined meanwhile, and the writer is kept while a group
// transaction is open.
void CommitGroup::Leave() {
  if (sessions_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // No write runs once the last connection has gone (each writer is a connection logged in):
  // the file may be removed or made anew, and the group's connection must not stay on the old one.
  std::lock_guard lock(mutex_);
  if (sessions_.load(std::memory_order_acquire) == 0 && !open_) writer_.reset();
}

// Called with the group's lock held. The writer is opened lazily on the file of the session that
// starts the batch, and that session's folder and workstation stay on it for every write of the
// batch. Each new transaction gets the next batch number.
void CommitGroup::Begin(StoreCore& session) {
  if (!writer_) {
    auto writer = std::make_unique<StoreCore>(nullptr);
    writer->ServeAllThreads();
    writer->Open(session.File(), session.BusyTimeout());
    writer_ = std::move(writer);
  }
  writer_->folder = session.folder;
  writer_->workstation = session.workstation;
  // Other processes' writers are waited for as long as this connection would wait.
  sqlite3_busy_timeout(writer_->Db(), static_cast<int>(session.BusyTimeout().count()));
  if (!turn_.TakeWithin(session.BusyTimeout())) FailBusy(session.BusyTimeout());
  const int rc = sqlite3_exec(writer_->Db(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    turn_.Give();
    // Busy or locked raises through FailBusy, which counts itself; any other code is counted here
    // and raised through Check.
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) FailBusy(session.BusyTimeout());
    StoreCounters().failedWrites.fetch_add(1, std::memory_order_relaxed);
    writer_->Check(rc, "begin");
  }
  open_ = true;
  writes_ = 0;
  ++batch_;
}

// A batch without a successful write is rolled back. When a commit fails, the failure is stored
// under the batch number with its count of writers, so each writer of the batch raises it.
// Settling always gives back the turn, marks the batch settled and wakes every waiter.
void CommitGroup::Settle() {
  if (writes_ == 0) {
    sqlite3_exec(writer_->Db(), "ROLLBACK", nullptr, nullptr, nullptr);
  } else {
    const int rc = sqlite3_exec(writer_->Db(), "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      commits_.fetch_add(1, std::memory_order_acq_rel);
      StoreCounters().groupCommits.fetch_add(1, std::memory_order_relaxed);
      StoreCounters().groupWrites.fetch_add(static_cast<uint64_t>(writes_), std::memory_order_relaxed);
    } else {
      const std::string message = sqlite3_errmsg(writer_->Db());
      if (!sqlite3_get_autocommit(writer_->Db())) sqlite3_exec(writer_->Db(), "ROLLBACK", nullptr, nullptr, nullptr);
      StoreCounters().failedWrites.fetch_add(static_cast<uint64_t>(writes_), std::memory_order_relaxed);
      failed_[batch_] = {"The data store could not commit: " + message + "; nothing was written", writes_,
                         FailureKind(rc, writer_->Db())};
    }
  }
  open_ = false;
  writes_ = 0;
  settledBatch_ = batch_;
  turn_.Give();
  settled_.notify_all();
}

// Each write runs in a savepoint on the group's writer. The last writer that finds no other thread
// waiting for the lock settles the batch for all. For example, when A, B and C arrive together, A
// and then B write and wait; C finds nobody waiting, commits all three writes and wakes them.
void CommitGroup::Run(StoreCore& session, const std::function<void(StoreCore& writer)>& write) {
  waiting_.fetch_add(1, std::memory_order_acq_rel);
  std::unique_lock lock(mutex_);
  waiting_.fetch_sub(1, std::memory_order_acq_rel);
  // A transaction SQLite rolled back by itself (a write that failed for want of room or
  // memory) took the writes before with it: its commit fails and refuses them all, and a
  // write after it is not taken into a transaction of its own making.
  if (open_ && sqlite3_get_autocommit(writer_->Db())) Settle();
  if (!open_) Begin(session);
  const uint64_t batch = batch_;
  std::exception_ptr error;
  const int rc = sqlite3_exec(writer_->Db(), "SAVEPOINT rda_write", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    try {
      writer_->Check(rc, "savepoint");
    } catch (...) {
      error = std::current_exception();
    }
  } else {
    try {
      write(*writer_);
      writer_->Exec("RELEASE rda_write");
      ++writes_;
    } catch (...) {
      error = std::current_exception();
      // A failed rollback leaves SQLite to roll back the whole transaction: the commit then fails for all.
      sqlite3_exec(writer_->Db(), "ROLLBACK TO rda_write; RELEASE rda_write", nullptr, nullptr, nullptr);
      StoreCounters().failedWrites.fetch_add(1, std::memory_order_relaxed);
    }
  }
  // The last of the writers that came together commits for all of them.
  if (waiting_.load(std::memory_order_acquire) == 0) Settle();
  // A writer whose own write failed was rolled back to its savepoint; it raises at once and takes
  // no part in the batch's commit.
  if (error) std::rethrow_exception(error);
  // Waiting releases the lock so later writers can join this batch; batch numbers only rise, so a
  // settled later batch also covers this one.
  settled_.wait(lock, [&] { return settledBatch_ >= batch; });
  const auto failure = failed_.find(batch);
  if (failure == failed_.end()) return;
  const std::string message = failure->second.message;
  const EOleException::Kind kind = failure->second.kind;
  // The count started at the batch's successful writes, so the last of them to read the failure
  // removes it.
  if (--failure->second.writers == 0) failed_.erase(failure);
  Fail(message, kind);
}

// Writes made inside an open transaction, or on a connection without a shared file, run on the
// connection itself. All others run on the group's writer connection, so write must use the
// StoreCore it is given, not the caller's.
void RunWrite(StoreCore& core, const std::function<void(StoreCore& writer)>& write) {
  if (!sqlite3_get_autocommit(core.Db()) || !core.Shared()) {
    WriteTransaction transaction(core);
    write(core);
    transaction.Commit();
    return;
  }
  core.Shared()->group.Run(core, write);
}

}  // namespace tarvex::rda2::store
