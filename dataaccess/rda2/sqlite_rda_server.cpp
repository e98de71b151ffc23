/*
 * Serves the data-access interfaces from an embedded SQLite store. SqliteRdaDB logs in to a data
 * folder and opens SqliteTable cursors that share its StoreCore. Each cursor owns its field
 * objects and document, and makes nested-table and tender views of its current record on demand.
 * Changes wait in pending maps until a move, Post or Insert writes them; the cursor's generation
 * counter, raised on each move or drop, makes those views reload. Walks step one held statement,
 * or rows read ahead once the connection takes it back. Free functions wrap work in transactions
 * that also note finalised held files and kept answers.
 */
#include "dataaccess/rda2/sqlite_rda_server.h"

#include <algorithm>
#include <limits>

#include "common/date_time.h"
#include "common/text.h"
#include "dataaccess/rda2/document_completion.h"
#include "dataaccess/rda2/field_catalogue.h"
#include "dataaccess/rda2/kept_answers.h"
#include "dataaccess/rda2/password_hash.h"
#include "dataaccess/rda2/direct_store.h"
#include "dataaccess/rda2/sqlite_store.h"
#include "dataaccess/rda2/store_admin.h"
#include "dataaccess/rda2/table_order.h"
#include "dataaccess/rda2/value_conversion.h"

namespace tarvex::rda2 {
namespace {

using common::VarType;
using store::Fail;
using store::FieldColumn;
using store::Query;
using store::StoreCore;
using store::TableShape;
using store::DirectStore;
namespace fs = std::filesystem;

std::string TableText(int32_t tableId) {
  return "table " + std::to_string(tableId);
}

// Reads and writes of one column, as the field objects ask for them.
class FieldHost {
 public:
  virtual ~FieldHost() = default;
  virtual StoreCore& Core() = 0;
  virtual Variant ReadColumn(int column) = 0;
  // The column's text as the current row holds it, when ReadColumn would give that text;
  // asked for text fields only.
  virtual bool ReadColumnText(int, std::string_view&) { return false; }
  // Returns false when the value cannot be converted to the field's domain; a host with no record
  // to change fails instead.
  virtual bool WriteColumn(int column, const Variant& value) = 0;
};

// A field of a host (a table's document, a nested table), which it reaches without a
// virtual call: a walk reads its values one by one.
template <class Host>
class FieldObject final : public IRdaField {
 public:
  // Holds references to the host and its core, not copies. Hosts keep their field objects in their
  // own fields_ vector, so a field object dies with its host.
  FieldObject(Host& host, int column, const CatalogueField& field)
      : host_(host), core_(host.Core()), column_(column), field_(field) {}

  Variant Value() override {
    core_.Enter(RdaFaultPoint::FieldRead);
    return host_.ReadColumn(column_);
  }
  // Sets text and returns true only for a text field whose host can lend the row's own text.
  // Otherwise it fills value through ReadColumn and returns false, so callers must check which of
  // the two was set.
  bool ValueOrText(Variant& value, std::string_view& text) override {
    core_.Enter(RdaFaultPoint::FieldRead);
    if (field_.domain == RdaDomain::Text && host_.ReadColumnText(column_, text)) return true;
    ValueInto(value);
    return false;
  }
  bool SetValue(const Variant& value) override {
    core_.Enter(RdaFaultPoint::FieldWrite);
    return host_.WriteColumn(column_, value);
  }
  // These catalogue reads enter the core without a fault point, so injected failures reach only
  // value reads and writes.
  int32_t FieldID() override { return Enter(), field_.fieldId; }
  int32_t BaseDomain() override { return Enter(), static_cast<int32_t>(field_.domain); }
  int32_t Size() override { return Enter(), field_.size; }
  int32_t UniqueAttrID() override { return Enter(), FieldUniqueAttrID(field_); }
  bool HasReference() override { return Enter(), field_.reference; }
  std::string Name() override { return Enter(), FieldColumnName(field_); }
  std::string Label() override { return Enter(), std::string(field_.label); }
  // Gives the label followed by the name of the field's own table in parentheses.
  std::string Comment() override {
    Enter();
    return std::string(field_.label) + " (" + store::Shape(field_.tableId).table->name + ")";
  }

 private:
  void Enter() { core_.Enter(); }
  // Apart, so that a text read from the row needs no room for a variant.
  [[gnu::noinline]] void ValueInto(Variant& value) { value = host_.ReadColumn(column_); }
  Host& host_;
  StoreCore& core_;  // the host's, for the life of the host
  int column_;
  const CatalogueField& field_;
};

// Makes one field object per column, in the shape's order, so a column index from shape.Column is
// also the index into the returned vector.
template <class Host>
std::vector<std::unique_ptr<FieldObject<Host>>> MakeFields(Host& host, const TableShape& shape) {
  std::vector<std::unique_ptr<FieldObject<Host>>> fields;
  for (size_t i = 0; i < shape.fields.size(); ++i)
    fields.push_back(std::make_unique<FieldObject<Host>>(host, static_cast<int>(i), *shape.fields[i]));
  return fields;
}

class SqliteTable;

// ---------------------------------------------------------------- tenders

class TenderObject final : public IRdaDispatch {
 public:
  // Starts with one null value per tender property. A stored tender, one read from the store,
  // refuses every change.
  TenderObject(std::shared_ptr<StoreCore> core, bool stored) : core_(std::move(core)), stored_(stored) {
    values_.resize(store::TenderProperties().size(), Variant::Null());
  }

  // Unknown names fail; a property never set reads as null.
  Variant GetProperty(std::string_view name) override {
    core_->Enter(RdaFaultPoint::FieldRead);
    return values_[Find(name)];
  }
  // The checks run in order: the name must exist, the tender must not be stored, the value must
  // convert to the property's domain and size, and property 0 must be an integer from 0 to 12.
  // Nothing changes when a check fails.
  void SetProperty(std::string_view name, const Variant& value) override {
    core_->Enter(RdaFaultPoint::FieldWrite);
    size_t i = Find(name);
    if (stored_) Fail("A posted tender cannot be changed");
    const auto& property = store::TenderProperties()[i];
    Variant converted;
    if (!ConvertToDomain(value, property.domain, property.size, converted))
      Fail(std::string("The tender property ") + property.name + " cannot take that value");
    if (i == 0 && (converted.IsNull() || converted.IntValue() < 0 || converted.IntValue() > 12))
      Fail("The tender type must be 0 to 12");
    values_[i] = std::move(converted);
  }

  // Public so that TenderList can fill it from the store and Post can bind it. It is indexed like
  // store::TenderProperties.
  std::vector<Variant> values_;

 private:
  // Searches the property names one by one with common::SameText; an unknown name fails.
  size_t Find(std::string_view name) {
    const auto& properties = store::TenderProperties();
    for (size_t i = 0; i < properties.size(); ++i)
      if (common::SameText(properties[i].name, name)) return i;
    Fail("A tender has no property " + std::string(name));
  }
  std::shared_ptr<StoreCore> core_;
  bool stored_;
};

class TenderList;

// Keeps the list alive through a shared pointer that shares ownership with the table. It reads
// through Items on each call, so it follows the table's current record.
class TenderCollection final : public IRdaCollection {
 public:
  explicit TenderCollection(std::shared_ptr<TenderList> list) : list_(std::move(list)) {}
  int32_t Count() override;
  std::shared_ptr<IRdaDispatch> Item(int32_t index) override;

 private:
  std::shared_ptr<TenderList> list_;
};

class TenderList final : public IRdaTender {
 public:
  explicit TenderList(SqliteTable& table) : table_(table) {}
  std::shared_ptr<IRdaDispatch> AddTender(int32_t tenderType) override;
  std::shared_ptr<IRdaCollection> Tenders() override;

  std::vector<std::shared_ptr<TenderObject>>& Items();
  // Calls Items first, so the count belongs to the table's current record.
  size_t StoredCount() {
    Items();
    return storedCount_;
  }
  // True only when the list was loaded for the table's current generation and tenders were added
  // after the stored ones. A move or a drop raises the generation, which discards unposted
  // tenders.
  bool HasAdded() { return loadedGeneration_ == CurrentGeneration() && items_.size() > storedCount_; }

 private:
  uint64_t CurrentGeneration() const;
  SqliteTable& table_;
  std::vector<std::shared_ptr<TenderObject>> items_;
  size_t storedCount_ = 0;
  // The largest value marks the list as never loaded, so the first Items call reads from the
  // store.
  uint64_t loadedGeneration_ = std::numeric_limits<uint64_t>::max();
};

// ---------------------------------------------------------------- nested tables

class NestedDocument final : public IRdaDocument, public FieldHost {
 public:
  // A view of the rows of one nested table under the parent's current record. Rows are read once
  // per parent generation and edited in memory until the parent posts.
  NestedDocument(SqliteTable& parent, const TableShape& shape);

  StoreCore& Core() override;
  Variant ReadColumn(int column) override;
  bool WriteColumn(int column, const Variant& value) override;

  // Returns null for a field id that is not in the nested table's shape.
  IRdaField* Field(int32_t fieldId) override {
    Core().Enter();
    int column = shape_.Column(fieldId);
    return column < 0 ? nullptr : fields_[column].get();
  }
  bool WriteField(int32_t fieldId, const Variant& value) override {
    IRdaField* field = Field(fieldId);
    if (!field) Fail(TableText(shape_.tableId) + " has no field " + std::to_string(fieldId));
    return field->SetValue(value);
  }
  Variant SubValue(int32_t, int32_t) override { NoSubs(); }
  void SetSubValue(int32_t, int32_t, const Variant&) override { NoSubs(); }
  // Counts the rows under the parent's current record, including rows added or cut by
  // SetRecordCount and not yet posted.
  int32_t RecordCount() override {
    Core().Enter(RdaFaultPoint::Move);
    return static_cast<int32_t>(Rows().size());
  }
  void SetRecordCount(int32_t count) override;
  // Accepts 0 up to the row count less one; with three rows, that is 0, 1 and 2.
  void GoToRecord(int32_t recordNumber) override {
    Core().Enter(RdaFaultPoint::Move);
    if (recordNumber < 0 || recordNumber >= static_cast<int32_t>(Rows().size()))
      Fail("Record " + std::to_string(recordNumber) + " is out of range in " + TableText(shape_.tableId));
    current_ = recordNumber;
  }
  // Calls Rows first, so a stale cache reloads and current_ is reset before it is returned.
  int32_t RecordNumber() override {
    Core().Enter();
    Rows();
    return current_;
  }
  void RefreshRecord() override { RefreshAll(); }
  // Marks the cache as never loaded, so the next access reads the rows again and any unposted
  // change to them is lost.
  void RefreshAll() override {
    Core().Enter();
    loadedGeneration_ = std::numeric_limits<uint64_t>::max();
  }
  bool Modified() override {
    Core().Enter();
    return Changed();
  }
  int32_t EditState() override;
  void SetEditState(int32_t state) override;
  std::shared_ptr<IRdaDocument> NestedTable(int32_t) override { Fail("A nested table has no nested tables"); }
  std::shared_ptr<IRdaTender> Tender() override { Fail("A nested table has no tenders"); }

