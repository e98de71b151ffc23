/*
 * Maps RDA2 dataset numbers to their attribute rows and finds attributes by name.
 * DatasetAttributeRows scans the fixed dataset table and answers the sales-order history dataset
 * with the sales-order item rows. FindAttributeRow trims the name and compares it without regard
 * to case against those rows. FieldOwner then follows a row's shares name to the row in the same
 * dataset that owns the field.
 */
#include "dataaccess/rda2/attribute_tables.h"

#include <cctype>

namespace tarvex::rda2 {
namespace {

// clang-format off
constexpr DatasetAttributes kDatasets[] = {
    // dataset  table  rows
    {2,         2,     kCustomerAttributes},
    {4,         4,     kInventoryAttributes},
    {200,       4,     kInventoryQuantityAttributes},
    {201,       4,     kInventoryPriceAttributes},
    {5,         5,     kInvoiceAttributes},
    {101,       101,   kInvoiceItemAttributes},
    {7,         7,     kSalesOrderAttributes},
    {102,       102,   kSalesOrderItemAttributes},
    {103,       103,   kSalesOrderDepositAttributes},
};
// clang-format on

// The sales-order history has the rows of the sales-order items.
constexpr int32_t kHistoryDataset = 104;
constexpr int32_t kHistoryModelDataset = 102;

// Strips leading and trailing bytes at or below space, so tabs, line ends and control bytes go
// too; an all-blank name becomes empty.
std::string_view Trimmed(std::string_view AName) {
  while (!AName.empty() && static_cast<unsigned char>(AName.front()) <= ' ') AName.remove_prefix(1);
  while (!AName.empty() && static_cast<unsigned char>(AName.back()) <= ' ') AName.remove_suffix(1);
  return AName;
}

// Byte-wise equality after toupper, so only ASCII letters match across case; lengths must agree
// first, so "ab" never matches "ab ".
bool SameName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(A[i])) != std::toupper(static_cast<unsigned char>(B[i]))) return false;
  return true;
}

}  // namespace

std::span<const DatasetAttributes> AttributeDatasets() {
  return kDatasets;
}

std::span<const AttributeRow> DatasetAttributeRows(int32_t datasetId) {
  if (datasetId == kHistoryDataset) datasetId = kHistoryModelDataset;
  for (const DatasetAttributes& dataset : kDatasets)
    if (dataset.datasetId == datasetId) return dataset.rows;
  // An unknown dataset yields an empty span, so every lookup in it finds nothing.
  return {};
}

const AttributeRow* FindAttributeRow(int32_t datasetId, std::string_view name) {
  name = Trimmed(name);
  for (const AttributeRow& row : DatasetAttributeRows(datasetId))
    if (SameName(row.name, name)) return &row;
  return nullptr;
}

const AttributeRow& FieldOwner(int32_t datasetId, const AttributeRow& row) {
  // A row with no shares name owns itself, and a shares name matching no row falls back to the row
  // too, so the result is always a valid reference.
  if (row.shares.empty()) return row;
  const AttributeRow* owner = FindAttributeRow(datasetId, row.shares);
  return owner ? *owner : row;
}

}  // namespace tarvex::rda2
