#pragma once

#include "common/exception.h"
#include "common/variant.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::promotions {

// Opening or reading the promotions database failed.
using common::Exception;
TARVEX_EXCEPTION(EPromoDatabaseError, Exception);

// The kind of value a column is read as. Whatever a database holds is converted
// to it when the table is read; a value that cannot be raises EPromoDatabaseError.
enum class PromoFieldType { Integer, Float, Currency, Boolean, DateTime, Text };

// One column read from a table. Names only ever come from definitions compiled
// into the program, never from files or requests, so no outside text can reach
// the statements built from them.
struct PromoColumnDef {
  consteval PromoColumnDef(const char* AName, PromoFieldType AType) : Name(AName), Type(AType) {}
  std::string_view Name;
  PromoFieldType Type;
};

// A table and the columns read from it, in reading order.
struct PromoTableDef {
  consteval PromoTableDef(const char* AName, std::span<const PromoColumnDef> AColumns)
      : Name(AName), Columns(AColumns) {}
  std::string_view Name;
  std::span<const PromoColumnDef> Columns;
};

// Every row of one table, read in full in the order the database returned them,
// and a current row. Values have their column's type, or are Null.
class PromoQuery {
 public:
  PromoQuery(const PromoTableDef& ATable, std::vector<std::vector<common::Variant>> ARows);

  const PromoTableDef& Table() const { return *table_; }
  size_t RecordCount() const { return rows_.size(); }
  bool Eof() const { return position_ >= rows_.size(); }
  void First() { position_ = 0; }
  void Next() {
    if (!Eof()) ++position_;
  }
  // Orders the rows by the integer column AColumn, ascending, Nulls first;
  // rows of equal value keep their order. The position goes to the first row.
  void SortByColumn(size_t AColumn);

  // The value of a column of the current row; raises at the end of the rows.
  const common::Variant& Field(size_t AColumn) const;
  // Typed readers of the current row: Null gives 0, false or empty text.
  int32_t AsInteger(size_t AColumn) const;
  double AsFloat(size_t AColumn) const;  // Float and Currency columns
  bool AsBoolean(size_t AColumn) const;
  common::TDateTime AsDateTime(size_t AColumn) const;
  std::string AsString(size_t AColumn) const;

 private:
  const PromoTableDef* table_;
  std::vector<std::vector<common::Variant>> rows_;
  size_t position_ = 0;
};

// One read-only connection to the promotions database. Each engine run opens
// its own; nothing is ever written through it.
class PromoStore {
 public:
  virtual ~PromoStore() = default;
  virtual const std::string& Path() const = 0;
  // Reads every row of ATable. A missing table or column raises EPromoDatabaseError.
  virtual PromoQuery Query(const PromoTableDef& ATable) = 0;
};

// Opens the promotions database at APath: an embedded SQLite file, or an Access
// (Jet or ACE) file read through libmdb, told apart by the file's first bytes.
// A missing file raises "Promotions configuration "<path>" not found"; any other
// file, or one that does not open, raises "Connection to "<path>" could not be made".
std::unique_ptr<PromoStore> OpenPromoStore(const std::string& APath);

}  // namespace tarvex::promotions
