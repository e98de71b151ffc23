/*
 * Builds and runs the SQL that reads one table in the order of one index, one range of that order
 * at a time. Phases splits the order next to a record into up to three ranges (NULL keys, keys
 * equal to the record's, other keys). Where writes a range's condition, BindPhase binds its values
 * in the same placeholder order, and PhaseStatement adds ORDER BY and LIMIT. Fetch fills rows from
 * successive phases up to a limit, Start leaves the first phase that has a row under way, and
 * CountBefore adds up the ranges that lie before a record. SetIndex picks the key column that
 * every statement names, and the row layout is redone whenever the connection's column choice
 * changes version.
 */
#include "dataaccess/rda2/table_order.h"

namespace tarvex::rda2::store {

// Resets to index 0 (ordering by rid) first, so index 0 or an id the shape lacks leaves the table
// ordered by record id; laidOut_ = -1 forces LayOut on the next Slot or RowColumns, since the key
// column's place in a row changes with the index.
void TableOrder::SetIndex(int32_t indexId) {
  keyField_ = nullptr;
  keyColumn_ = -1;
  key_ = "rid";
  laidOut_ = -1;
  auto it = shape_.columnOfIndex.find(indexId);
  if (indexId == 0 || it == shape_.columnOfIndex.end()) return;
  keyColumn_ = it->second;
  keyField_ = shape_.fields[keyColumn_];
  key_ = FieldColumn(keyField_->fieldId);
}

// A chosen column that is the key maps to kKey; the others take places 2, 3, ... in the choice's
// order, the same order SelectList writes them in. Example: choice columns {4, 1, 7} with key
// column 1 give slots 4->2, 1->1, 7->3 and a width of 4.
void TableOrder::LayOut() {
  slots_.assign(shape_.fields.size(), -1);
  int next = kFirstColumn;
  for (int column : choice_->columns) slots_[column] = column == keyColumn_ ? kKey : next++;
  width_ = next;
  laidOut_ = choice_->version;
}

// rid and key_ come first, so index 0 selects rid twice; keysOnly stops there, which matches
// RowColumns(true) returning kFirstColumn.
std::string TableOrder::SelectList(bool keysOnly) {
  std::string list = "SELECT rid," + key_;
  if (keysOnly) return list;
  for (int column : choice_->columns)
    if (column != keyColumn_) list += "," + FieldColumn(shape_.fields[column]->fieldId);
  return list;
}

// Each condition below is one range of one index (the key's, or the table's own by rid),
// in the forms SQLite seeks to rather than scans; only IS NOT NULL starts at the index's
// first entry and steps over the NULL keys, once per walk that comes from them.
std::string TableOrder::Where(Segment segment, Bound bound, bool withPeriod) const {
  // Text keys compare with NOCASE so that a bound agrees with the NOCASE ORDER BY that
  // PhaseStatement writes.
  const char* collate = TextKey() ? " COLLATE NOCASE" : "";
  std::string where;
  auto add = [&](const std::string& condition) { where += (where.empty() ? " WHERE " : " AND ") + condition; };
  switch (segment) {
    case Segment::All:
      break;
    case Segment::Null:
      add(key_ + " IS NULL");
      break;
    case Segment::Value:
      // Value with no bound is every non-NULL key; Above and Below compare the key alone, because
      // records with an equal key are read in their own Equal phase.
      if (bound == Bound::None) add(key_ + " IS NOT NULL");
      if (bound == Bound::Above) add(key_ + " > ?" + collate);
      if (bound == Bound::Below) add(key_ + " < ?" + collate);
      break;
    case Segment::Equal:
      add(key_ + " = ?" + collate);
      break;
  }
  // For the Null, Equal and All segments the rid is the bound: within one key, or among the NULL
  // keys, records follow rid.
  if (segment != Segment::Value && bound == Bound::Above) add("rid > ?");
  if (segment != Segment::Value && bound == Bound::Below) add("rid < ?");
  // The month placeholder always comes last, which BindPhase relies on.
  if (withPeriod && month_) add(std::string(kMonthColumn) + " = ?");
  return where;
}

// Binds in the placeholder order Where writes: the key when the key is compared, then the rid when
// a segment other than Value is bounded, then the month. `from` must not be null whenever a key or
// rid is bound; the returned index lets callers bind LIMIT or a rid after.
int TableOrder::BindPhase(sqlite3_stmt* stmt, Segment segment, Bound bound, const RawRow* from,
                          bool withPeriod) {
  int index = 1;
  if (segment == Segment::Equal || (segment == Segment::Value && bound != Bound::None))
    from->Bind(core_, stmt, index++, kKey);
  if (segment != Segment::Value && bound != Bound::None) from->Bind(core_, stmt, index++, kRid);
  if (withPeriod && month_) core_.Check(sqlite3_bind_int64(stmt, index++, *month_), "bind");
  return index;
}

sqlite3_stmt* TableOrder::PhaseStatement(Direction direction, Phase phase, const RawRow* from, int64_t limit,
                                         bool keysOnly) {
  const bool backwards = direction == Direction::Backward;
  const char* way = backwards ? " DESC" : "";
  std::string order = " ORDER BY ";
  // Only segments that span several keys are ordered by key; every record of a Null or Equal phase
  // shares one key, so rid alone orders them.
  if (keyField_ && (phase.segment == Segment::Value || phase.segment == Segment::All))
    order += key_ + (TextKey() ? " COLLATE NOCASE" : "") + way + ", ";
  order += std::string("rid") + way;
  std::string sql = SelectList(keysOnly) + " FROM " + shape_.sqlName + Where(phase.segment, phase.bound, true) +
                    order + " LIMIT ?";
  sqlite3_stmt* stmt = core_.Statement(sql, keysOnly ? 0 : shape_.tableId);
  // On a failed bind the statement's bindings are cleared before rethrowing, so the connection's
  // statement keeps no partial values.
  try {
    int next = BindPhase(stmt, phase.segment, phase.bound, from, true);
    core_.Check(sqlite3_bind_int64(stmt, next, limit), "bind");
  } catch (...) {
    sqlite3_clear_bindings(stmt);
    throw;
  }
  return stmt;
}

size_t TableOrder::RunPhase(Direction direction, Phase phase, const RawRow* from, size_t limit,
                            std::vector<RawRow>& rows, size_t at, bool keysOnly) {
  Query query(core_, PhaseStatement(direction, phase, from, static_cast<int64_t>(limit), keysOnly));
  const int columns = RowColumns(keysOnly);
  size_t n = 0;
  while (query.Step()) {
    // rows is only grown, never shrunk; the count returned says how many entries from `at` on are
    // new.
    if (rows.size() <= at + n) rows.resize(at + n + 1);
    rows[at + n++].Read(query.Handle(), columns);
  }
  return n;
}

// Example: forward from key 'b', rid 9 gives Equal 'b' with rid > 9, then keys > 'b'. Backward
// gives Equal with rid < 9, keys < 'b', then all NULL keys. From a NULL key, forward goes on to
// every non-NULL key; backward stays among NULLs, which come first.
size_t TableOrder::Phases(Direction direction, const RawRow* from, bool keyed, Phase (&phases)[3]) {
  // The order is the NULL keys by rid, then the other keys by key and rid (SQLite's own
  // order of the index). From a record, a read goes on into the next part of it when the
  // one it began in ends: each part is one range of the index.
  size_t count = 0;
  const bool forward = direction == Direction::Forward;
  // Without a record the whole order is one phase, read from its first record, or with DESC from
  // its last.
  if (!from) {
    phases[count++] = {Segment::All, Bound::None};
  } else if (!keyed) {
    phases[count++] = {Segment::All, forward ? Bound::Above : Bound::Below};
  } else if (from->IsNull(kKey)) {
    phases[count++] = {Segment::Null, forward ? Bound::Above : Bound::Below};
    if (forward) phases[count++] = {Segment::Value, Bound::None};
  } else {
    phases[count++] = {Segment::Equal, forward ? Bound::Above : Bound::Below};
    phases[count++] = {Segment::Value, forward ? Bound::Above : Bound::Below};
    if (!forward) phases[count++] = {Segment::Null, Bound::None};
  }
  return count;
}

size_t TableOrder::Fetch(Direction direction, const RawRow* from, size_t limit, std::vector<RawRow>& rows,
                         bool keysOnly) {
  Phase phases[3];
  const size_t count = Phases(direction, from, keyField_ != nullptr, phases);
  size_t n = 0;
  // Each phase asks only for the rows still missing and writes after those already read, so a
  // phase that ends short passes on to the next.
  for (size_t i = 0; i < count && n < limit; ++i)
    n += RunPhase(direction, phases[i], from, limit - n, rows, n, keysOnly);
  return n;
}

sqlite3_stmt* TableOrder::Start(Direction direction, const RawRow* from) {
  Phase phases[3];
  const size_t count = Phases(direction, from, keyField_ != nullptr, phases);
  for (size_t i = 0; i < count; ++i) {
    // A limit of -1 means no limit, so the statement can be stepped to the end of its phase.
    sqlite3_stmt* stmt = PhaseStatement(direction, phases[i], from, -1, false);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return stmt;
    // A phase with no record is reset and cleared before the next is tried, and an error is raised
    // only after that reset.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (rc != SQLITE_DONE) core_.Check(rc, "step");
  }
  return nullptr;
}

bool TableOrder::Read(int64_t rid, bool inPeriod, RawRow& row) {
  std::string where = Where(Segment::All, Bound::None, inPeriod);
  where += where.empty() ? " WHERE rid = ?" : " AND rid = ?";
  Query query(core_, core_.Statement(SelectList(false) + " FROM " + shape_.sqlName + where, shape_.tableId));
  query.BindInt(BindPhase(query.Handle(), Segment::All, Bound::None, nullptr, inPeriod), rid);
  if (!query.Step()) return false;
  row.Read(query.Handle(), RowColumns(false));
  return true;
}

bool TableOrder::SeekKey(const Variant& key, RawRow& row) {
  std::string sql = SelectList(false) + " FROM " + shape_.sqlName + Where(Segment::Equal, Bound::None, true) +
                    " ORDER BY rid LIMIT 1";
  Query query(core_, core_.Statement(sql, shape_.tableId));
  query.Bind(1, key);
  if (month_) query.BindInt(2, *month_);
  if (!query.Step()) return false;
  row.Read(query.Handle(), RowColumns(false));
  return true;
}

// Ignores both the chosen index and the period: it compares the given field's own column and reads
// whatever month the first match by rid has.
std::optional<int64_t> TableOrder::MonthOfValue(const CatalogueField& field, const Variant& value) {
  // The record ids and document numbers have indexes without the month (see NumberIndexes):
  // a seek, whatever the table's size and the number of its months.
  const char* collate = field.domain == RdaDomain::Text ? " COLLATE NOCASE" : "";
  Query query(core_, std::string("SELECT ") + kMonthColumn + " FROM " + shape_.sqlName + " WHERE " +
                         FieldColumn(field.fieldId) + " = ?" + collate + " ORDER BY rid LIMIT 1");
  query.Bind(1, value);
  if (!query.Step() || query.IsNull(0)) return std::nullopt;
  return query.Int(0);
}

int64_t TableOrder::CountOf(Segment segment, Bound bound, const RawRow* from) {
  Query query(core_, "SELECT COUNT(*) FROM " + shape_.sqlName + Where(segment, bound, true));
  BindPhase(query.Handle(), segment, bound, from, true);
  return query.Step() ? query.Int(0) : 0;
}

int64_t TableOrder::CountBefore(const RawRow& at) {
  // Mirrors the order: with no key, the lower rids; for a NULL key, the NULLs with lower rid;
  // otherwise every NULL, then smaller keys, then equal keys with lower rid. Example: NULL keys at
  // rids 3 and 8 plus a@5, b@2, b@9: before b@9 there are 2 + 1 + 1 = 4.
  if (!keyField_) return CountOf(Segment::All, Bound::Below, &at);
  if (at.IsNull(kKey)) return CountOf(Segment::Null, Bound::Below, &at);
  return CountOf(Segment::Null, Bound::None, nullptr) + CountOf(Segment::Value, Bound::Below, &at) +
         CountOf(Segment::Equal, Bound::Below, &at);
}

int64_t TableOrder::Count() {
  return CountOf(Segment::All, Bound::None, nullptr);
}

}  // namespace tarvex::rda2::store
