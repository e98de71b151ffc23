#include "dataaccess/rda2/document_completion.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <system_error>
#include <tuple>

#include "common/ks_common.h"
#include "common/text.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "dataaccess/rda2/value_conversion.h"

namespace tarvex::rda2::store {

// What the preferences document gives the completion: the store's number and its tax areas.
struct DocumentDefaults {
  struct TaxRates {
    bool entry = false;  // a TAX_DATA element (the area's name text is a position too)
    double rate1 = 0, at2 = 0, rate2 = 0, at3 = 0, rate3 = 0;
  };
  struct TaxArea {
    std::string name;
    std::vector<TaxRates> positions;  // every child of the area, the name text included
  };
  Variant storeNumber = Variant::Null();
  std::vector<TaxArea> areas;
};

namespace {

constexpr int32_t kInvoiceTable = 5, kSalesOrderTable = 7, kInvoiceItems = 101, kSalesOrderDeposits = 103;
constexpr int32_t kDepositNumber = 560;

double Number(const std::string& text) {
  double value = 0;
  return common::TryParseDouble(common::Trim(text), value) && std::isfinite(value) ? value : 0;
}

std::shared_ptr<DocumentDefaults> ReadDefaults(const std::filesystem::path& file) {
  auto defaults = std::make_shared<DocumentDefaults>();
  pugi::xml_document document;
  if (!document.load_file(file.c_str())) return defaults;
  const pugi::xml_node company = document.child("PREFERENCES").child("COMPANY");
  int32_t store = 0;
  const pugi::xml_attribute number = company.child("STORES_AND_REGIONS").attribute("STORE_NUMBER");
  if (number && common::TryParseInt32(common::Trim(number.value()), store)) defaults->storeNumber = Variant(store);
  for (pugi::xml_node area : company.child("POINT_OF_SALE").child("TAX").children("TAX_AREA")) {
    DocumentDefaults::TaxArea taxArea;
    taxArea.name = area.child_value();
    for (pugi::xml_node child : area.children()) {
      DocumentDefaults::TaxRates rates;
      if (child.type() == pugi::node_element) {
        rates.entry = true;
        rates.rate1 = Number(child.attribute("RATE1").value());
        rates.at2 = Number(child.attribute("AT2").value());
        rates.rate2 = Number(child.attribute("RATE2").value());
        rates.at3 = Number(child.attribute("AT3").value());
        rates.rate3 = Number(child.attribute("RATE3").value());
      }
      taxArea.positions.push_back(rates);
    }
    defaults->areas.push_back(std::move(taxArea));
  }
  return defaults;
}

// Read again when the file changes: a site may edit its preferences while the server runs.
const DocumentDefaults& Defaults(StoreCore& core) {
  const std::filesystem::path file = core.folder / kPreferencesFileName;
  std::error_code ec;
  const auto stamp = std::filesystem::last_write_time(file, ec);
  if (!core.documentDefaults || stamp != core.documentDefaultsTime) {
    core.documentDefaults = ReadDefaults(file);
    core.documentDefaultsTime = stamp;
  }
  return *core.documentDefaults;
}

// A field's value in a row laid out by a shape.
class Fields {
 public:
  Fields(const TableShape& shape, std::vector<Variant>& row) : shape_(shape), row_(row) {}
  bool Has(int32_t fieldId) const { return shape_.Column(fieldId) >= 0; }
  const Variant& Get(int32_t fieldId) const {
    static const Variant null = Variant::Null();
    const int column = shape_.Column(fieldId);
    return column < 0 ? null : row_[column];
  }
  double Number(int32_t fieldId) const {
    const Variant& v = Get(fieldId);
    return v.IsNull() || v.IsText() ? 0 : v.FloatValue();
  }
  bool IsNull(int32_t fieldId) const { return Get(fieldId).IsNull(); }
  // Gives the field the value when it has none; a value the field cannot take is left out.
  void Fill(int32_t fieldId, const Variant& value) {
    const int column = shape_.Column(fieldId);
    if (column < 0 || !row_[column].IsNull() || value.IsNull()) return;
    Set(column, value);
  }
  void FillNumber(int32_t fieldId, double value) {
    if (std::isfinite(value)) Fill(fieldId, Variant(value));
  }
  // The value a new line or document starts with: 0, false or the empty text.
  void FillZero(int32_t fieldId) {
    const int column = shape_.Column(fieldId);
    if (column < 0 || !row_[column].IsNull()) return;
    switch (shape_.fields[column]->domain) {
      case RdaDomain::Text: row_[column] = Variant::Text(std::string(), common::VarType::OleStr); break;
      case RdaDomain::Boolean: row_[column] = Variant(false); break;
      case RdaDomain::Float: row_[column] = Variant(0.0); break;
      default: Set(column, Variant(int32_t{0}));
    }
  }
  void Replace(int32_t fieldId, const Variant& value) {
    const int column = shape_.Column(fieldId);
    if (column >= 0 && !value.IsNull()) Set(column, value);
  }

