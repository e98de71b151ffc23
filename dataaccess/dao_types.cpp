/*
 * Implements rows as vectors of variants sized to an attribute list, a list that owns its rows and
 * counts reshapes, and a row table pairing an attribute list with such a list. A row from the
 * constructor or from New starts with one Null per attribute. Insert, Delete, Take, TakeAll and
 * Clear each raise the reshape counter, while Add, which only appends, does not.
 */
#include "dataaccess/dao_types.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tarvex::dataaccess {

TRow::TRow(const TAttributes& AAttributes)
    : FValues(static_cast<size_t>(AAttributes.Count()), common::Variant::Null()) {}

void TRow::ClearValues() {
  for (auto& value : FValues) value = common::Variant::Null();
}

void TRow::Assign(const TRow& ARow) {
  if (&ARow == this) return;
  // The target grows to the source's size but never shrinks. A 5-value row assigned from a 3-value
  // row keeps its values 3 and 4.
  if (FValues.size() < ARow.FValues.size()) FValues.resize(ARow.FValues.size(), common::Variant::Null());
  std::copy(ARow.FValues.begin(), ARow.FValues.end(), FValues.begin());
}

TRows::TRows(std::shared_ptr<TAttributes> AAttributes) : FAttributes(std::move(AAttributes)) {
  // New sizes rows from the attribute list, so a list without one is refused.
  if (!FAttributes) throw std::invalid_argument("TRows needs an attribute list");
}

TRows::~TRows() {
  Clear();
}

std::unique_ptr<TRow> TRows::New() const {
  return std::make_unique<TRow>(*FAttributes);
}

TRow* TRows::Add(std::unique_ptr<TRow> ARow) {
  FRows.push_back(std::move(ARow));
  return FRows.back().get();
}

TRow* TRows::Insert(int32_t AIndex, std::unique_ptr<TRow> ARow) {
  // An index equal to Count is allowed and appends the row.
  if (AIndex < 0 || AIndex > Count()) throw std::out_of_range("TRows.Insert: index out of range");
  ++FReshapes;
  return FRows.insert(FRows.begin() + AIndex, std::move(ARow))->get();
}

void TRows::Delete(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= Count()) throw std::out_of_range("TRows.Delete: index out of range");
  ++FReshapes;
  FRows.erase(FRows.begin() + AIndex);
}

std::unique_ptr<TRow> TRows::Take(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= Count()) throw std::out_of_range("TRows.Take: index out of range");
  ++FReshapes;
  // Ownership moves out before the erase, which then removes the emptied slot.
  std::unique_ptr<TRow> row = std::move(FRows[static_cast<size_t>(AIndex)]);
  FRows.erase(FRows.begin() + AIndex);
  return row;
}

std::vector<std::unique_ptr<TRow>> TRows::TakeAll() {
  ++FReshapes;
  // The caller receives every row, and the list is left empty.
  return std::exchange(FRows, {});
}

void TRows::Clear() {
  ++FReshapes;
  while (!FRows.empty()) FRows.pop_back();
}

TRowTable::TRowTable(std::shared_ptr<TAttributes> AAttributes, std::unique_ptr<TRows> ARows)
    : FAttributes(std::move(AAttributes)), FRows(std::move(ARows)) {
  if (!FAttributes) throw std::invalid_argument("TRowTable needs an attribute list");
  // A null row list is replaced by plain TRows over the same attributes.
  if (!FRows) FRows = std::make_unique<TRows>(FAttributes);
}

TRowTable::~TRowTable() {
  Clear();
}

}  // namespace tarvex::dataaccess