  // A change counts only while the rows still belong to the parent's current generation; after a
  // move they are stale and report no change.
  bool Changed() const { return loadedGeneration_ == CurrentGeneration() && changed_; }
  std::vector<std::vector<Variant>>& Rows();
  const TableShape& Shape() const { return shape_; }

 private:
  [[noreturn]] void NoSubs() {
    Core().Enter();
    Fail(TableText(shape_.tableId) + " has no per-store or per-level values");
  }
  uint64_t CurrentGeneration() const;

  SqliteTable& parent_;
  const TableShape& shape_;
  std::vector<std::unique_ptr<FieldObject<NestedDocument>>> fields_;
  std::vector<std::vector<Variant>> rows_;
  // The row that field reads and writes use: -1 when there are no rows, and 0 after each load that
  // finds any.
  int current_ = -1;
  bool changed_ = false;
  uint64_t loadedGeneration_ = std::numeric_limits<uint64_t>::max();
};

// ---------------------------------------------------------------- tables

class TableDocument;

// A cursor over one top-level table. It stands on one record at a time, in the order of the chosen
// index and, for tables read by period, of the period. It keeps unposted changes in memory and
// serves its document and fields.
class SqliteTable final : public IRdaTable,
                          public FieldHost,
                          public store::HeldRead,
                          public std::enable_shared_from_this<SqliteTable> {
 public:
  SqliteTable(std::shared_ptr<StoreCore> core, const TableShape& shape);
  // Ends a held walk so the connection no longer refers to this table.
  ~SqliteTable() override { EndHeld(); }

  // IRdaTable
  int32_t TableID() override { return core_->Enter(), shape_.tableId; }
  void Open() override;
  void Close() override;
  bool IsOpen() override { return core_->Enter(), open_; }
  std::shared_ptr<IRdaDocument> Document() override;
  // A closed table reads as standing before its first record.
  bool Bof() override { return core_->Enter(), !open_ || bof_; }
  // Reads the first record when the table stands at its start unread, because eof_ is only known
  // after that read.
  bool Eof() override {
    core_->Enter();
    if (!open_) return true;
    Resolve();
    return eof_;
  }
  void First() override;
  void Last() override;
  void Next() override;
  void Prior() override;
  void SetIndex(int32_t indexId) override;
  int32_t Index() override { return core_->Enter(), index_; }
  bool Seek(const std::string& key, int32_t mode) override;
  void Insert() override;
  void Post() override;
  void Delete() override;
  bool Deleted() override { return core_->Enter(), deleted_; }
  Variant Position() override;
  void SetPosition(const Variant& position) override;
  RdaPeriod Period() override {
    core_->Enter();
    RequirePeriod();
    return period_;
  }
  void SetPeriod(int32_t month, int32_t year) override;
  std::optional<RdaPeriod> PeriodOfKey(int32_t indexId, const std::string& key) override;
  void ExpectRecords(int32_t count) override {
    core_->Enter();
    // The first read-ahead window is the expected count held between 4 and the table's maximum.
    // 100 gives 100; 0 or a negative count gives 4; 5000 gives 256, or 2048 for a table read by
    // period. The next window never falls below it.
    firstWindow_ = std::clamp<size_t>(count > 0 ? static_cast<size_t>(count) : 0, kFirstWindow, MaxWindow());
    nextWindow_ = std::max(nextWindow_, firstWindow_);
  }

  // HeldRead
  void LetGo(bool mayReadAhead) override;

  // FieldHost
  StoreCore& Core() override { return *core_; }
  Variant ReadColumn(int column) override;
  bool ReadColumnText(int column, std::string_view& text) override;
  bool WriteColumn(int column, const Variant& value) override;

  // The document's side, called through TableDocument.
  IRdaField* FieldById(int32_t fieldId) {
    int column = shape_.Column(fieldId);
    return column < 0 ? nullptr : fields_[column].get();
  }
  Variant SubValue(int32_t fieldId, int32_t subId);
  void SetSubValue(int32_t fieldId, int32_t subId, const Variant& value);
  int32_t RecordCount();
  void GoToRecord(int32_t recordNumber);
  int32_t RecordNumber();
  void RefreshRecord();
  void RefreshAll();
  bool Modified();
  // Returns -1 while a record is being added or edited, 0 otherwise.
  int32_t EditState() { return (inserting_ || editing_) ? -1 : 0; }
  void SetEditState(int32_t state);
  std::shared_ptr<IRdaDocument> NestedTable(int32_t tableId);
  std::shared_ptr<IRdaTender> Tender();

  // For nested tables and tenders.
  bool HasRecord() {
    Resolve();
    return inserting_ || rid_ != 0;
  }
  bool Inserting() const { return inserting_; }
  int64_t CurrentRid() {
    Resolve();
    return rid_;
  }
  // Raised by each stand, each move to no record and each drop of changes. Nested documents and
  // tenders reload when it differs from the one they loaded.
  uint64_t Generation() const { return generation_; }
  // A record being added keeps its inserting state, which already leads to a post.
  void MarkEditing() {
    if (!inserting_) editing_ = true;
  }
  // Shared so that tender objects keep the core alive.
  std::shared_ptr<StoreCore> CoreRef() { return core_; }

 private:
  using Direction = store::Direction;
  using RawRow = store::RawRow;
  using TableOrder = store::TableOrder;

  void RequireOpen() {
    if (!open_) NotOpen();
  }
  // Kept out of line so that the check in RequireOpen stays small.
  [[noreturn, gnu::cold, gnu::noinline]] void NotOpen() { Fail(TableText(shape_.tableId) + " is not open"); }
  void RequirePeriod() {
    if (shape_.periodColumn < 0) Fail(TableText(shape_.tableId) + " is not read by period");
  }
  void OpenIfClosed() {
    if (!open_) Open();
  }
  // Raised as a transient failure, the same kind an injected busy store raises.
  [[noreturn, gnu::cold, gnu::noinline]] void Gone() {
    Fail("The record is no longer in " + TableText(shape_.tableId), EOleException::Kind::Transient);
  }
  [[noreturn, gnu::cold, gnu::noinline]] void OutOfRange(int64_t recordNumber) {
    Fail("Record " + std::to_string(recordNumber) + " is out of range in " + TableText(shape_.tableId));
  }

  // Moves one record in the direction, from the current record or, with `fromEnd`, from
  // the start (forwards) or the end (backwards); false, and no move, when there is none.
  bool Step(Direction direction, bool fromEnd);
  // Stands on the first (or last) record, or on none in an empty table.
  void StandOnEnd(Direction direction);
  // Stands on the first record without reading it yet: a table is opened, ordered and put
  // at its start before anything of it is read, or before a seek moves it elsewhere.
  void StandAtStart() {
    StandOnNone();
    // StandOnNone drops the walk; the flag defers the read to Resolve, so an index or seek chosen
    // next costs no read.
    unread_ = true;
  }
  // Reads the first record of a table that stands at its start unread.
  void Resolve() {
    // Runs once per start because it clears unread_ before stepping. An empty table leaves rid_ at
    // 0 and eof_ true.
    if (!unread_) return;
    unread_ = false;
    StandOnEnd(Direction::Forward);
    eof_ = rid_ == 0;
  }
  void StandOnRow(RawRow& row, int64_t number);
  void StandOnNone();
  // Reads the current record again (all chosen columns, not only those of the period).
  bool ReadCurrent();
  void ClearAhead();
  // Resets the statement the walk steps, if any; the walk goes on from its current record.
  void EndHeld() {
    // Unregisters the walk from the core before the statement is reset and its bindings cleared;
    // held_ set to null marks that no walk is held.
    if (!held_) return;
    core_->Forget(this);
    sqlite3_reset(held_);
    sqlite3_clear_bindings(held_);
    held_ = nullptr;
  }
  // Record numbers are counted again on the next request, as after a change of order.
  void ForgetNumbers() {
    number_ = -1;
    noted_.number = -1;
  }
  // The cap on a read-ahead window: 2048 rows for a table read by period, 256 otherwise.
  size_t MaxWindow() const { return shape_.periodColumn >= 0 ? 2048 : 256; }

  void DropChanges();
  void PostPending();
  bool HasChanges();
  // The numbering and the checks of a post, made on the connection that writes it.
  int64_t NextNumber(StoreCore& w, int column);
  bool NumberTaken(StoreCore& w, int column, int64_t number);
  // Keeps the highest number each numbered field of the record has had: every number the
  // store gave (the columns in given), a client's only up to the chosen limit.
  void NoteNumbers(StoreCore& w, const std::vector<Variant>& values, const std::vector<int>& given);
  void RequireFreeNumber(StoreCore& w, int column, const Variant& value, int64_t rid);
  // What the server fills in of a document being added, with its lines and tenders.
  void CompleteDocument(StoreCore& w, std::vector<Variant>& values);
  // The period as the month key that the order and the month column use.
  int64_t MonthKeyOfPeriod() const { return store::MonthKey(period_.year, period_.month); }

  std::shared_ptr<StoreCore> core_;
  const TableShape& shape_;
  TableOrder order_;
  std::vector<std::unique_ptr<FieldObject<SqliteTable>>> fields_;
  std::unique_ptr<TableDocument> document_;
  // One document per nested table id, kept across records; each reloads its own rows when the
  // generation changes.
  std::map<int32_t, std::shared_ptr<NestedDocument>> nested_;
  std::shared_ptr<TenderList> tenders_;

  bool open_ = false;
  int32_t index_ = 0;
  RdaPeriod period_;
  bool bof_ = true;
  bool eof_ = true;
  // True only after the last Delete removed a record; each Delete resets it first.
  bool deleted_ = false;

  // The current record: its id (0 for none), its row as read when the cursor came to it,
  // and its number in the order (-1 until asked for, then counted once).
  int64_t rid_ = 0;
  RawRow current_;
  bool unread_ = false;  // at the start of the order, the first record not yet read
  bool gone_ = false;    // a re-read found it deleted by another connection
  int64_t number_ = -1;
  // The record whose number was asked for last: a walk that found nothing goes back to it.
  struct Noted {
    int64_t number = -1;
    RawRow at;  // rid and key
  } noted_;

  // A walk steps one statement, record after record, for as long as the connection runs
  // nothing else and no commit is made to the store; the statement gives its records from
  // where the walk was when it began (in the walk's direction) up to the end of a part of the
  // order, and the walk starts another from its current record after it.
  sqlite3_stmt* held_ = nullptr;
  Direction heldDirection_ = Direction::Forward;
  uint64_t heldCommits_ = 0;  // the commits made when it began
  size_t heldGiven_ = 0;      // the records it gave
  RawRow heldRow_;            // the row read last, before the cursor stands on it

  // Records read ahead of the current one in the walk's direction, nearest first, when the
  // connection needed its statements while a walk held one: the walk takes them before it
  // starts another. They are read again once another commit was made to the store, or the
  // connection reads more columns, so a walk sees what was added or deleted ahead.
  static constexpr size_t kFirstWindow = 4;
  // Reused across windows: only the first aheadCount_ entries are valid, and aheadNext_ is the one
  // to take next.
  std::vector<RawRow> ahead_;
  size_t aheadCount_ = 0;
  size_t aheadNext_ = 0;
  Direction aheadDirection_ = Direction::Forward;
  uint64_t aheadCommits_ = 0;
  // The order's columns version when the rows were read; a later choice of columns makes the rows
  // unfit for the walk.
  uint32_t aheadColumns_ = 0;
  // The next window to read ahead. It resets to firstWindow_ when a walk starts from an end or
  // turns, and doubles with each LetGo that reads ahead, up to MaxWindow.
  size_t nextWindow_ = kFirstWindow;
  size_t firstWindow_ = kFirstWindow;  // what a walk reads first: more when it expects many records
  RawRow scratch_;
  std::vector<RawRow> keys_;  // rids and keys read to count records off

  // Converted values waiting for a post, by column; ReadColumn gives them in place of the stored
  // ones.
  std::map<int, Variant> pending_;
  // Per-store or per-level values waiting for a post, keyed by column and a sub id above 1.
  std::map<std::pair<int, int32_t>, Variant> pendingSubs_;
  bool inserting_ = false;
  bool editing_ = false;
  uint64_t generation_ = 0;
};

// Forwards the document interface to its table, entering the core first. Sub-value reads and
// writes and record moves go through their own fault points.
class TableDocument final : public IRdaDocument {
 public:
  explicit TableDocument(SqliteTable& table) : t_(table) {}
  IRdaField* Field(int32_t fieldId) override { return Enter(), t_.FieldById(fieldId); }
  bool WriteField(int32_t fieldId, const Variant& value) override {
    IRdaField* field = Field(fieldId);
    if (!field) Fail(TableText(t_.TableID()) + " has no field " + std::to_string(fieldId));
    return field->SetValue(value);
  }
  Variant SubValue(int32_t fieldId, int32_t subId) override {
    t_.Core().Enter(RdaFaultPoint::FieldRead);
    return t_.SubValue(fieldId, subId);
  }
  void SetSubValue(int32_t fieldId, int32_t subId, const Variant& value) override {
    t_.Core().Enter(RdaFaultPoint::FieldWrite);
    t_.SetSubValue(fieldId, subId, value);
  }
  int32_t RecordCount() override { return Enter(), t_.RecordCount(); }
  // Always fails, because a table's count follows its records.
  void SetRecordCount(int32_t) override {
    Enter();
    Fail("The record count of a table cannot be set; insert or delete its records");
  }
  void GoToRecord(int32_t recordNumber) override {
    t_.Core().Enter(RdaFaultPoint::Move);
    t_.GoToRecord(recordNumber);
  }
  int32_t RecordNumber() override { return Enter(), t_.RecordNumber(); }
  void RefreshRecord() override { Enter(), t_.RefreshRecord(); }
  void RefreshAll() override { Enter(), t_.RefreshAll(); }
  bool Modified() override { return Enter(), t_.Modified(); }
  int32_t EditState() override { return Enter(), t_.EditState(); }
  void SetEditState(int32_t state) override { Enter(), t_.SetEditState(state); }
  std::shared_ptr<IRdaDocument> NestedTable(int32_t tableId) override {
    return Enter(), t_.NestedTable(tableId);
  }
  std::shared_ptr<IRdaTender> Tender() override { return Enter(), t_.Tender(); }

