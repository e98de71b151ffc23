#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dataaccess/rda2/sqlite_store.h"

// How a cursor reads a table in order without holding the order itself.
namespace tarvex::rda2::store {

enum class Direction { Forward, Backward };

// A table in the order of one of its indexes (index 0: by record id), read by statements
// that seek in SQLite's own index and step from there, so that a read costs the records it
// reaches and never the table's size. Rows come as [rid, key, chosen columns...], where the
// key of index 0 is the rid again and the chosen columns are the connection's choice for the
// table. Records whose key is NULL come first, by record id; then the others by key (texts
// ignoring case) and record id. A chosen column that is the key is not read twice: its
// place in a row is the key's.
class TableOrder {
 public:
  static constexpr int kRid = 0;
  static constexpr int kKey = 1;
  static constexpr int kFirstColumn = 2;

  TableOrder(StoreCore& core, const TableShape& shape) : core_(core), shape_(shape), choice_(&core.Columns(shape)) {}

  // Index 0 or an index of the table's shape.
  void SetIndex(int32_t indexId);
  // The month (a MonthKey) of a table read by month; its records alone are in the order.
  void SetPeriod(std::optional<int64_t> month) { month_ = month; }

  // Where a table column is in a row, or -1 when the choice lacks it.
  int Slot(int column) {
    if (laidOut_ != choice_->version) LayOut();
    return slots_[column];
  }
  int RowColumns(bool keysOnly) {
    if (keysOnly) return kFirstColumn;
    if (laidOut_ != choice_->version) LayOut();
    return width_;
  }
  // Changes whenever the rows read from now on hold more columns.
  uint32_t ColumnsVersion() const { return choice_->version; }

  // Reads up to `limit` records next to `from` in the direction, nearest first, into rows[0..);
  // from the first (or the last) record when `from` is null. The count read; fewer than asked
  // means the order ends there. `keysOnly` reads the rid and the key only (the index alone).
  size_t Fetch(Direction direction, const RawRow* from, size_t limit, std::vector<RawRow>& rows,
               bool keysOnly = false);
  // The same read with no limit, left under way for the caller to step (sqlite3_step, rows of
  // RowColumns(false) columns) and reset: the statement of the first part of the order next
  // to `from` that has a record, standing on that record; nullptr when there is none. The
  // statement is the connection's own, had through Statement: the caller holds it (Hold) for
  // as long as it steps it. When it ends, the records after the last one it gave are read by
  // starting again from that one.
  sqlite3_stmt* Start(Direction direction, const RawRow* from);
  // The record with the id; `inPeriod` asks that it be in the period as well.
  bool Read(int64_t rid, bool inPeriod, RawRow& row);
  // The first record in order whose key equals the value (already of the key's domain).
  bool SeekKey(const Variant& key, RawRow& row);
  // The month of the first record, by record id and in any month, whose field equals the
  // value (of the field's domain); nullopt when none has it or it is in no month.
  std::optional<int64_t> MonthOfValue(const CatalogueField& field, const Variant& value);
  // Records before the one at `at` (a row of this order), and all records.
  int64_t CountBefore(const RawRow& at);
  int64_t Count();

 private:
  enum class Segment { All, Null, Value, Equal };
  enum class Bound { None, Above, Below };
  struct Phase {
    Segment segment;
    Bound bound;
  };

  // The parts of the order next to `from` in the direction, nearest first; their count.
  static size_t Phases(Direction direction, const RawRow* from, bool keyed, Phase (&phases)[3]);
  // The statement of a phase, bound, its limit included (-1: none).
  sqlite3_stmt* PhaseStatement(Direction direction, Phase phase, const RawRow* from, int64_t limit, bool keysOnly);
  std::string Where(Segment segment, Bound bound, bool withPeriod) const;
  // Binds a phase's values in the order Where() writes them; the next free index.
  int BindPhase(sqlite3_stmt* stmt, Segment segment, Bound bound, const RawRow* from, bool withPeriod);
  size_t RunPhase(Direction direction, Phase phase, const RawRow* from, size_t limit, std::vector<RawRow>& rows,
                  size_t at, bool keysOnly);
  int64_t CountOf(Segment segment, Bound bound, const RawRow* from);
  std::string SelectList(bool keysOnly);
  void LayOut();
  bool TextKey() const { return keyField_ && keyField_->domain == RdaDomain::Text; }

  StoreCore& core_;
  const TableShape& shape_;
  const ColumnChoice* choice_;                // the connection's, for the life of the connection
  std::vector<int> slots_;                    // table column -> place in a row, -1 when not read
  int width_ = kFirstColumn;
  int64_t laidOut_ = -1;                      // the choice's version slots_ were laid out for
  const CatalogueField* keyField_ = nullptr;  // none for index 0
  int keyColumn_ = -1;
  std::string key_ = "rid";                   // the key's SQL column
  std::optional<int64_t> month_;
};

}  // namespace tarvex::rda2::store
