#include "dataaccess/rda2/field_catalogue.h"

#include "common/date_time.h"
#include "dataaccess/rda2/attribute_tables.h"

#include <algorithm>
#include <cctype>

namespace tarvex::rda2 {
namespace {

// Short names for the rows below.
using attribute_rows::I;
using attribute_rows::L;
using attribute_rows::T;
constexpr bool N = false;  // a plain value, no reference
constexpr SubKind S0 = SubKind::None;
constexpr SubKind ST = SubKind::Store;
constexpr SubKind PL = SubKind::PriceLevel;
constexpr FieldRole P = FieldRole::Plain;
constexpr FieldRole AUTO = FieldRole::AutoNumber;
constexpr FieldRole STAMP = FieldRole::CreatedStamp;
constexpr FieldRole LINK = FieldRole::ParentLink;

constexpr CatalogueTable kTables[] = {
    {2, "Customer", 0, false, false},        {4, "Item", 0, false, false},
    {5, "Invoice", 0, true, true},           {7, "SalesOrder", 0, false, false},
    {101, "InvoiceItemBO", 5, false, false}, {102, "SOItemBO", 7, false, false},
    {103, "SODeposits", 7, false, false},    {104, "SOHistory", 7, false, false},
};

// The fields of the tables are those the datasets' attribute rows name
// (attribute_tables.h): each field once, with the domain and size of the
// attribute that owns it, in the order the rows name them. What follows is
// what the store knows of a field beyond that.

// A field's name where it is not its owner's attribute name.
struct FieldLabel {
  int32_t tableId;
  int32_t fieldId;
  const char* label;
};
constexpr FieldLabel kLabels[] = {
    {4, 188, "Transfer In Qty"},    {4, 189, "Transfer Out Qty"},   {4, 11, "Base Price"},
    {5, 1121, "Orig Station"},      {5, 565, "Invoice Total"},      {5, 54, "Tax Area"},
    {5, 7003, "Tot Orig T$"},       {5, 507, "Fee Tax %"},          {5, 525, "Bill To Address1"},
    {5, 526, "Bill To Address2"},   {5, 527, "Bill To Address3"},   {5, 528, "Bill To ZIP"},
    {5, 545, "Ship To Address1"},   {5, 546, "Ship To Address2"},   {5, 547, "Ship To Address3"},
    {5, 548, "Ship To ZIP"},        {7, 500, "Disc %"},
    {7, 621, "Payment Due Date"},  {102, 9, "Scan UPC"},
};

// Fields the store types otherwise than their attribute: the quantity of an
// invoice line is a floating-point field, which the line writes as a whole number.
constexpr CatalogueField kTypedOtherwise[] = {
    {101, 10, RdaDomain::Float, 8, "Qty", N, S0, P},
};

// Fields that refer to a record of another table.
constexpr std::pair<int32_t, int32_t> kReferences[] = {
    {2, 54},   {2, 7005}, {2, 107},   {4, 2},     {4, 4},     {4, 49},    {4, 181},
    {5, 54},   {5, 533},  {5, 553},   {7, 54},    {7, 533},   {7, 553},   {7, 107},  {7, 7005},
    {101, 49}, {101, 107}, {101, 208}, {101, 7005}, {101, 181}, {101, 2},
    {102, 49}, {102, 107}, {102, 7005}, {102, 208},
};

// Fields kept once per store or once per price level.
struct FieldSub {
  int32_t tableId;
  int32_t fieldId;
  SubKind sub;
};
constexpr FieldSub kSubs[] = {
    {4, 10, ST},  {4, 56, ST},  {4, 55, ST},  {4, 188, ST}, {4, 189, ST}, {4, 100, ST},
    {4, 102, ST}, {4, 101, ST}, {4, 116, PL}, {4, 11, PL},  {4, 185, PL},
};

// What the store does to a field by itself.
struct FieldRoleRow {
  int32_t tableId;
  int32_t fieldId;
  FieldRole role;
};
constexpr FieldRoleRow kRoles[] = {
    {2, 245, AUTO}, {4, 208, AUTO}, {5, 595, AUTO}, {5, 560, AUTO},
    {5, 518, STAMP}, {7, 600, AUTO}, {7, 606, STAMP}, {101, 595, LINK},
};

// Fields of the store that no attribute names: the inventory's that a line's
// look-up reads, the SID of a sales order and the number of its lines.
constexpr CatalogueField kUnnamedFields[] = {
    {4, 197, T, 30, "Description3", N, S0, P},
    {4, 198, T, 30, "Description4", N, S0, P},
    {4, 88, I, 4, "Serial Type", N, S0, P},
    {4, 651, T, 20, "Serial Number", N, S0, P},
    // The SID the server gives a sales order, kept with it when it is finalised; numbered by
    // the store for an order added without one.
    {7, 599, L, 8, "SO Sid", N, S0, AUTO},
    // The line's number in its order (the items name it "Pos", the server's own value).
    {102, 1130, I, 4, "Pos", N, S0, P},
};

template <class Row>
const Row* FindRow(std::span<const Row> ARows, int32_t ATableID, int32_t AFieldID) {
  for (const Row& row : ARows)
    if (row.tableId == ATableID && row.fieldId == AFieldID) return &row;
  return nullptr;
}

CatalogueField FieldOf(int32_t ATableID, const AttributeRow& AOwner) {
  CatalogueField field{ATableID, AOwner.fieldId, AOwner.domain, AOwner.size, AOwner.name.data(), N, S0, P};
  if (const CatalogueField* typed = FindRow<CatalogueField>(kTypedOtherwise, ATableID, AOwner.fieldId)) {
    field.domain = typed->domain;
    field.size = typed->size;
  }
  if (const FieldLabel* label = FindRow<FieldLabel>(kLabels, ATableID, AOwner.fieldId)) field.label = label->label;
  for (const auto& [table, id] : kReferences) field.reference = field.reference || (table == ATableID && id == AOwner.fieldId);
  if (const FieldSub* sub = FindRow<FieldSub>(kSubs, ATableID, AOwner.fieldId)) field.sub = sub->sub;
  if (const FieldRoleRow* role = FindRow<FieldRoleRow>(kRoles, ATableID, AOwner.fieldId)) field.role = role->role;
  return field;
}

// Sales-order history has the fields of the sales-order items.
constexpr int32_t kHistoryTableId = 104;
constexpr int32_t kHistoryModelTableId = 102;

constexpr CatalogueIndex kIndexes[] = {
    {2, 1, 213},  {2, 2, 245},  {2, 4, 218},  {2, 6, 236},  {2, 7, 210},  {2, 8, 221},  {2, 10, 248},
    {2, 11, 225}, {2, 12, 225}, {2, 13, 226}, {2, 14, 227}, {2, 15, 228}, {2, 16, 229}, {2, 17, 230},
    {4, 1, 9},    {4, 2, 2},    {4, 3, 166},  {4, 4, 75},   {4, 5, 5},    {4, 6, 207},  {5, 1, 595},
    {5, 2, 521},  {5, 3, 520},  {5, 4, 600},  {5, 5, 517},  {5, 6, 568},  {5, 7, 533},  {5, 8, 536},
    {5, 9, 560},  // the store's own: invoices by number
    {7, 1, 563},  {7, 2, 600},  {7, 3, 601},  {7, 4, 522},  {7, 5, 542},  {7, 6, 65},   {7, 7, 521},
    {7, 8, 541},  {7, 9, 608},  {7, 10, 606}, {7, 11, 607}, {7, 12, 599},
};

std::vector<CatalogueField> BuildFields() {
  std::vector<CatalogueField> all;
  for (const DatasetAttributes& dataset : AttributeDatasets())
    for (const AttributeRow& row : dataset.rows) {
      // The server's own values and the attributes of no field are kept by no field of the store.
      if (row.fieldId <= 0 || row.fieldId > kLastStoreFieldID || !row.shares.empty()) continue;
      if (!FindRow<CatalogueField>(all, dataset.tableId, row.fieldId)) all.push_back(FieldOf(dataset.tableId, row));
    }
  for (const CatalogueField& field : kUnnamedFields) all.push_back(field);
  const size_t count = all.size();
  for (size_t i = 0; i < count; ++i) {
    if (all[i].tableId != kHistoryModelTableId) continue;
    CatalogueField copy = all[i];
    copy.tableId = kHistoryTableId;
    all.push_back(copy);
  }
  return all;
}

const std::vector<CatalogueField>& AllFields() {
  static const std::vector<CatalogueField> fields = BuildFields();
  return fields;
}

}  // namespace

std::span<const CatalogueTable> CatalogueTables() {
  return kTables;
}
std::span<const CatalogueField> CatalogueFields() {
  return AllFields();
}
std::span<const CatalogueIndex> CatalogueIndexes() {
  return kIndexes;
}

bool InPeriodYears(double ADate) {
  static const double first = common::EncodeDate(kFirstPeriodYear, 1, 1);
  static const double end = common::EncodeDate(kLastPeriodYear, 12, 31) + 1;
  return ADate >= first && ADate < end;
}

bool IsPeriodField(const CatalogueField& AField) {
  const CatalogueTable* table = FindCatalogueTable(AField.tableId);
  return table && table->hasPeriod && AField.role == FieldRole::CreatedStamp;
}

const CatalogueTable* FindCatalogueTable(int32_t tableId) {
  for (const auto& t : kTables)
    if (t.tableId == tableId) return &t;
  return nullptr;
}

const CatalogueField* FindCatalogueField(int32_t tableId, int32_t fieldId) {
  for (const auto& f : AllFields())
    if (f.tableId == tableId && f.fieldId == fieldId) return &f;
  return nullptr;
}

std::vector<const CatalogueField*> TableFields(int32_t tableId) {
  std::vector<const CatalogueField*> out;
  for (const auto& f : AllFields())
    if (f.tableId == tableId) out.push_back(&f);
  return out;
}

std::vector<CatalogueIndex> TableIndexes(int32_t tableId) {
  std::vector<CatalogueIndex> out;
  for (const auto& i : kIndexes)
    if (i.tableId == tableId) out.push_back(i);
  return out;
}

std::string FieldColumnName(const CatalogueField& field) {
  std::string out;
  bool gap = false;
  for (const char* p = field.label; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (std::isalnum(c)) {
      if (gap && !out.empty()) out += '_';
      out += static_cast<char>(std::toupper(c));
      gap = false;
    } else {
      gap = true;
    }
  }
  return out;
}

int32_t FieldUniqueAttrID(const CatalogueField& field) {
  return field.tableId * 10000 + field.fieldId;
}

}  // namespace tarvex::rda2