 private:
  void Set(int column, const Variant& value) {
    const auto* f = shape_.fields[column];
    Variant converted;
    if (ConvertToDomain(value, f->domain, f->size, converted)) row_[column] = std::move(converted);
  }
  const TableShape& shape_;
  std::vector<Variant>& row_;
};

// ---------------------------------------------------------------- the customer

// Where a customer's fields go on a document: customer field, bill-to field, ship-to field
// (0: the document has none on that side).
struct CustomerTarget {
  int32_t customer, billTo, shipTo;
};
constexpr CustomerTarget kCustomerTargets[] = {
    {245, 533, 553},  // SID
    {235, 536, 556},  // full name
    {218, 529, 549},  // phone 1
    {219, 530, 550},  // phone 2
    {211, 524, 544},  // title
    {212, 523, 543},  // first name
    {213, 522, 542},  // last name
    {210, 521, 541},  // company
    {221, 531, 551},  // info 1
    {222, 532, 552},  // info 2
    {214, 525, 545},  // address 1
    {215, 526, 546},  // address 2
    {216, 527, 547},  // address 3
    {217, 528, 548},  // ZIP
};
constexpr int32_t kCustomerNumber = 236, kBillToNumber = 520, kShipToNumber = 540;
constexpr int32_t kBillToSID = 533, kShipToSID = 553;

// The customer whose customer number is the value (the first by record), its fields by the
// targets' order; nothing for no number or no such customer.
std::optional<std::vector<Variant>> CustomerOfNumber(StoreCore& core, const Variant& number) {
  if (number.IsNull() || !number.IsInteger() || number.IntValue() == 0) return std::nullopt;
  const TableShape& customers = Shape(2);
  std::string columns;
  for (const CustomerTarget& t : kCustomerTargets) columns += (columns.empty() ? "" : ",") + FieldColumn(t.customer);
  Query query(core, "SELECT " + columns + " FROM " + customers.sqlName + " WHERE " +
                        FieldColumn(kCustomerNumber) + "=? ORDER BY rid LIMIT 1");
  query.Bind(1, number);
  if (!query.Step()) return std::nullopt;
  std::vector<Variant> values;
  for (size_t i = 0; i < std::size(kCustomerTargets); ++i) {
    const CatalogueField* f = FindCatalogueField(2, kCustomerTargets[i].customer);
    values.push_back(query.Column(static_cast<int>(i), f->domain));
  }
  return values;
}

void CompleteCustomers(StoreCore& core, Fields& header) {
  for (bool shipTo : {false, true}) {
    const int32_t numberField = shipTo ? kShipToNumber : kBillToNumber;
    const int32_t sidField = shipTo ? kShipToSID : kBillToSID;
    if (!header.Has(numberField) || !header.Has(sidField) || !header.IsNull(sidField)) continue;
    const std::optional<std::vector<Variant>> customer = CustomerOfNumber(core, header.Get(numberField));
    if (!customer) {
      // No customer on that side, as a new document has none.
      header.Fill(sidField, Variant(int64_t{0}));
      continue;
    }
    for (size_t i = 0; i < std::size(kCustomerTargets); ++i) {
      const int32_t target = shipTo ? kCustomerTargets[i].shipTo : kCustomerTargets[i].billTo;
      if (target) header.Fill(target, (*customer)[i]);
    }
  }
}

// ---------------------------------------------------------------- invoice items

// Inventory fields an invoice line takes: inventory field, line field.
struct InventoryTarget {
  int32_t inventory, line;
};
constexpr InventoryTarget kInventoryTargets[] = {
    {208, 208},   // item SID
    {166, 166},   // ALU
    {9, 9},       // UPC
    {5, 5},       {8, 8}, {197, 197}, {198, 198},  // descriptions
    {2, 2},       // DCS code
    {49, 49},     // tax code
    {181, 181},   // commission code
    {88, 88},     // serial type
    {1099, 1099}, // non-inventory flag
    {96, 310},    // kit type
    {207, 207},   // style SID
    {12, 44},     // cost
};
constexpr int32_t kItemNumber = 1, kInventoryTaxPercent = 118, kInventoryTaxCode = 49;
constexpr int32_t kBasePrice = 11, kPriceWithTax = 116;

// Line fields, as the invoice lines name them.
constexpr int32_t kLinePos = 1130, kQty = 10, kPrice = 41, kOrigPrice = 32, kPriceLevel = 107;
constexpr int32_t kExtRcpt = 33, kExtOrig = 61, kDiscAmt = 34, kDiscP = 1120, kTaxPercent = 118;
constexpr int32_t kTaxAmount = 119, kOrigTaxAmount = 162, kExtTaxAmount = 121, kExtOrigPT = 117;
constexpr int32_t kFirstPriceWithTax = 196, kExtCost = 38, kCost = 44;
// What a new line starts with besides the above: zeros and empty descriptions.
constexpr int32_t kZeroOnNewLine[] = {310, 500, 1126, 132, 7000, 182, 183, 138, 7003, 7006, 7007,
                                      123, 13,  70,   115, 104,  7223, 5,  8,   197, 198};

struct InventoryItem {
  int64_t rid = 0;
  std::vector<Variant> values;  // by kInventoryTargets
  Variant taxPercent, taxCode;
};

std::optional<InventoryItem> ItemOfNumber(StoreCore& core, const Variant& number) {
  if (number.IsNull() || !number.IsInteger()) return std::nullopt;
  const TableShape& inventory = Shape(4);
  std::string columns = "rid," + FieldColumn(kInventoryTaxPercent) + "," + FieldColumn(kInventoryTaxCode);
  for (const InventoryTarget& t : kInventoryTargets) columns += "," + FieldColumn(t.inventory);
  Query query(core, "SELECT " + columns + " FROM " + inventory.sqlName + " WHERE " + FieldColumn(kItemNumber) +
                        "=? ORDER BY rid LIMIT 1");
  query.Bind(1, number);
  if (!query.Step()) return std::nullopt;
  InventoryItem item;
  item.rid = query.Int(0);
  item.taxPercent = query.Column(1, RdaDomain::Float);
  item.taxCode = query.Column(2, RdaDomain::Integer);
  for (size_t i = 0; i < std::size(kInventoryTargets); ++i)
    item.values.push_back(query.Column(static_cast<int>(i) + 3,
                                       FindCatalogueField(4, kInventoryTargets[i].inventory)->domain));
  return item;
}

// A per-level value of an inventory record; level 1 is the field itself.
Variant LevelValue(StoreCore& core, int64_t rid, int32_t fieldId, int32_t level) {
  const std::string sql = level == 1 ? "SELECT " + FieldColumn(fieldId) + " FROM t4 WHERE rid=?"
                                     : "SELECT value FROM sub4 WHERE rid=? AND field=? AND sub=?";
  Query query(core, sql);
  query.BindInt(1, rid);
  if (level != 1) {
    query.BindInt(2, fieldId);
    query.BindInt(3, level);
  }
  return query.Step() ? query.Column(0, RdaDomain::Float) : Variant::Null();
}

// Quantities enter a line's arithmetic as whole numbers, halves to the even neighbour.
double WholeQty(double qty) {
  return std::isfinite(qty) ? std::nearbyint(qty) : 0;
}

// The rate of the invoice's tax area for the tax code at the quantity; none when the area or
// its entry is not in the preferences.
std::optional<double> AreaTaxRate(const DocumentDefaults& defaults, const Variant& area, const Variant& code,
                                  double qty) {
  if (area.IsNull()) return std::nullopt;
  const std::string name = area.IsText() ? area.TextValue() : std::string();
  if (name.empty()) return std::nullopt;
  const DocumentDefaults::TaxArea* found = nullptr;
  for (const auto& a : defaults.areas)
    if (a.name == name) found = &a;  // the last of a name, as the settings find it
  if (!found) return std::nullopt;
  int64_t position = code.IsNull() ? 1 : code.IntValue();
  if (position <= 0) position = 1;
  if (position >= static_cast<int64_t>(found->positions.size())) return std::nullopt;
  const DocumentDefaults::TaxRates& rates = found->positions[static_cast<size_t>(position)];
  if (!rates.entry) return std::nullopt;
  const double q = WholeQty(qty);
  if (rates.at3 > 0 && q > rates.at3) return rates.rate3;
  if (rates.at2 > 0 && q > rates.at2) return rates.rate2;
  return rates.rate1;
}

// The inventory records and prices one document's lines ask for: a sale of many lines names
// the same items again and again.
class InventoryCache {
 public:
  explicit InventoryCache(StoreCore& core) : core_(core) {}
  const std::optional<InventoryItem>& Item(const Variant& number) {
    const int64_t key = number.IsInteger() ? number.IntValue() : std::numeric_limits<int64_t>::min();
    auto it = items_.find(key);
    if (it == items_.end()) it = items_.emplace(key, ItemOfNumber(core_, number)).first;
    return it->second;
  }
  Variant Level(int64_t rid, int32_t fieldId, int32_t level) {
    const auto key = std::make_tuple(rid, fieldId, level);
    auto it = levels_.find(key);
    if (it == levels_.end()) it = levels_.emplace(key, LevelValue(core_, rid, fieldId, level)).first;
    return it->second;
  }

