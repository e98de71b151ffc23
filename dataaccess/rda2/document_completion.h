#pragma once

#include <vector>

#include "dataaccess/rda2/sqlite_store.h"

// What the data server fills in itself when an invoice or a sales order is added: the
// documents' clients write the values they hold, and the server completes the rest from its
// own tables, as a finalised document is read back whole.
namespace tarvex::rda2::store {

// A document being added: its header, its lines and its tenders, as they will be stored.
struct AddedDocument {
  const TableShape& shape;
  std::vector<Variant>& header;
  // The item lines (table 101 or 102), nullptr when the document was given none.
  const TableShape* lineShape = nullptr;
  std::vector<std::vector<Variant>>* lines = nullptr;
  // The tenders' property values (TenderProperties order).
  std::vector<std::vector<Variant>*> tenders;
  // A sales order's deposits (table 103), nullptr when it was given none.
  std::vector<std::vector<Variant>>* deposits = nullptr;
};

// Fills what the document leaves empty:
// - invoice items from the inventory record of their item number (SID, ALU, UPC, descriptions,
//   DCS code, tax code, cost, price at the line's level), their tax percent from the
//   preferences' tax area of the invoice, their extended prices and taxes, and the values a
//   new line starts with;
// - the invoice's totals from its items, its store number from the preferences;
// - the bill-to and ship-to fields of an invoice or a sales order from the customer of the
//   customer number;
// - the numbers of the lines, tenders and deposits: each one above the one before it.
// Values the document gives are kept, but for the rounded total, which follows the total.
void CompleteAddedDocument(StoreCore& core, AddedDocument& document);

}  // namespace tarvex::rda2::store
