#pragma once

#include "common/variant.h"
#include "dataaccess/attributes.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The enumerations and records shared by every data-access object.
namespace tarvex::dataaccess {

class TTarvexAbstractDataAccessObject;

// LastErrorCode of an operation an object refuses for its caller's reason,
// which the hosts answer with the HTTP status of the same number and the
// object's message: a value it cannot take, and a change its record's state
// forbids (a finalised document, one another session changed or finalised, a
// record id in use), a limit of its user's reached, and a store that cannot
// take the write for now (busy, or its disk full). No result-code name has
// these numbers.
inline constexpr int32_t kDAORefusedValue = 400;
inline constexpr int32_t kDAOConflict = 409;
inline constexpr int32_t kDAOLimit = 429;
inline constexpr int32_t kDAOUnavailable = 503;

enum class TSortDirection : uint8_t { sdUndefined = 0, sdAscending = 1, sdDescending = 2 };

enum class TDataObjectState : uint8_t {
  dosActive = 0,
  dosInitializing = 1,
  dosLoading = 2,
  dosSaving = 3,
  dosInsert = 4,
  dosEdit = 5,
  dosPosting = 6,
  dosCached = 7,
  dosWriteToDB = 8,
};

// A set of TDataObjectState held in 16 bits: element n is bit n.
class TDataObjectStates {
 public:
  constexpr TDataObjectStates() = default;
  constexpr TDataObjectStates(std::initializer_list<TDataObjectState> AStates) {
    for (TDataObjectState s : AStates) FBits |= Bit(s);
  }
  static constexpr TDataObjectStates FromBits(uint16_t ABits) {
    TDataObjectStates states;
    states.FBits = ABits;
    return states;
  }

  constexpr uint16_t Bits() const { return FBits; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr bool Contains(TDataObjectState AState) const { return (FBits & Bit(AState)) != 0; }
  constexpr TDataObjectStates operator+(TDataObjectState AState) const {
    return FromBits(FBits | Bit(AState));
  }
  constexpr TDataObjectStates operator-(TDataObjectState AState) const {
    return FromBits(static_cast<uint16_t>(FBits & ~Bit(AState)));
  }
  constexpr bool operator==(const TDataObjectStates&) const = default;

 private:
  static constexpr uint16_t Bit(TDataObjectState AState) {
    return static_cast<uint16_t>(1u << static_cast<unsigned>(AState));
  }
  uint16_t FBits = 0;
};

enum class TDAOEventType : uint8_t {
  etUndefined = 0,
  etBeforeRead = 1,
  etAfterRead = 2,
  etBeforeWrite = 3,
  etAfterWrite = 4,
  etOnScroll = 5,
  etBeforeAdd = 6,
  etAfterAdd = 7,
  etBeforeRemove = 8,
  etAfterRemove = 9,
  etBeforeModify = 10,
  etAfterModify = 11,
};

// Called with the object that fired, the event and a row position (-1 when none).
using TDAOEventHandler =
    std::function<void(TTarvexAbstractDataAccessObject* ADAO, TDAOEventType AEventType, int32_t APosition)>;

// A filter on one column. Operation codes: 1 equal, 2 not equal, 3 less,
// 4 greater, 5 less or equal, 6 greater or equal, 7 is null, 8 is not null,
// 14 starts with (ignoring case); any other code matches every record.
class TFilter {
 public:
  TFilter(std::string AColumnName, int32_t AOperation, common::Variant AValue, std::string AText = {})
      : ColumnName(std::move(AColumnName)), Operation(AOperation), Value(std::move(AValue)),
        Text(std::move(AText)) {}
  virtual ~TFilter() = default;

  std::string ColumnName;  // spelled as the caller gave it
  int32_t Operation;
  common::Variant Value;
  // The value as the caller wrote it, which a text column is compared with; empty
  // when the caller gave the value alone (its text is then compared).
  std::string Text;
};

class TSort {
 public:
  TSort(std::string AColumnName, TSortDirection ADirection)
      : ColumnName(std::move(AColumnName)), Direction(ADirection) {}
  virtual ~TSort() = default;

