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
// ignoring case) and record id.
class TableOrder {
 public:
  static constexpr int kRid = 0;
  static constexpr int kKey = 1;
  static constexpr int kFirstColumn = 2;

  TableOrder(StoreCore& core, const TableShape& shape) : core_(core), shape_(shape) {}

  // Index 0 or an index of the table's shape.
  void SetIndex(int32_t indexId);
  // The month (a MonthKey) of a table read by month; its records alone are in the order.
  void SetPeriod(std::optional<int64_t> month) { month_ = month; }

  // Where a table column is in a row, or -1 when the choice lacks it.
  int Slot(int column) {
    int slot = core_.Columns(shape_).slotOfColumn[column];
    return slot < 0 ? -1 : kFirstColumn + slot;
  }
  int RowColumns(bool keysOnly) {
    return keysOnly ? kFirstColumn : kFirstColumn + static_cast<int>(core_.Columns(shape_).columns.size());
  }

  // Reads up to `limit` records next to `from` in the direction, nearest first, into rows[0..);
  // from the first (or the last) record when `from` is null. The count read; fewer than asked
  // means the order ends there. `keysOnly` reads the rid and the key only (the index alone).
  size_t Fetch(Direction direction, const RawRow* from, size_t limit, std::vector<RawRow>& rows,
               bool keysOnly = false);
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

  std::string Where(Segment segment, Bound bound, bool withPeriod) const;
  // Binds a phase's values in the order Where() writes them; the next free index.
  int BindPhase(sqlite3_stmt* stmt, Segment segment, Bound bound, const RawRow* from, bool withPeriod);
  size_t RunPhase(Direction direction, Phase phase, const RawRow* from, size_t limit, std::vector<RawRow>& rows,
                  size_t at, bool keysOnly);
  int64_t CountOf(Segment segment, Bound bound, const RawRow* from);
  std::string SelectList(bool keysOnly);
  bool TextKey() const { return keyField_ && keyField_->domain == RdaDomain::Text; }

  StoreCore& core_;
  const TableShape& shape_;
  const CatalogueField* keyField_ = nullptr;  // none for index 0
  std::string key_ = "rid";                   // the key's SQL column
  std::optional<int64_t> month_;
};

}  // namespace tarvex::rda2::store