 private:
  void Enter() { t_.Core().Enter(); }
  SqliteTable& t_;
};

// ---------------------------------------------------------------- tenders, continued

uint64_t TenderList::CurrentGeneration() const {
  return table_.Generation();
}

// Reads the tenders once per table generation. A stored current record gets its stored tenders in
// seq order; a new record, or no record, gets none. storedCount_ marks where added tenders begin.
std::vector<std::shared_ptr<TenderObject>>& TenderList::Items() {
  if (loadedGeneration_ == table_.Generation()) return items_;
  items_.clear();
  storedCount_ = 0;
  if (table_.CurrentRid() != 0 && !table_.Inserting()) {
    std::string columns;
    for (size_t i = 0; i < store::TenderProperties().size(); ++i)
      columns += (i ? ",p" : "p") + std::to_string(i);
    Query query(table_.Core(), "SELECT " + columns + " FROM tender WHERE parent=? ORDER BY seq");
    query.BindInt(1, table_.CurrentRid());
    while (query.Step()) {
      auto tender = std::make_shared<TenderObject>(table_.CoreRef(), true);
      for (size_t i = 0; i < tender->values_.size(); ++i)
        tender->values_[i] = query.Column(static_cast<int>(i), store::TenderProperties()[i].domain);
      items_.push_back(std::move(tender));
    }
    storedCount_ = items_.size();
  }
  loadedGeneration_ = table_.Generation();
  return items_;
}

// Adds an unposted tender with property 0 set to the type and property 1 to 0.0. The stored
// tenders are loaded first so they stay ahead of it.
std::shared_ptr<IRdaDispatch> TenderList::AddTender(int32_t tenderType) {
  table_.Core().Enter(RdaFaultPoint::FieldWrite);
  if (!table_.HasRecord()) Fail("There is no record to add a tender to");
  if (tenderType < 0 || tenderType > 12) Fail("The tender type must be 0 to 12");
  auto& items = Items();
  auto tender = std::make_shared<TenderObject>(table_.CoreRef(), false);
  tender->values_[0] = Variant(tenderType);
  tender->values_[1] = Variant(0.0);
  items.push_back(tender);
  table_.MarkEditing();
  return tender;
}

std::shared_ptr<IRdaCollection> TenderList::Tenders() {
  table_.Core().Enter();
  // An aliasing pointer: it points at the list but shares ownership of the table, which owns the
  // list.
  return std::make_shared<TenderCollection>(std::shared_ptr<TenderList>(table_.shared_from_this(), this));
}

int32_t TenderCollection::Count() {
  return static_cast<int32_t>(list_->Items().size());
}

// Takes an index from 0 to the count less one, with stored tenders first.
std::shared_ptr<IRdaDispatch> TenderCollection::Item(int32_t index) {
  auto& items = list_->Items();
  if (index < 0 || index >= static_cast<int32_t>(items.size()))
    Fail("Tender " + std::to_string(index) + " is out of range");
  return items[index];
}

// ---------------------------------------------------------------- nested tables, continued

NestedDocument::NestedDocument(SqliteTable& parent, const TableShape& shape)
    : parent_(parent), shape_(shape), fields_(MakeFields(*this, shape)) {}

StoreCore& NestedDocument::Core() {
  return parent_.Core();
}
uint64_t NestedDocument::CurrentGeneration() const {
  return parent_.Generation();
}

// Reads the nested rows once per parent generation, in seq order, each value converted to its
// field's domain. A parent that is being added, or has no record, gets none. A reload drops
// unposted changes.
std::vector<std::vector<Variant>>& NestedDocument::Rows() {
  if (loadedGeneration_ == parent_.Generation()) return rows_;
  rows_.clear();
  changed_ = false;
  if (parent_.CurrentRid() != 0 && !parent_.Inserting()) {
    Query query(Core(),
                "SELECT " + shape_.columnList + " FROM " + shape_.sqlName + " WHERE parent=? ORDER BY seq");
    query.BindInt(1, parent_.CurrentRid());
    while (query.Step()) {
      std::vector<Variant> row;
      row.reserve(shape_.fields.size());
      for (size_t i = 0; i < shape_.fields.size(); ++i)
        row.push_back(query.Column(static_cast<int>(i), shape_.fields[i]->domain));
      rows_.push_back(std::move(row));
    }
  }
  // Each load stands on the first row, or on none when there are no rows.
  current_ = rows_.empty() ? -1 : 0;
  loadedGeneration_ = parent_.Generation();
  return rows_;
}

// Returns null when there is no current row, as with no rows at all.
Variant NestedDocument::ReadColumn(int column) {
  auto& rows = Rows();
  if (current_ < 0 || current_ >= static_cast<int>(rows.size())) return Variant::Null();
  return rows[current_][column];
}

// Changes only the in-memory row, then marks the nested table changed and the parent edited, so
// the parent's post writes all the rows again.
bool NestedDocument::WriteColumn(int column, const Variant& value) {
  auto& rows = Rows();
  if (current_ < 0 || current_ >= static_cast<int>(rows.size()))
    Fail(TableText(shape_.tableId) + " has no current record to change");
  const auto* field = shape_.fields[column];
  Variant converted;
  if (!ConvertToDomain(value, field->domain, field->size, converted)) return false;
  rows[current_][column] = std::move(converted);
  changed_ = true;
  parent_.MarkEditing();
  return true;
}

// Resizes the rows under the parent's record. Added rows are all null, and the current row is kept
// in range.
void NestedDocument::SetRecordCount(int32_t count) {
  Core().Enter(RdaFaultPoint::FieldWrite);
  if (count < 0) Fail("A record count cannot be negative");
  if (!parent_.HasRecord()) Fail("There is no record whose " + TableText(shape_.tableId) + " could change");
  auto& rows = Rows();
  if (static_cast<size_t>(count) == rows.size()) return;
  rows.resize(count, std::vector<Variant>(shape_.fields.size(), Variant::Null()));
  // From 5 rows standing on row 4, a count of 2 moves to row 1 and a count of 0 leaves -1; from no
  // rows, a count of 3 stands on row 0.
  if (current_ >= count) current_ = count - 1;
  if (current_ < 0 && count > 0) current_ = 0;
  changed_ = true;
  parent_.MarkEditing();
}

// A nested table shares its parent's edit state.
int32_t NestedDocument::EditState() {
  Core().Enter();
  return parent_.EditState();
}

void NestedDocument::SetEditState(int32_t state) {
  Core().Enter();
  parent_.SetEditState(state);
}

// ---------------------------------------------------------------- tables, continued

SqliteTable::SqliteTable(std::shared_ptr<StoreCore> core, const TableShape& shape)
    : core_(std::move(core)), shape_(shape), order_(*core_, shape), fields_(MakeFields(*this, shape)) {
  document_ = std::make_unique<TableDocument>(*this);
  // A table read by period starts on the current month.
  if (shape_.periodColumn >= 0) {
    auto today = common::DecodeDateTime(common::Now());
    period_ = {today.month, today.year};
    order_.SetPeriod(MonthKeyOfPeriod());
  }
}

// An aliasing pointer to the owned document; it keeps the table alive while the caller holds it.
std::shared_ptr<IRdaDocument> SqliteTable::Document() {
  core_->Enter();
  return std::shared_ptr<IRdaDocument>(shared_from_this(), document_.get());
}

// Ends the walk and empties the read-ahead, putting the window back to its first size.
void SqliteTable::ClearAhead() {
  EndHeld();
  aheadCount_ = aheadNext_ = 0;
  nextWindow_ = firstWindow_;
}

// The connection takes back the walk's statement here. The statement is reset and its bindings
// cleared either way, and held_ is null first, so the walk next starts from its current record.
void SqliteTable::LetGo(bool mayReadAhead) {
  if (!held_) return;
  sqlite3_stmt* stmt = held_;
  held_ = nullptr;
  // A walk the connection interrupts soon after it began (a read for each record, or a
  // connection that goes idle after each move) goes on through records read ahead, more at
  // each turn, as a walk without a statement of its own does; one that went on longer starts
  // a statement again.
  if (mayReadAhead && heldGiven_ < nextWindow_) {
    const int columns = order_.RowColumns(false);
    size_t n = 0;
    while (n < nextWindow_ && sqlite3_step(stmt) == SQLITE_ROW) {
      // Grows the buffer one row at a time and keeps it for later windows.
      if (ahead_.size() <= n) ahead_.resize(n + 1);
      ahead_[n++].Read(stmt, columns);
    }
    aheadCount_ = n;
    aheadNext_ = 0;
    aheadDirection_ = heldDirection_;
    aheadCommits_ = heldCommits_;
    aheadColumns_ = order_.ColumnsVersion();
    // Each turn doubles the window up to MaxWindow: 4, 8, 16 and on to 256, or 2048 for a table
    // read by period. A walk that has already taken the window's count of rows from its statement
    // is not read ahead.
    nextWindow_ = std::min(nextWindow_ * 2, MaxWindow());
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

// Swaps rather than copies, so row receives the old current row's buffer for the caller to reuse.
// Standing on a row raises the generation, so nested documents and tenders reload.
void SqliteTable::StandOnRow(RawRow& row, int64_t number) {
  unread_ = false;
  current_.Swap(row);
  rid_ = current_.Int(TableOrder::kRid);
  gone_ = false;
  number_ = number;
  ++generation_;
}

// Standing on no record also drops the walk and its read-ahead, and the record number becomes
// unknown.
void SqliteTable::StandOnNone() {
  unread_ = false;
  rid_ = 0;
  gone_ = false;
  number_ = -1;
  ClearAhead();
  ++generation_;
}

// Tries three sources in order: rows read ahead, then the held statement, then a new statement
// from the current record or from the end. The first two serve only the same direction with no
// commit since they began, and read-ahead rows also need the same columns.
bool SqliteTable::Step(Direction direction, bool fromEnd) {
  const bool forward = direction == Direction::Forward;
  int64_t number = -1;
  // Numbers follow the current one: a walk from the start stands on 0, and a step from record 7
  // stands on 8 or 6. A walk from the end, or from an unnumbered record, leaves the number unknown
  // at -1.
  if (fromEnd && forward) number = 0;
  if (!fromEnd && number_ >= 0) number = forward ? number_ + 1 : number_ - 1;
  if (!fromEnd) {
    const uint64_t commits = core_->Commits();
    if (aheadNext_ < aheadCount_ && aheadDirection_ == direction && aheadCommits_ == commits &&
        aheadColumns_ == order_.ColumnsVersion()) {
      StandOnRow(ahead_[aheadNext_++], number);
      return true;
    }
    if (held_ && heldDirection_ == direction && heldCommits_ == commits) {
      const int rc = sqlite3_step(held_);
      if (rc == SQLITE_ROW) {
        ++heldGiven_;
        heldRow_.Read(held_, order_.RowColumns(false));
        StandOnRow(heldRow_, number);
        return true;
      }
      // SQLITE_DONE ends only one part of the order, so the walk goes on below to start another
      // statement from the current record. Any other code is raised through Check.
      EndHeld();
      if (rc != SQLITE_DONE) core_->Check(rc, "step");
    }
  }
  EndHeld();
  aheadCount_ = aheadNext_ = 0;
  // A fresh walk from an end, or one that turned, starts again with the first window; a walk going
  // on keeps its grown window.
  if (fromEnd || aheadDirection_ != direction) nextWindow_ = firstWindow_;
  aheadDirection_ = direction;
  // Noted before the statement begins, so that a commit made while it reads ends it.
  const uint64_t commits = core_->Commits();
  // A null statement means no record lies that way, and the table stays where it stood.
  sqlite3_stmt* stmt = order_.Start(direction, fromEnd ? nullptr : &current_);
  if (!stmt) return false;
  held_ = stmt;
  heldDirection_ = direction;
  heldCommits_ = commits;
  // The row read just below counts as the first one given.
  heldGiven_ = 1;
  // Registers this table with the core as the one holding a connection statement.
  core_->Hold(this);
  heldRow_.Read(stmt, order_.RowColumns(false));
  StandOnRow(heldRow_, number);
  return true;
}

void SqliteTable::StandOnEnd(Direction direction) {
  if (!Step(direction, true)) StandOnNone();
}

// Returns false when there is no record or it can no longer be read; the current row then stays as
// it was.
bool SqliteTable::ReadCurrent() {
  if (rid_ == 0 || !order_.Read(rid_, false, scratch_)) return false;
  current_.Swap(scratch_);
  gone_ = false;
  return true;
}

// Pending values come first, then null for a record being added; otherwise the current record must
// still exist. A column not yet chosen is chosen on the core, and a row read before that choice is
// read again. A record gone by then is marked gone and fails as transient.
Variant SqliteTable::ReadColumn(int column) {
  auto it = pending_.find(column);
  if (it != pending_.end()) return it->second;
  if (inserting_) return Variant::Null();
  Resolve();
  if (rid_ == 0) return Variant::Null();
  if (gone_) Gone();
  int slot = order_.Slot(column);
  if (slot < 0) {
    core_->ChooseColumn(shape_, column);
    slot = order_.Slot(column);
  }
  // A row read before the column was chosen (by this cursor or another of the connection).
  if (slot >= current_.Columns() && !ReadCurrent()) {
    gone_ = true;
    Gone();
  }
  return current_.Get(slot, shape_.fields[column]->domain);
}

// Only where ReadColumn would give the row's own text: nothing pending, a current record
// read with the column, a text field stored as text. Anything else is left to ReadColumn.
bool SqliteTable::ReadColumnText(int column, std::string_view& text) {
  if (inserting_) return false;
  // The empty check skips the map lookup in the usual case of no pending values.
  if (!pending_.empty() && pending_.count(column)) return false;
  Resolve();
  if (rid_ == 0 || gone_) return false;
  const int slot = order_.Slot(column);
  return slot >= 0 && slot < current_.Columns() && current_.Text(slot, text);
}

// Checks and converts at once but keeps the value in pending_, so nothing reaches the store until
// a post. A failed conversion returns false and keeps any earlier pending value.
bool SqliteTable::WriteColumn(int column, const Variant& value) {
  if (!HasRecord()) Fail(TableText(shape_.tableId) + " has no current record to change");
  const auto* field = shape_.fields[column];
  Variant converted;
  if (!ConvertToDomain(value, field->domain, field->size, converted)) return false;
  pending_[column] = std::move(converted);
  MarkEditing();
  return true;
}

// Discards pending values, pending sub-values and the inserting and editing states, and clears the
// read-ahead. The raised generation makes nested documents and tenders reload, which drops their
// unposted rows.
void SqliteTable::DropChanges() {
  pending_.clear();
  pendingSubs_.clear();
  inserting_ = false;
  editing_ = false;
  ClearAhead();
  ++generation_;
}

// Changes include pending values and sub-values, changed nested rows and added tenders.
bool SqliteTable::HasChanges() {
  if (!pending_.empty() || !pendingSubs_.empty()) return true;
  for (auto& [id, nested] : nested_)
    if (nested->Changed()) return true;
  return tenders_ && tenders_->HasAdded();
}

bool SqliteTable::Modified() {
  return inserting_ || HasChanges();
}

// A move posts what was changed; a new record that nothing was written to is dropped.
void SqliteTable::PostPending() {
  // Every change marks the record as edited, or it is a new one: a record that is
  // neither has nothing to post (a walk's every move comes here).
  if (!inserting_ && !editing_) return;
  // A new record with nothing written to it is dropped, not posted.
  if (inserting_ && !HasChanges()) {
    DropChanges();
    return;
  }
  if (HasChanges()) {
    Post();
  } else {
    // An edit that changed nothing just ends.
    editing_ = false;
  }
}

// Opening discards any unposted change and forgets record numbers, then reads the first record at
// once.
void SqliteTable::Open() {
  core_->Enter(RdaFaultPoint::Open);
  DropChanges();
  open_ = true;
  ForgetNumbers();
  // Read at once, so that a store that cannot be read fails the Open (which its callers
  // retry) rather than a later move; an index chosen next puts the table at its start again.
  StandAtStart();
  Resolve();
  bof_ = true;
}

// Closing discards unposted changes without posting them.
void SqliteTable::Close() {
  core_->Enter();
  DropChanges();
  open_ = false;
  ForgetNumbers();
  StandOnNone();
  bof_ = eof_ = true;
}

// Posts the current record's changes, then stands at the start unread; eof_ is settled when the
// first record is read.
void SqliteTable::First() {
  core_->Enter(RdaFaultPoint::Move);
  OpenIfClosed();
  PostPending();
  StandAtStart();
  bof_ = true;
}

// Posts, then stands on the last record; both flags are set only when the table is empty.
void SqliteTable::Last() {
  core_->Enter(RdaFaultPoint::Move);
  OpenIfClosed();
  PostPending();
  StandOnEnd(Direction::Backward);
  bof_ = eof_ = rid_ == 0;
}

// Posts first, so the step starts from the record as posted. With no current record both flags are
// set. A step past the last record keeps the last one current and sets only eof_.
void SqliteTable::Next() {
  core_->Enter(RdaFaultPoint::Move);
  RequireOpen();
  PostPending();
  Resolve();
  if (rid_ == 0) {
    bof_ = eof_ = true;
  } else if (Step(Direction::Forward, false)) {
    bof_ = eof_ = false;
  } else {
    eof_ = true;
    bof_ = false;
  }
}

// The mirror of Next: a step before the first record keeps it current and sets only bof_.
void SqliteTable::Prior() {
  core_->Enter(RdaFaultPoint::Move);
  RequireOpen();
  PostPending();
  Resolve();
  if (rid_ == 0) {
    bof_ = eof_ = true;
  } else if (Step(Direction::Backward, false)) {
    bof_ = eof_ = false;
  } else {
    bof_ = true;
    eof_ = false;
  }
}

// Index 0 is always accepted; any other index must be one the shape lists.
void SqliteTable::SetIndex(int32_t indexId) {
  core_->Enter();
  if (indexId != 0 && !shape_.columnOfIndex.count(indexId))
    Fail(TableText(shape_.tableId) + " has no index " + std::to_string(indexId));
  // Choosing the same index changes nothing, not even the position.
  if (indexId == index_) return;
  // A table at its start (just opened, or after First) stays at the start: the
  // data-access objects open a table before choosing its index and then walk
  // from where it stands.
  const bool atStart = open_ && bof_ && (unread_ || (rid_ != 0 && number_ == 0)) && !Modified();
  // atStart holds for an open table before its first record or on record 0, with nothing to post.
  // Otherwise the first record is read now, so there is a current row to carry into the new order.
  if (!atStart) Resolve();
  index_ = indexId;
  order_.SetIndex(indexId);
  ClearAhead();
  ForgetNumbers();
  // A closed table only remembers the index; Open will stand at the start of the new order.
  if (!open_) return;
  if (atStart) {
    StandAtStart();
    return;
  }
  // The current record stays current; its key in the new order is read with it (its row
  // is laid out by the order). One no longer there ends up past the end, or, while a new
  // record is being made, is read as gone.
  if (rid_ != 0 && !ReadCurrent()) {
    if (inserting_)
      gone_ = true;
    else
      StandOnEnd(Direction::Forward);
  }
}

// Accepts only mode 0, and only with an index chosen. The key text is converted to the index
// field's domain; a key that does not convert, or converts to null, returns false without opening
// or moving the table.
bool SqliteTable::Seek(const std::string& key, int32_t mode) {
  core_->Enter(RdaFaultPoint::Seek);
  if (mode != 0) Fail("Seek mode " + std::to_string(mode) + " is not supported");
  auto it = shape_.columnOfIndex.find(index_);
  if (index_ == 0 || it == shape_.columnOfIndex.end()) Fail("Select an index before seeking a key");
  const auto* f = shape_.fields[it->second];
  Variant value;
  if (!ConvertToDomain(Variant::Text(key, VarType::OleStr), f->domain, 0, value) || value.IsNull())
    return false;
  OpenIfClosed();
  PostPending();
  // A key that is not found returns false and leaves the table where it stood, after any pending
  // changes were posted.
  if (!order_.SeekKey(value, scratch_)) return false;
  ClearAhead();
  // The found record's number is not known until it is asked for.
  StandOnRow(scratch_, -1);
  bof_ = eof_ = false;
  return true;
}

// Posts whatever the current record has pending, then starts an empty new record.
void SqliteTable::Insert() {
  core_->Enter();
  PostPending();
  DropChanges();
  inserting_ = true;
}

namespace {

// The highest number a client may choose for the field; the store gives those above it too.
int64_t ChosenNumberLimit(const CatalogueField& field) {
  // A 32-bit integer field uses the 32-bit limit; every other field uses the wider one.
  return field.domain == RdaDomain::Integer ? kChosenNumberLimit32 : kChosenNumberLimit;
}

}  // namespace

// Gives one above the greater of two numbers: the highest value at or below the chosen limit in
// the table, and the number last noted in rda_number. Above the chosen limit, numbers a client
// already used are passed over.
int64_t SqliteTable::NextNumber(StoreCore& w, int column) {
  const auto* f = shape_.fields[column];
  const int64_t chosenLimit = ChosenNumberLimit(*f);
  int64_t highest = 0;
  {
    // A number above the chosen limit counts only once the store has given it (rda_number):
    // a client's choice of the field's greatest value must not leave none to give.
    Query query(w, "SELECT MAX(" + FieldColumn(f->fieldId) + ") FROM " + shape_.sqlName + " WHERE " +
                            FieldColumn(f->fieldId) + " <= ?");
    query.BindInt(1, chosenLimit);
    if (query.Step() && !query.IsNull(0)) highest = query.Int(0);
  }
  {
    Query query(w, "SELECT last FROM rda_number WHERE tbl=? AND field=?");
    query.BindInt(1, shape_.tableId);
    query.BindInt(2, f->fieldId);
    if (query.Step()) highest = std::max(highest, query.Int(0));
  }
  // The field's greatest value: giving a number past it fails.
  const int64_t limit = f->domain == RdaDomain::Integer ? std::numeric_limits<int32_t>::max()
                                                        : std::numeric_limits<int64_t>::max();
  // With a highest of 41 and a chosen limit of at least 42, the loop returns 42 at once. With the
  // highest at the chosen limit L, it tries L+1, then L+2 if that is taken, and so on.
  for (int64_t next = std::max<int64_t>(highest, 0);;) {
    if (next >= limit) Fail(TableText(shape_.tableId) + " has no " + f->label + " left to give");
    ++next;
    // Above the chosen limit a client's number may stand where the store comes to it: it is
    // passed over, and the number given after it noted, so each is passed over once.
    if (next <= chosenLimit || !NumberTaken(w, column, next)) return next;
  }
}

bool SqliteTable::NumberTaken(StoreCore& w, int column, int64_t number) {
  Query query(w, "SELECT 1 FROM " + shape_.sqlName + " WHERE " + FieldColumn(shape_.fields[column]->fieldId) +
                          " = ? LIMIT 1");
  query.BindInt(1, number);
  return query.Step();
}

// The upsert into rda_number keeps the greater of the stored and the new number, so noting never
// lowers it. Nulls and non-integers are skipped, as are numbers above the chosen limit that the
// store did not give in this post.
void SqliteTable::NoteNumbers(StoreCore& w, const std::vector<Variant>& values, const std::vector<int>& given) {
  for (int column : shape_.numberColumns) {
    const Variant& value = values[column];
    if (value.IsNull() || !value.IsInteger()) continue;
    if (value.IntValue() > ChosenNumberLimit(*shape_.fields[column]) &&
        std::find(given.begin(), given.end(), column) == given.end())
      continue;
    Query query(w,
                "INSERT INTO rda_number(tbl, field, last) VALUES(?,?,?)"
                " ON CONFLICT(tbl, field) DO UPDATE SET last=max(last, excluded.last)");
    query.BindInt(1, shape_.tableId);
    query.BindInt(2, shape_.fields[column]->fieldId);
    query.BindInt(3, value.IntValue());
    query.Step();
  }
}

// Two records with one record id or one document number would make every look-up by it
// ambiguous. A 0 is no number (such records are never listed), so any number of records
// may carry it.
void SqliteTable::RequireFreeNumber(StoreCore& w, int column, const Variant& value, int64_t rid) {
  // Null and 0 are never checked.
  if (value.IsNull() || value.IntValue() == 0) return;
  const auto* f = shape_.fields[column];
  // The record itself is excluded by rid; an insert passes 0.
  Query query(w, "SELECT 1 FROM " + shape_.sqlName + " WHERE " + FieldColumn(f->fieldId) +
                          " = ? AND rid <> ? LIMIT 1");
  query.Bind(1, value);
  query.BindInt(2, rid);
  if (query.Step())
    Fail(TableText(shape_.tableId) + " already has a record with " + f->label + " " +
             std::to_string(value.IntValue()),
         EOleException::Kind::Conflict);
}

// Gathers the changed nested rows and the added tenders for store::CompleteAddedDocument. Tables
// 101 and 102 are passed as lines, 103 as deposits, and others are left out. If both 101 and 102
// changed, 102 comes later in map order and wins.
void SqliteTable::CompleteDocument(StoreCore& w, std::vector<Variant>& values) {
  store::AddedDocument document{shape_, values, nullptr, nullptr, {}, nullptr};
  for (auto& [tableId, nested] : nested_) {
    if (!nested->Changed()) continue;
    if (tableId == 101 || tableId == 102) {
      document.lineShape = &nested->Shape();
      document.lines = &nested->Rows();
    } else if (tableId == 103) {
      document.deposits = &nested->Rows();
    }
  }
  if (tenders_ && tenders_->HasAdded()) {
    auto& items = tenders_->Items();
    // Passes only the tenders added after the stored ones.
    for (size_t k = tenders_->StoredCount(); k < items.size(); ++k) document.tenders.push_back(&items[k]->values_);
  }
  store::CompleteAddedDocument(w, document);
}

// Writes the current record's changes, or the new record, with its sub-values, nested rows and
// added tenders in one store write. It then stands on the written record as read back.
void SqliteTable::Post() {
  core_->Enter(RdaFaultPoint::Post);
  // An edit with nothing to write just ends, but a new record is written even when no value was
  // set.
  if (!inserting_ && !HasChanges()) {
    editing_ = false;
    return;
  }
  Resolve();
  // An edit needs a current record; Resolve first reads it if the table stands unread.
  if (!inserting_ && rid_ == 0) Fail(TableText(shape_.tableId) + " has no current record to post");
  // What the walk would read ahead is read again after the commit.
  EndHeld();

  // An armed post failure is taken once here, and step then fails before the statement at that
  // count. With 2, two statements run and the third fails; with 0, the first one fails.
  int failAfter = -1;
  if (core_->Faults()) core_->Faults()->TakePostFailure(failAfter);
  int written = 0;
  auto step = [&] {
    if (failAfter >= 0 && written >= failAfter) Fail("The record could not be posted (injected failure)");
    ++written;
  };

  // A new record always changes the order, so no record number is kept for it.
  bool orderChanged = inserting_;
  int64_t rid = rid_;
  // From here to the commit no other connection writes the store: the numbers and the
  // record ids read are still free when they are written.
  store::RunWrite(*core_, [&](StoreCore& w) {
    std::vector<Variant> values;  // the record as it is now stored, for the nested records' links
    if (inserting_) {
      values.assign(shape_.fields.size(), Variant::Null());
      for (auto& [column, value] : pending_) values[column] = value;
      std::vector<int> given;
      // Fills the null columns of a new record: an auto-number field gets the next number the
      // store gives, and a created stamp gets the current time. Each auto-numbered column is
      // recorded as store-given.
      for (size_t i = 0; i < values.size(); ++i) {
        if (!values[i].IsNull()) continue;
        const auto* f = shape_.fields[i];
        if (f->role == FieldRole::AutoNumber) {
          int64_t next = NextNumber(w, static_cast<int>(i));
          given.push_back(static_cast<int>(i));
          values[i] = f->domain == RdaDomain::Integer ? Variant(static_cast<int32_t>(next)) : Variant(next);
        } else if (f->role == FieldRole::CreatedStamp) {
          values[i] = Variant::DateTime(common::Now());
        }
      }
      // Completed before the number checks, so anything it fills in is in values when numbers are
      // checked and written.
      CompleteDocument(w, values);
      for (int column : shape_.numberColumns) RequireFreeNumber(w, column, values[column], 0);
      std::string marks;
      for (size_t i = 0; i < values.size(); ++i) marks += i ? ",?" : "?";
      // A table read by period also stores the month of its period column in the month column.
      const bool byMonth = shape_.periodColumn >= 0;
      step();
      Query query(w, "INSERT INTO " + shape_.sqlName + "(" + shape_.columnList +
                              (byMonth ? std::string(",") + store::kMonthColumn + ") VALUES(" + marks + ",?)"
                                       : ") VALUES(" + marks + ")"));
      for (size_t i = 0; i < values.size(); ++i) query.Bind(static_cast<int>(i) + 1, values[i]);
      if (byMonth)
        query.Bind(static_cast<int>(values.size()) + 1, store::MonthOf(values[shape_.periodColumn]));
      query.Step();
      // The new record's id, used to link its sub-values, nested rows and tenders.
      rid = sqlite3_last_insert_rowid(w.Db());
      NoteNumbers(w, values, given);
    } else {
      {
        // The stored record is read first, so values holds every field for the nested links and
        // the number notes.
        Query stored(w, "SELECT " + shape_.columnList + " FROM " + shape_.sqlName + " WHERE rid=?");
        stored.BindInt(1, rid);
        // Deleted by another connection since this one read it: writing to it would change
        // nothing and report success.
        if (!stored.Step()) Fail("The record is no longer in " + TableText(shape_.tableId) + "; nothing was written");
        for (size_t i = 0; i < shape_.fields.size(); ++i)
          values.push_back(stored.Column(static_cast<int>(i), shape_.fields[i]->domain));
      }
      if (!pending_.empty()) {
        std::string sets;
        // Builds f<fieldId>=? for each pending column in map order, and notes whether the change
        // can move the record in the period or in the chosen index's order.
        for (auto& [column, value] : pending_) {
          sets += (sets.empty() ? "f" : ",f") + std::to_string(shape_.fields[column]->fieldId) + "=?";
          values[column] = value;
          if (column == shape_.periodColumn) orderChanged = true;
          for (auto& [indexId, indexColumn] : shape_.columnOfIndex)
            if (indexColumn == column && indexId == index_) orderChanged = true;
          if (std::find(shape_.numberColumns.begin(), shape_.numberColumns.end(), column) !=
              shape_.numberColumns.end())
            RequireFreeNumber(w, column, value, rid);
        }
        const bool monthChanged = pending_.count(shape_.periodColumn) > 0;
        if (monthChanged) sets += std::string(",") + store::kMonthColumn + "=?";
        step();
        // The statement text varies with the changed columns.
        Query query(w, "UPDATE " + shape_.sqlName + " SET " + sets + " WHERE rid=?", Query::Uncached{});
        int n = 1;
        // Binds in the same map order the SET list was built in, then the month, then the rid.
        for (auto& [column, value] : pending_) query.Bind(n++, value);
        if (monthChanged) query.Bind(n++, store::MonthOf(values[shape_.periodColumn]));
        query.BindInt(n, rid);
        query.Step();
        // Numbers are noted once if any numbered column changed. With no store-given columns, only
        // numbers at or below the chosen limit are noted.
        for (int column : shape_.numberColumns)
          if (pending_.count(column)) {
            NoteNumbers(w, values, {});
            break;
          }
      }
    }
    // Each pending sub-value is inserted, or replaces the stored one for the record, field id and
    // sub id.
    for (auto& [key, value] : pendingSubs_) {
      step();
      Query query(w, "INSERT OR REPLACE INTO sub" + std::to_string(shape_.tableId) +
                              "(rid, field, sub, value) VALUES(?,?,?,?)");
      query.BindInt(1, rid);
      query.BindInt(2, shape_.fields[key.first]->fieldId);
      query.BindInt(3, key.second);
      query.Bind(4, value);
      query.Step();
    }
    // A changed nested table is rewritten whole: its rows for this record are deleted, then each
    // row is inserted with seq 0, 1 and on.
    for (auto& [tableId, nested] : nested_) {
      if (!nested->Changed()) continue;
      const TableShape& ns = nested->Shape();
      step();
      {
        Query remove(w, "DELETE FROM " + ns.sqlName + " WHERE parent=?");
        remove.BindInt(1, rid);
        remove.Step();
      }
      std::string marks = "?,?";
      for (size_t i = 0; i < ns.fields.size(); ++i) marks += ",?";
      int seq = 0;
      for (auto& row : nested->Rows()) {
        for (size_t i = 0; i < ns.fields.size(); ++i) {
          // Parent-link fields take the value of the parent field with the same field id, so
          // values the parent was given on insert reach its rows.
          if (ns.fields[i]->role != FieldRole::ParentLink) continue;
          int parentColumn = shape_.Column(ns.fields[i]->fieldId);
          if (parentColumn >= 0) row[i] = values[parentColumn];
        }
        step();
        Query insert(
            w, "INSERT INTO " + ns.sqlName + "(parent, seq, " + ns.columnList + ") VALUES(" + marks + ")");
        insert.BindInt(1, rid);
        insert.BindInt(2, seq++);
        for (size_t i = 0; i < ns.fields.size(); ++i) insert.Bind(static_cast<int>(i) + 3, row[i]);
        insert.Step();
      }
    }
    // Only added tenders are inserted, and their seq continues from the stored count: after 2
    // stored tenders, the first added one gets seq 2.
    if (tenders_ && tenders_->HasAdded()) {
      auto& items = tenders_->Items();
      const auto& properties = store::TenderProperties();
      std::string columns, marks;
      for (size_t i = 0; i < properties.size(); ++i) {
        columns += ",p" + std::to_string(i);
        marks += ",?";
      }
      for (size_t k = tenders_->StoredCount(); k < items.size(); ++k) {
        step();
        Query insert(w, "INSERT INTO tender(parent, seq" + columns + ") VALUES(?,?" + marks + ")");
        insert.BindInt(1, rid);
        insert.BindInt(2, static_cast<int64_t>(k));
        for (size_t i = 0; i < properties.size(); ++i)
          insert.Bind(static_cast<int>(i) + 3, items[k]->values_[i]);
        insert.Step();
      }
    }
  });

  // After the write, changes are dropped, the written record is made current and its row read
  // back. Its number is forgotten if the order may have moved it.
  DropChanges();
  rid_ = rid;
  ReadCurrent();
  if (orderChanged) ForgetNumbers();
}

// Deletes the current record with its nested rows, sub-values and tenders in one store write, then
// stands on a neighbour.
void SqliteTable::Delete() {
  core_->Enter(RdaFaultPoint::Delete);
  deleted_ = false;
  // An armed refusal makes this Delete do nothing, leaving deleted_ false.
  if (core_->Faults() && core_->Faults()->TakeRefusedDelete()) return;
  // A record not yet added is just dropped, and deleted_ stays false.
  if (inserting_) {
    DropChanges();
    return;
  }
  Resolve();
  // With no record nothing happens, and deleted_ stays false.
  if (rid_ == 0) return;
  EndHeld();
  store::RunWrite(*core_, [&](StoreCore& w) {
    auto run = [&](const std::string& sql) {
      Query query(w, sql);
      query.BindInt(1, rid_);
      query.Step();
    };
    run("DELETE FROM " + shape_.sqlName + " WHERE rid=?");
    // Deletes the rows of each nested table of this table, by parent id.
    for (const auto& table : CatalogueTables())
      if (table.parentTableId == shape_.tableId)
        run("DELETE FROM " + store::Shape(table.tableId).sqlName + " WHERE parent=?");
    // Clears the sub-value rows once if any field has them.
    for (const auto* f : shape_.fields)
      if (f->sub != SubKind::None) {
        run("DELETE FROM sub" + std::to_string(shape_.tableId) + " WHERE rid=?");
        break;
      }
    if (shape_.table->hasTenders) run("DELETE FROM tender WHERE parent=?");
  });
  deleted_ = true;
  DropChanges();
  if (!open_) {
    StandOnNone();
    return;
  }
  // The next record takes the deleted one's number; after the last, the one before it is current.
  const int64_t number = number_;
  // The noted record's number no longer holds once records shift.
  noted_.number = -1;
  // Deleting record 4 of 7 stands on the old record 5, now numbered 4. Deleting the last one, 6,
  // stands on record 5. An unknown number stays unknown.
  if (Step(Direction::Forward, false)) {
    number_ = number;
  } else if (Step(Direction::Backward, false)) {
    number_ = number < 0 ? -1 : number - 1;
  } else {
    StandOnNone();
    bof_ = eof_ = true;
  }
}

// Gives the current record's id, or null for a new record or no record.
Variant SqliteTable::Position() {
  core_->Enter();
  if (inserting_) return Variant::Null();
  Resolve();
  if (rid_ == 0) return Variant::Null();
  return Variant(rid_);
}

// Posts pending changes, then stands on the record whose id the position holds. A position that
// does not convert, or that order_.Read cannot read, fails.
void SqliteTable::SetPosition(const Variant& position) {
  core_->Enter(RdaFaultPoint::Move);
  Variant rid;
  if (!ConvertToDomain(position, RdaDomain::LargeInteger, 0, rid) || rid.IsNull())
    Fail("The position is not a record of " + TableText(shape_.tableId));
  OpenIfClosed();
  PostPending();
  if (!order_.Read(rid.IntValue(), true, scratch_))
    Fail("The position is not a record of " + TableText(shape_.tableId));
  ClearAhead();
  StandOnRow(scratch_, -1);
  bof_ = eof_ = false;
}

// Checks the month and year and does nothing for the same period. Otherwise it posts pending
// changes and reopens an open table at the start of the new month's order.
void SqliteTable::SetPeriod(int32_t month, int32_t year) {
  core_->Enter();
  RequirePeriod();
  if (month < 1 || month > 12 || year < kFirstPeriodYear || year > kLastPeriodYear)
    Fail("The period " + std::to_string(month) + "/" + std::to_string(year) + " is not a month");
  if (period_ == RdaPeriod{month, year}) return;
  if (open_) PostPending();
  period_ = {month, year};
  order_.SetPeriod(MonthKeyOfPeriod());
  ClearAhead();
  ForgetNumbers();
  if (open_) Open();
}

// Gives the month that holds the key in the given index without moving the table. A key that does
// not convert, or has no month, gives nothing.
std::optional<RdaPeriod> SqliteTable::PeriodOfKey(int32_t indexId, const std::string& key) {
  core_->Enter(RdaFaultPoint::Seek);
  RequirePeriod();
  auto it = shape_.columnOfIndex.find(indexId);
  if (indexId == 0 || it == shape_.columnOfIndex.end())
    Fail(TableText(shape_.tableId) + " has no index " + std::to_string(indexId));
  const auto* f = shape_.fields[it->second];
  Variant value;
  if (!ConvertToDomain(Variant::Text(key, VarType::OleStr), f->domain, 0, value) || value.IsNull())
    return std::nullopt;
  const std::optional<int64_t> month = order_.MonthOfValue(*f, value);
  if (!month) return std::nullopt;
  // A month key k is month k % 12 + 1 of year k / 12; for example, 25 gives month 2 of year 2.
  return RdaPeriod{static_cast<int32_t>(*month % 12) + 1, static_cast<int32_t>(*month / 12)};
}

// Counted by the order on each call; 0 when the table is closed.
int32_t SqliteTable::RecordCount() {
  if (!open_) return 0;
  return static_cast<int32_t>(order_.Count());
}

// Returns -1 for a new record, a closed table or no record. An unknown number is counted once as
// the records before the current one, then kept until it is forgotten.
int32_t SqliteTable::RecordNumber() {
  if (inserting_ || !open_) return -1;
  Resolve();
  if (rid_ == 0) return -1;
  if (number_ < 0) number_ = order_.CountBefore(current_);
  // Notes the numbered record's key, so GoToRecord can return to it without counting.
  if (noted_.number != number_ || noted_.at.Int(TableOrder::kRid) != rid_) {
    noted_.number = number_;
    noted_.at.CopyFrom(current_, TableOrder::kFirstColumn);
  }
  return static_cast<int32_t>(number_);
}

// Posts, then stands on the numbered record. The same record costs only a raised generation, the
// noted record one read, and any other a count of rows from the start or from the current record.
void SqliteTable::GoToRecord(int32_t recordNumber) {
  RequireOpen();
  PostPending();
  Resolve();
  if (recordNumber < 0) OutOfRange(recordNumber);
  // Raising the generation reloads nested documents and tenders, as a real move would.
  if (rid_ != 0 && number_ == recordNumber) {
    ++generation_;
    return;
  }
  // Back to the record whose number was asked for: no counting.
  if (noted_.number == recordNumber && order_.Read(noted_.at.Int(TableOrder::kRid), true, scratch_)) {
    ClearAhead();
    StandOnRow(scratch_, recordNumber);
    return;
  }
  // Otherwise counted off in the order, from the first record or the current one if nearer.
  const RawRow* from = nullptr;
  // From the start, record n is n+1 rows away; from the current record, it is the difference.
  // Standing on 10, going to 12 steps 2 forward, while going to 3 counts 4 rows from the start,
  // since 4 is less than 7.
  int64_t distance = int64_t{recordNumber} + 1;
  Direction direction = Direction::Forward;
  if (rid_ != 0 && number_ >= 0 && std::llabs(recordNumber - number_) < distance) {
    from = &current_;
    distance = std::llabs(recordNumber - number_);
    direction = recordNumber > number_ ? Direction::Forward : Direction::Backward;
  }
  RawRow at;
  while (distance > 0) {
    // Keys are fetched 1024 at a time; a short fetch means there are fewer records than asked for.
    const size_t want = static_cast<size_t>(std::min<int64_t>(distance, 1024));
    const size_t got = order_.Fetch(direction, from, want, keys_, true);
    if (got < want) OutOfRange(recordNumber);
    distance -= static_cast<int64_t>(got);
    // The last key fetched is where the next chunk starts.
    at.CopyFrom(keys_[got - 1], TableOrder::kFirstColumn);
    from = &at;
  }
  // The record is read in full once it is found.
  if (!order_.Read(at.Int(TableOrder::kRid), true, scratch_)) OutOfRange(recordNumber);
  ClearAhead();
  StandOnRow(scratch_, recordNumber);
}

// Drops unposted changes and reads the current record again. A record deleted meanwhile is marked
// gone, so the next value read fails as transient.
void SqliteTable::RefreshRecord() {
  bool wasInserting = inserting_;
  DropChanges();
  if (wasInserting || unread_ || rid_ == 0) return;
  if (!ReadCurrent()) gone_ = true;
}

// Drops unposted changes and forgets numbers, then reads the current record again, or stands on a
// neighbour when it can no longer be read.
void SqliteTable::RefreshAll() {
  DropChanges();
  if (!open_) return;
  ForgetNumbers();
  if (unread_ || rid_ == 0) return;
  if (order_.Read(rid_, true, scratch_)) {
    StandOnRow(scratch_, -1);
    return;
  }
  // The record left the period or was deleted elsewhere: stand on its neighbour.
  if (!Step(Direction::Forward, false) && !Step(Direction::Backward, false)) {
    StandOnNone();
    bof_ = eof_ = true;
  }
}

// -1 starts an edit of the current record, 0 drops all changes, and any other state fails.
void SqliteTable::SetEditState(int32_t state) {
  if (state == -1) {
    if (!HasRecord()) Fail(TableText(shape_.tableId) + " has no current record to edit");
    MarkEditing();
  } else if (state == 0) {
    DropChanges();
  } else {
    Fail("Edit state " + std::to_string(state) + " is not -1 or 0");
  }
}

// Sub id 1 is the field's own value. Ids 2 and up come from pending sub-values, then from the sub
// table, and are null when nothing is stored. The range runs from 1 to the store or price-level
// maximum of the field's kind.
Variant SqliteTable::SubValue(int32_t fieldId, int32_t subId) {
  int column = shape_.Column(fieldId);
  if (column < 0) Fail(TableText(shape_.tableId) + " has no field " + std::to_string(fieldId));
  const auto* f = shape_.fields[column];
  int32_t max = f->sub == SubKind::Store        ? kMaxStoreNumber
                : f->sub == SubKind::PriceLevel ? kMaxPriceLevel
                                                : 0;
  if (max == 0) Fail("Field " + std::to_string(fieldId) + " has no per-store or per-level values");
  if (subId < 1 || subId > max)
    Fail("Sub id " + std::to_string(subId) + " is out of range for field " + std::to_string(fieldId));
  if (subId == 1) return ReadColumn(column);
  auto it = pendingSubs_.find({column, subId});
  if (it != pendingSubs_.end()) return it->second;
  if (inserting_) return Variant::Null();
  Resolve();
  if (rid_ == 0) return Variant::Null();
  Query query(*core_, "SELECT value FROM sub" + std::to_string(shape_.tableId) +
                          " WHERE rid=? AND field=? AND sub=?");
  query.BindInt(1, rid_);
  query.BindInt(2, fieldId);
  query.BindInt(3, subId);
  return query.Step() ? query.Column(0, f->domain) : Variant::Null();
}

void SqliteTable::SetSubValue(int32_t fieldId, int32_t subId, const Variant& value) {
  SubValue(fieldId, subId);  // checks the field, the sub id and reaches the record
  int column = shape_.Column(fieldId);
  if (subId == 1) {
    if (!WriteColumn(column, value)) Fail("Field " + std::to_string(fieldId) + " cannot take that value");
    return;
  }
  if (!HasRecord()) Fail(TableText(shape_.tableId) + " has no current record to change");
  const auto* f = shape_.fields[column];
  Variant converted;
  if (!ConvertToDomain(value, f->domain, f->size, converted))
    Fail("Field " + std::to_string(fieldId) + " cannot take that value");
  pendingSubs_[{column, subId}] = std::move(converted);
  MarkEditing();
}

// Accepts only a table the catalogue lists as nested in this one. Its document is made once and
// reused, and the returned pointer shares the table's ownership.
std::shared_ptr<IRdaDocument> SqliteTable::NestedTable(int32_t tableId) {
  const CatalogueTable* table = FindCatalogueTable(tableId);
  if (!table || table->parentTableId != shape_.tableId)
    Fail(TableText(shape_.tableId) + " has no nested table " + std::to_string(tableId));
  auto& nested = nested_[tableId];
  if (!nested) nested = std::make_shared<NestedDocument>(*this, store::Shape(tableId));
  return std::shared_ptr<IRdaDocument>(shared_from_this(), nested.get());
}

// Only for a table with tenders; there is one list per table, and it reloads per generation.
std::shared_ptr<IRdaTender> SqliteTable::Tender() {
  if (!shape_.table->hasTenders) Fail(TableText(shape_.tableId) + " has no tenders");
  if (!tenders_) tenders_ = std::make_shared<TenderList>(*this);
  return std::shared_ptr<IRdaTender>(shared_from_this(), tenders_.get());
}

// ---------------------------------------------------------------- the connection

std::atomic<int64_t> gBusyTimeoutMs{kDefaultRdaBusyTimeout.count()};

// One connection: its StoreCore is shared with every table it opens and is closed in the
// destructor.
class SqliteRdaDB final : public IRdaDB {
 public:
  // A busy timeout given here overrides the process-wide one at Login.
  explicit SqliteRdaDB(SqliteRdaOptions options)
      : core_(std::make_shared<StoreCore>(std::move(options.faults))), busyTimeout_(options.busyTimeout) {}
  ~SqliteRdaDB() override { core_->Close(); }

  // Checks the thread, an armed fault and the login state before touching the disk, then the
  // folder and the store file. After opening, it checks the schema version, the password and
  // whether the user is active, then upgrades the store. Any failure closes the store again, and
  // folder and workstation are set only on success.
  void Login(const std::string& dataPath, int32_t workstation, const std::string& userName,
             const std::string& password) override {
    core_->CheckThread();
    if (core_->Faults()) core_->Faults()->Check(RdaFaultPoint::Login);
    if (core_->IsOpen()) Fail("The connection is already logged in");
    if (workstation < 1) Fail("The workstation number must be at least 1");
    fs::path folder(dataPath);
    std::error_code ec;
    if (dataPath.empty() || !fs::is_directory(folder, ec))
      Fail("The data folder does not exist: " + dataPath);
    fs::path file = folder / kRdaDatabaseFileName;
    if (!fs::is_regular_file(file, ec)) Fail("The data folder holds no Retail Pro data: " + dataPath);
    core_->Open(file, busyTimeout_.value_or(RdaBusyTimeout()));
    try {
      {
        // A store whose schema entry is missing, or differs from store::kSchemaVersion, is
        // refused.
        Query schema(*core_, "SELECT value FROM rda_info WHERE key='schema'");
        if (!schema.Step() || schema.Column(0, RdaDomain::Text).TextValue() != store::kSchemaVersion)
          Fail("The data folder holds data of another version: " + dataPath);
      }
      std::string stored;
      {
        Query user(*core_, "SELECT hash FROM rda_user WHERE name=?");
        user.Bind(1, Variant(userName));
        if (user.Step()) stored = user.Column(0, RdaDomain::Text).TextValue();
      }
      // An unknown user and a wrong password give the same message.
      if (stored.empty() || !VerifyRdaPassword(password, EnabledRdaHash(stored)))
        Fail("Invalid user name or password");
      // Told only once the password is proven: a guesser learns nothing of the user.
      if (IsDisabledRdaHash(stored)) Fail("The user " + userName + " is not active");
      // The store is upgraded only after the user is proven.
      store::UpgradeStore(*core_);
    } catch (...) {
      core_->Close();
      throw;
    }
    core_->folder = folder;
    core_->workstation = workstation;
  }

  void Logout() override {
    core_->CheckThread();
    core_->Close();
  }

  bool LoggedIn() override {
    core_->CheckThread();
    return core_->IsOpen();
  }

  // Passes true, so a walk the core lets go of may read ahead.
  void Pause() override {
    core_->CheckThread();
    core_->LetGoOfHeldRead(true);
  }

  int32_t Workstation() override {
    core_->Enter();
    return core_->workstation;
  }

  // Reads the preferences file anew on each call; a missing file and an unreadable one fail with
  // different messages.
  std::unique_ptr<pugi::xml_document> Preferences() override {
    core_->Enter();
    fs::path file = core_->folder / kPreferencesFileName;
    auto document = std::make_unique<pugi::xml_document>();
    // Declaration, comments and processing instructions stay nodes, as the settings reader counts them.
    auto result = document->load_file(
        file.c_str(), pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi);
    if (result.status == pugi::status_file_not_found)
      Fail("The preferences document is missing: " + file.string());
    if (!result) Fail("The preferences document cannot be read: " + std::string(result.description()));
    return document;
  }

  // Opens only top-level tables; a nested table is reached through its parent's document.
  std::shared_ptr<IRdaTable> OpenTable(int32_t tableId) override {
    core_->Enter(RdaFaultPoint::OpenTable);
    const CatalogueTable* table = FindCatalogueTable(tableId);
    if (!table) Fail(TableText(tableId) + " does not exist");
    if (table->parentTableId != 0)
      Fail(TableText(tableId) + " is nested in " + TableText(table->parentTableId) +
           ": reach it through a document of that table");
    return std::make_shared<SqliteTable>(core_, store::Shape(tableId));
  }

  StoreCore& Core() { return *core_; }
  // The note the next finalisation of a held document makes with its document.
  std::optional<KeptAnswerNote>& PendingAnswer() { return pendingAnswer_; }

 private:
  std::shared_ptr<StoreCore> core_;
  std::optional<std::chrono::milliseconds> busyTimeout_;
  std::optional<KeptAnswerNote> pendingAnswer_;
};


}  // namespace

// A negative timeout is stored as 0. A connection made without a timeout of its own takes this one
// at Login.
void SetRdaBusyTimeout(std::chrono::milliseconds timeout) {
  gBusyTimeoutMs.store(std::max<int64_t>(0, timeout.count()));
}

std::chrono::milliseconds RdaBusyTimeout() {
  return std::chrono::milliseconds(gBusyTimeoutMs.load());
}

// One set of counters for the whole process.
RdaStoreCounters& StoreCounters() {
  static RdaStoreCounters counters;
  return counters;
}

std::unique_ptr<IRdaDB> CreateSqliteRdaServer(SqliteRdaOptions options) {
  return std::make_unique<SqliteRdaDB>(std::move(options));
}

// Makes a new store file in WAL mode, with the schema written in one transaction. An existing file
// fails rather than being overwritten.
void CreateRdaDatabase(const fs::path& dataFolder) {
  fs::path file = dataFolder / kRdaDatabaseFileName;
  std::error_code ec;
  if (fs::exists(file, ec)) Fail("The data store already exists: " + file.string());
  DirectStore direct(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  direct.Exec("PRAGMA journal_mode=WAL");
  direct.Exec("BEGIN");
  for (const auto& sql : store::SchemaStatements()) direct.Exec(sql);
  direct.Exec("COMMIT");
}

// Works only with a SqliteRdaDB connection. The work runs inside one write transaction, and Commit
// is reached only when the work returns without throwing.
void RunInRdaTransaction(IRdaDB& db, const std::function<void()>& work) {
  auto* sqlite = dynamic_cast<SqliteRdaDB*>(&db);
  if (!sqlite) Fail("A transaction needs a connection of the embedded store");
  StoreCore& core = sqlite->Core();
  core.Enter();
  store::WriteTransaction transaction(core);
  work();
  transaction.Commit();
}

}  // namespace tarvex::rda2

namespace tarvex::rda2 {

namespace {

// Records a kept answer with its owner, key, request, the id of what was posted, and its stored
// value.
void InsertAnswerNote(StoreCore& core, const KeptAnswerNote& note) {
  Query insert(core, "INSERT INTO kept_answer(owner, idem_key, request, id, stored) VALUES(?,?,?,?,?)");
  insert.Bind(1, Variant(note.owner));
  insert.Bind(2, Variant(note.key));
  insert.Bind(3, Variant(note.request));
  insert.Bind(4, Variant(note.id));
  insert.BindInt(5, note.stored);
  insert.Step();
}

}  // namespace

// Runs the work and notes the held file as finalised in the same write transaction; any pending
// kept answer is stored with the id the work returns. Another kind of connection runs the work
// alone and notes nothing.
void PostNotingHeldFile(IRdaDB& db, const std::string& heldFileName, const std::function<std::string()>& work) {
  auto* sqlite = dynamic_cast<SqliteRdaDB*>(&db);
  if (!sqlite) {
    work();
    return;
  }
  StoreCore& core = sqlite->Core();
  core.Enter();
  store::WriteTransaction transaction(core);
  const std::string id = work();
  Query note(core, "INSERT OR REPLACE INTO held_finalised(name) VALUES(?)");
  note.Bind(1, Variant(heldFileName));
  note.Step();
  // The pending answer is taken out, so it is written for at most one post.
  if (std::optional<KeptAnswerNote> answer = std::exchange(sqlite->PendingAnswer(), std::nullopt)) {
    answer->id = id;
    InsertAnswerNote(core, *answer);
  }
  transaction.Commit();
}

// Connections of any other kind ignore the note.
void NoteAnswerWithStoredHeldFile(IRdaDB& db, std::optional<KeptAnswerNote> note) {
  if (auto* sqlite = dynamic_cast<SqliteRdaDB*>(&db)) sqlite->PendingAnswer() = std::move(note);
}

// Like PostNotingHeldFile for one kept answer given here: the answer is stored with the id the
// work returns, in the same transaction.
std::string PostNotingAnswer(IRdaDB& db, KeptAnswerNote note, const std::function<std::string()>& work) {
  auto* sqlite = dynamic_cast<SqliteRdaDB*>(&db);
  if (!sqlite) return work();
  StoreCore& core = sqlite->Core();
  core.Enter();
  store::WriteTransaction transaction(core);
  note.id = work();
  InsertAnswerNote(core, note);
  transaction.Commit();
  return note.id;
}

// Reads the noted names through its own read-only connection, apart from any logged-in one.
// Failing to prepare or finish the read raises a failure.
std::set<std::string> NotedHeldFiles(const fs::path& dataFolder) {
  DirectStore direct(dataFolder / kRdaDatabaseFileName, SQLITE_OPEN_READONLY);
  std::set<std::string> names;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(direct.db_, "SELECT name FROM held_finalised", -1, &stmt, nullptr) != SQLITE_OK)
    Fail("The data store cannot list its finalised held files: " + std::string(sqlite3_errmsg(direct.db_)));
  int rc;
  // Each name is built from the column's byte count rather than from a terminating null.
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
    names.emplace(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                  static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE)
    Fail("The data store cannot list its finalised held files: " + std::string(sqlite3_errmsg(direct.db_)));
  return names;
}

// An empty set opens nothing. Otherwise the names are deleted in one immediate transaction, which
// waits on a busy store up to the process-wide timeout.
void ForgetNotedHeldFiles(const fs::path& dataFolder, const std::set<std::string>& names) {
  if (names.empty()) return;
  DirectStore direct(dataFolder / kRdaDatabaseFileName, SQLITE_OPEN_READWRITE);
  sqlite3_busy_timeout(direct.db_, static_cast<int>(RdaBusyTimeout().count()));
  direct.Exec("BEGIN IMMEDIATE");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(direct.db_, "DELETE FROM held_finalised WHERE name=?", -1, &stmt, nullptr) != SQLITE_OK)
    Fail("The data store cannot forget its finalised held files: " + std::string(sqlite3_errmsg(direct.db_)));
  for (const std::string& name : names) {
    sqlite3_bind_text(stmt, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  direct.Exec("COMMIT");
}

}  // namespace tarvex::rda2