  std::string ColumnName;
  TSortDirection Direction;
};

// One record: a value per attribute, in attribute order. Derived rows may keep
// further values behind the attribute values.
class TRow {
 public:
  explicit TRow(const TAttributes& AAttributes);
  virtual ~TRow() = default;

  virtual void ClearValues();  // every value Null
  // Copies every value of ARow, position by position; this row grows when ARow is longer.
  void Assign(const TRow& ARow);

  int32_t Count() const { return static_cast<int32_t>(FValues.size()); }
  // Out-of-range positions throw std::out_of_range.
  common::Variant& Values(int32_t AIndex) { return FValues.at(static_cast<size_t>(AIndex)); }
  const common::Variant& Values(int32_t AIndex) const { return FValues.at(static_cast<size_t>(AIndex)); }

 protected:
  std::vector<common::Variant> FValues;
};

// The rows of a list object, over one attribute list; the list owns its rows.
class TRows {
 public:
  explicit TRows(std::shared_ptr<TAttributes> AAttributes);
  TRows(const TRows&) = delete;
  TRows& operator=(const TRows&) = delete;
  virtual ~TRows();

  // A new row for these attributes; not added to the list.
  virtual std::unique_ptr<TRow> New() const;

  const std::shared_ptr<TAttributes>& Attributes() const { return FAttributes; }
  int32_t Count() const { return static_cast<int32_t>(FRows.size()); }
  TRow* Items(int32_t AIndex) const { return FRows.at(static_cast<size_t>(AIndex)).get(); }
  TRow* Add(std::unique_ptr<TRow> ARow);
  TRow* Insert(int32_t AIndex, std::unique_ptr<TRow> ARow);  // 0 <= AIndex <= Count
  void Delete(int32_t AIndex);
  // Hands the row at AIndex, or every row, to the caller: the list no longer holds it.
  std::unique_ptr<TRow> Take(int32_t AIndex);
  std::vector<std::unique_ptr<TRow>> TakeAll();
  void Clear();  // frees the rows, last to first
  // How often the list was changed otherwise than by a row added at its end
  // (Insert, Delete, Take, TakeAll, Clear): while it stays the same, the rows
  // before the end are the ones that stood there, in their order.
  uint64_t Reshapes() const { return FReshapes; }

 private:
  std::shared_ptr<TAttributes> FAttributes;
  std::vector<std::unique_ptr<TRow>> FRows;
  uint64_t FReshapes = 0;
};

// A list object's rows together with their attributes; the table keeps the
// attribute list alive for as long as it lives.
class TRowTable {
 public:
  // Without ARows the table starts with an empty row list.
  explicit TRowTable(std::shared_ptr<TAttributes> AAttributes, std::unique_ptr<TRows> ARows = nullptr);
  TRowTable(const TRowTable&) = delete;
  TRowTable& operator=(const TRowTable&) = delete;
  ~TRowTable();

  const std::shared_ptr<TAttributes>& Attributes() const { return FAttributes; }
  TRows& Rows() const { return *FRows; }
  void Clear() { FRows->Clear(); }

 private:
  std::shared_ptr<TAttributes> FAttributes;
  std::unique_ptr<TRows> FRows;
};

// One row of a dataset's field map; the dataset classes keep their maps as
// constant tables of these and build their attributes from them in map order.
struct TFieldToAttributeMapRecord {
  // The 1-based position, in the dataset's attribute-name list, of the dot that
  // opens the name; from 10007 up for a field the list lacks.
  int32_t V9ID;
  std::string_view V9Name;  // Retail Pro attribute name
  std::string_view Alias;   // script alias
  // RDA2 field id; 10001 to 10006 mark fields kept only in the server's row,
  // 0 a field without an RDA2 field.
  int32_t LocalID;
  bool ECM;                  // exported to the ECM invoice file
  std::string_view XMLName;  // the element name in the ECM export
};

}  // namespace tarvex::dataaccess