 private:
  StoreCore& core_;
  std::map<int64_t, std::optional<InventoryItem>> items_;
  std::map<std::tuple<int64_t, int32_t, int32_t>, Variant> levels_;
};

void CompleteInvoiceLine(InventoryCache& inventory, const DocumentDefaults& defaults, const Fields& header,
                         Fields& line) {
  if (const std::optional<InventoryItem>& item = inventory.Item(line.Get(kItemNumber))) {
    for (size_t i = 0; i < std::size(kInventoryTargets); ++i) line.Fill(kInventoryTargets[i].line, item->values[i]);
    line.Fill(kPriceLevel, Variant(int32_t{1}));
    const Variant& levelValue = line.Get(kPriceLevel);
    const int32_t level = levelValue.IsInteger() && levelValue.IntValue() >= 1 && levelValue.IntValue() <= kMaxPriceLevel
                              ? static_cast<int32_t>(levelValue.IntValue())
                              : 1;
    line.Fill(kOrigPrice, inventory.Level(item->rid, kBasePrice, level));
    line.Fill(kFirstPriceWithTax, inventory.Level(item->rid, kPriceWithTax, 1));
    if (line.IsNull(kTaxPercent)) {
      const std::optional<double> rate = AreaTaxRate(defaults, header.Get(54), item->taxCode, line.Number(kQty));
      line.Fill(kTaxPercent, rate ? Variant(*rate) : item->taxPercent);
    }
  }
  line.Fill(kPriceLevel, Variant(int32_t{1}));
  // The extended prices and taxes, as the invoice computes them for a held line.
  const double q = WholeQty(line.Number(kQty));
  const double p = line.Number(kPrice);
  const double o = line.Number(kOrigPrice);
  const double d = o - p;
  line.FillNumber(kExtOrig, o * q);
  line.FillNumber(kExtRcpt, p * q);
  line.FillNumber(kDiscAmt, d);
  line.FillNumber(kDiscP, o != 0 ? d / o : 0);
  const double t = line.Number(kTaxPercent);
  const double extOrig = line.Number(kExtOrig);
  const double extRcpt = line.Number(kExtRcpt);
  line.FillNumber(kTaxAmount, p * t / 100);
  const double f = t * extOrig / 100;
  line.FillNumber(kOrigTaxAmount, f);
  line.FillNumber(kExtOrigPT, extOrig + f);
  line.FillNumber(kExtTaxAmount, t * extRcpt / 100);
  line.FillNumber(kExtCost, line.Number(kCost) * q);
  for (int32_t field : {kQty, kPrice, kOrigPrice, kTaxPercent, kCost}) line.FillZero(field);
  for (int32_t field : kZeroOnNewLine) line.FillZero(field);
}

// ---------------------------------------------------------------- the invoice's totals

constexpr int32_t kStoreNo = 53, kItemCount = 512, kSubtotal = 562, kTotOrigPrc = 61, kHeaderTaxPercent = 118;
constexpr int32_t kTaxTotal = 7003, kSubtotalTax1 = 564, kTotal = 565, kTotalRounded = 376, kFee = 508;
constexpr int32_t kShipping = 505;

void CompleteInvoiceTotals(Fields& header, std::vector<std::vector<Variant>>* lines, const TableShape* lineShape) {
  const size_t count = lines && lineShape ? lines->size() : 0;
  header.Fill(kItemCount, Variant(static_cast<int32_t>(std::min<size_t>(count, std::numeric_limits<int32_t>::max()))));
  double subtotal = 0;
  for (size_t i = 0; i < count; ++i) subtotal += Fields(*lineShape, (*lines)[i]).Number(kExtRcpt);
  subtotal = common::RoundDecimals(subtotal, 2);
  header.FillNumber(kSubtotal, subtotal);
  header.FillNumber(kTotOrigPrc, subtotal);
  double percent = header.Number(kHeaderTaxPercent);
  if (percent > 1) percent /= 100;
  const double tax = common::RoundDecimals(header.Number(kSubtotal) * percent, 2);
  header.FillNumber(kTaxTotal, tax);
  header.FillNumber(kSubtotalTax1, tax);
  header.FillNumber(kTotal, common::RoundDecimals(header.Number(kSubtotal) + header.Number(kTaxTotal) +
                                                       header.Number(kFee) + header.Number(kShipping),
                                                   2));
  // The rounded total is the server's own: whatever a client sent, it follows the total.
  if (!header.IsNull(kTotal)) header.Replace(kTotalRounded, Variant(common::RoundDecimals(header.Number(kTotal), 2)));
}

// ---------------------------------------------------------------- numbers

// Each line without a number gets one above the numbers before it; given numbers stay.
void NumberLines(std::vector<std::vector<Variant>*> rows, int column) {
  int64_t highest = 0;
  for (std::vector<Variant>* row : rows) {
    Variant& number = (*row)[column];
    if (number.IsNull() && highest < std::numeric_limits<int32_t>::max()) number = Variant(static_cast<int32_t>(highest + 1));
    if (number.IsInteger()) highest = std::max<int64_t>(highest, number.IntValue());
  }
}

}  // namespace

void CompleteAddedDocument(StoreCore& core, AddedDocument& document) {
  const int32_t table = document.shape.tableId;
  if (table != kInvoiceTable && table != kSalesOrderTable) return;
  Fields header(document.shape, document.header);
  const bool invoice = table == kInvoiceTable;
  if (document.lines && document.lineShape) {
    std::vector<std::vector<Variant>*> rows;
    for (auto& row : *document.lines) rows.push_back(&row);
    const int column = document.lineShape->Column(kLinePos);
    if (column >= 0) NumberLines(rows, column);
    if (invoice && document.lineShape->tableId == kInvoiceItems) {
      const DocumentDefaults& defaults = Defaults(core);
      InventoryCache inventory(core);
      for (auto& row : *document.lines) {
        Fields line(*document.lineShape, row);
        CompleteInvoiceLine(inventory, defaults, header, line);
      }
    }
  }
  if (!document.tenders.empty()) NumberLines(document.tenders, static_cast<int>(TenderProperties().size()) - 1);
  if (document.deposits) {
    // A deposit is known by its number ("Invoice Number").
    std::vector<std::vector<Variant>*> rows;
    for (auto& row : *document.deposits) rows.push_back(&row);
    NumberLines(rows, Shape(kSalesOrderDeposits).Column(kDepositNumber));
  }
  if (invoice) {
    header.Fill(kStoreNo, Defaults(core).storeNumber);
    CompleteInvoiceTotals(header, document.lines, document.lineShape);
  }
  CompleteCustomers(core, header);
}

}  // namespace tarvex::rda2::store
