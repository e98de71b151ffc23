/*
 * Builds a complete demo data folder: a preferences XML file, a fixed-size RPro/setup1.dat record,
 * an RDA database with its users, and customers, inventory, invoices and one sales order, plus
 * JPEG files for some customers and items. SeedDemoData checks the counts and the folder, removes
 * earlier seed files, writes the two settings files, then creates the database and its users. It
 * then logs in as the first user and writes all four record groups inside one RunInRdaTransaction
 * call. Each record is derived from its index alone, so an invoice rebuilds the customer and items
 * it refers to instead of reading them back. RunSeedTool parses a command line into SeedOptions
 * and turns failures into exit codes.
 */
#include "dataaccess/rda2/demo_seed.h"

#include <pugixml.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <ostream>

#include "common/date_time.h"
#include "common/password_input.h"
#include "common/text.h"
#include "dataaccess/rda2/demo_pictures.h"
#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rda2/setup1_layout.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "dataaccess/rda2/store_admin.h"

namespace tarvex::rda2 {
namespace {

namespace fs = std::filesystem;
using common::TDateTime;
using common::VarType;

constexpr const char* kPicturesFolder = kPicturesFolderName;
// Each record's SID is its base plus its index from 1, e.g. customer 7 gets 10000007 and invoice n
// gets 30000000 + n.
constexpr int64_t kCustomerSidBase = 10000000;
constexpr int64_t kItemSidBase = 20000000;
constexpr int64_t kSalesOrderSid = 30000001;
constexpr int64_t kInvoiceSidBase = 30000000;
// Used for every invoice line and sales order, and for items with tax code 1; tax-code-3 items use
// 2.5 instead.
constexpr double kTaxPercent = 8.25;
// Invoice numbers and SIDs follow from the invoice's place in the seed.
constexpr int kMaxInvoices = 10000000;
// The days the invoices beyond the demo's own are spread over.
constexpr double kHistoryDays = 730;

// These pools are indexed with modulo, and their sizes (20, 20, 5, 12, 6) are written into that
// arithmetic below, so changing a pool's length means changing those divisors too.
const char* const kFirstNames[] = {"Anna",   "Ben",   "Clara", "David", "Emma", "Felix", "Grace",
                                   "Henry",  "Iris",  "Jack",  "Kate",  "Liam", "Maria", "Noah",
                                   "Olivia", "Peter", "Quinn", "Rosa",  "Sam",  "Tina"};
const char* const kLastNames[] = {"Adams",  "Baker",  "Carter", "Dalton", "Evans",   "Fisher", "Garcia",
                                  "Harris", "Irving", "Jensen", "Keller", "Lopez",   "Miller", "Nolan",
                                  "Owens",  "Parker", "Quincy", "Reed",   "Sanders", "Turner"};
const char* const kCities[] = {"Springfield", "Riverton", "Lakeside", "Hillview", "Fairmont"};
const char* const kProducts[] = {"T-Shirt", "Polo Shirt", "Jeans",    "Sweater", "Jacket",   "Cap",
                                 "Scarf",   "Socks",      "Sneakers", "Belt",    "Backpack", "Gloves"};
const char* const kColors[] = {"Black", "White", "Navy", "Red", "Green", "Grey"};

// nearbyint follows the current floating-point rounding mode rather than always rounding halves
// up; e.g. 9.99 * 0.45 = 4.4955 gives 449.55, then 450, then 4.5.
double Round2(double v) {
  return std::nearbyint(v * 100.0) / 100.0;
}

// Left-pads with zeros up to width; longer numbers come back whole, not cut: Pad(7, 4) is "0007",
// Pad(12345, 4) stays "12345".
std::string Pad(int64_t n, int width) {
  std::string s = std::to_string(n);
  return s.size() >= static_cast<size_t>(width) ? s : std::string(width - s.size(), '0') + s;
}

// Every seeded field goes through here, so a refused write stops the seed with the field number
// instead of leaving a record silently incomplete.
void Put(IRdaDocument& doc, int32_t fieldId, const Variant& value) {
  if (!doc.WriteField(fieldId, value))
    throw ERdaSeedException("The demo value for field " + std::to_string(fieldId) + " was refused");
}

Variant Text(const std::string& s) {
  return Variant::Text(s, VarType::OleStr);
}

void WriteFile(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The stream state is checked after close, so a failure while flushing raises the seed exception
  // as well as one on opening.
  if (!out) throw ERdaSeedException("Cannot write " + file.string());
}

// ---------------------------------------------------------------- the preferences document

void Attr(pugi::xml_node node, const char* name, const std::string& value) {
  node.append_attribute(name).set_value(value.c_str());
}

// Writes the company preferences: the price-level count and decimals, point-of-sale fees and
// taxes, international settings, one STORE element per store, document settings and four
// employees, then an empty WORKSTATION element.
void WritePreferences(const fs::path& file, const SeedOptions& options) {
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  Attr(decl, "version", "1.0");
  Attr(decl, "encoding", "windows-1252");
  auto company = doc.append_child("PREFERENCES").append_child("COMPANY");

  auto inventory = company.append_child("INVENTORY");
  Attr(inventory, "NO_OF_PRICES", std::to_string(options.priceLevels));
  Attr(inventory, "PRICE_COST_DECIMALS", "2");
  Attr(inventory, "PRICE_DECIMALS", "2");
  Attr(inventory, "COST_DECIMALS", "2");
  Attr(inventory, "TAX_DECIMALS", "2");

  auto pos = company.append_child("POINT_OF_SALE");
  auto fees = pos.append_child("POS_FEE_TYPES_AND_SHIPPING");
  struct Fee {
    const char *type, *name, *tax, *included, *cls, *cust;
  };
  // Each fee becomes an element named by its type (SHIPPING, FEE1, FEE2) with the same attribute
  // set; the last three attributes are constant.
  for (const Fee& f :
       {Fee{"SHIPPING", "Shipping", "0", "0", "0", "1"}, Fee{"FEE1", "Gift Wrap", "8.25", "0", "1", "0"},
        Fee{"FEE2", "Delivery", "8.25", "1", "2", "1"}}) {
    auto fee = fees.append_child(f.type);
    Attr(fee, "NAME", f.name);
    Attr(fee, "TAX_PERCENT", f.tax);
    Attr(fee, "TAX_INCLUDED", f.included);
    Attr(fee, "CLASS", f.cls);
    Attr(fee, "REQ.CUST", f.cust);
    Attr(fee, "INCL_TAX_TO_COMPUTE", "0");
    Attr(fee, "USE_DEFAULT_PERCENT", "0");
    Attr(fee, "DEFAULT_PERCENT", "0");
  }
  auto tax = pos.append_child("TAX");
  for (const char* name : {"USE_VAT", "USE_ICM", "ROUND_EXT_TAX_UP", "TAX_CODE_SUBTOTAL_CALC", "MULTI_TAX",
                           "TAX_AREA_SPEC_TAX_CODES", "INCLUDE_1ST_TAX_IN_2ND", "TAX_COMPATIBILITY_MODE"})
    Attr(tax, name, "0");
  Attr(tax, "TAX_THRESHOLD1", "0");
  Attr(tax, "TAX_THRESHOLD2", "0");
  Attr(tax, "TAX_ROUND_AT_DOC_LEVEL", "1");
  Attr(tax, "TAX_ROUND_METHOD", "NORMAL");
  // Code i gets TAX_CODE_NUM i + 1 here and in each area's TAX_DATA, so FOOD is 3, and the DEFAULT
  // area's FOOD rate 2.5 equals the percent that items with tax code 3 are given.
  const char* const codes[] = {"TAX", "NTX", "FOOD"};
  for (int i = 0; i < 3; ++i) {
    auto code = tax.append_child("TAX_CODE");
    Attr(code, "TAX_CODE_NUM", std::to_string(i + 1));
    code.text().set(codes[i]);
  }
  struct Area {
    const char* name;
    const char* rates[3];
  };
  for (const Area& a : {Area{"DEFAULT", {"8.25", "0", "2.5"}}, Area{"CITY", {"9.5", "0", "3"}}}) {
    // The area's name is its text, written before its tax data entries.
    auto area = tax.append_child("TAX_AREA");
    area.append_child(pugi::node_pcdata).set_value(a.name);
    for (int i = 0; i < 3; ++i) {
      auto data = area.append_child("TAX_DATA");
      Attr(data, "TAX_CODE", codes[i]);
      Attr(data, "TAX_CODE_NUM", std::to_string(i + 1));
      Attr(data, "ALT_TAX_CODE", "");
      Attr(data, "LUXURY", "0");
      Attr(data, "TAX_REBATE", "0");
      Attr(data, "CONDITION", "");
      Attr(data, "REF", "");
      Attr(data, "MESSAGE", "");
      Attr(data, "AT1", "0");
      Attr(data, "RATE1", a.rates[i]);
      // Only the third code gets tiered AT2/AT3 thresholds with their rates; the other two keep
      // zeros.
      Attr(data, "AT2", i == 2 ? "5" : "0");
      Attr(data, "RATE2", i == 2 ? "2" : "0");
      Attr(data, "AT3", i == 2 ? "10" : "0");
      Attr(data, "RATE3", i == 2 ? "1.5" : "0");
    }
  }

  auto international = company.append_child("INTERNATIONAL");
  auto general = international.append_child("GENERAL");
  Attr(general, "DATE_FORMAT", "MM/DD/YYYY");
  Attr(general, "FOUR_DIGIT_YEAR", "1");
  Attr(general, "NUMERIC_PUNCTUATION", ".");
  Attr(general, "ZIP_POSTITION", "AFTER");
  auto currency = international.append_child("CURRENCY");
  Attr(currency, "CURRENCY_SYMBOL", "$");
  Attr(currency, "SYMBOL_POSITION", "BEFORE");
  Attr(currency, "USE_FOREIGN_CURRENCY", "1");
  Attr(currency, "BASE_CURRENCY", "USD");
  struct Rate {
    const char *name, *take, *give;
  };
  for (const Rate& r : {Rate{"CAD", "1.35", "1.37"}, Rate{"EUR", "0.91", "0.93"}}) {
    auto rate = currency.append_child("RATE");
    Attr(rate, "NAME", r.name);
    Attr(rate, "TAKE", r.take);
    Attr(rate, "GIVE", r.give);
  }
  auto rebate = international.append_child("TAX_REBATE");
  Attr(rebate, "ALLOW_TAX_REBATE", "0");
  Attr(rebate, "DEFAULT_PERCENTAGE", "0");
  Attr(rebate, "REBATE_TRESHOLD_AMOUNT", "0");

  auto stores = company.append_child("STORES_AND_REGIONS");
  Attr(stores, "STORE_NUMBER", "1");
  Attr(stores, "STATION_NUMBER", "1");
  Attr(stores, "SBS_NO", "1");
  // Store i gets code S plus i padded to two digits (S01, but S100 for store 100) and the city at
  // (i - 1) % 5, so store 6 reuses the first city.
  for (int i = 1; i <= options.stores; ++i) {
    auto store = stores.append_child("STORE");
    Attr(store, "NUMBER", std::to_string(i));
    Attr(store, "CODE", "S" + Pad(i, 2));
    Attr(store, "NAME", std::string(kCities[(i - 1) % 5]) + " Store");
    Attr(store, "ADDR1", std::to_string(100 + i) + " Main Street");
    Attr(store, "ADDR2", kCities[(i - 1) % 5]);
  }

  auto docs = company.append_child("GENERAL_DOCS_REPS");
  Attr(docs, "LOOK_UP_MODE", "UPC");
  Attr(docs, "USE_DECIMALS_IN_REPS", "1");
  Attr(docs, "DECIMALS_IN_REPS", "2");
  Attr(docs, "UPPERCASE_REPS", "0");

  auto employees = company.append_child("EMPLOYEES");
  struct Clerk {
    const char *code, *name;
  };
  for (const Clerk& c :
       {Clerk{"1", "SYSADMIN"}, Clerk{"2", "ANNA"}, Clerk{"3", "BEN"}, Clerk{"4", "CLARA"}}) {
    auto clerk = employees.append_child("EMPLOYEE");
    Attr(clerk, "CODE", c.code);
    Attr(clerk, "NAME", c.name);
  }
  doc.child("PREFERENCES").append_child("WORKSTATION");

  // format_no_declaration stops pugixml from adding its default declaration, leaving only the one
  // appended above that names windows-1252.
  if (!doc.save_file(file.c_str(), "  ", pugi::format_indent | pugi::format_no_declaration))
    throw ERdaSeedException("Cannot write " + file.string());
}

// ---------------------------------------------------------------- RPro/setup1.dat

void PutShortString(std::string& record, const setup1::StringTable& table, size_t entry,
                    const std::string& text) {
  // Slots hold one length byte followed by table.length characters; with a table at offset 100 and
  // length 8, entry 2 starts at 100 + 2 * 9 = 118. Longer text is cut to length, and the length
  // byte holds the kept count.
  size_t at = table.offset + entry * (table.length + 1);
  size_t n = std::min(text.size(), table.length);
  record[at] = static_cast<char>(n);
  record.replace(at + 1, n, text.substr(0, n));
}

void WriteSetup1(const fs::path& file, const SeedOptions& options) {
  // The record starts as zero bytes, so every slot left unwritten reads as an empty string.
  std::string record(setup1::kRecordSize, '\0');
  PutShortString(record, setup1::kVersion, 0, "8.50 ");
  const char* const cards[] = {"VISA", "MC", "AMEX", "DISC", "DINERS", "JCB"};
  for (size_t i = 0; i < 6; ++i) PutShortString(record, setup1::kCreditCardNames, i, cards[i]);
  const char* const fees[] = {"SHIP", "WRAP", "DELIV"};
  for (size_t i = 0; i < 3; ++i) PutShortString(record, setup1::kFeeNames, i, fees[i]);
  const char* const reasons[] = {"DAMAGE", "EMPL", "PROMO", "MGR"};
  for (size_t i = 0; i < 4; ++i) PutShortString(record, setup1::kDiscReasonNames, i, reasons[i]);
  const char* const levels[] = {"RETAIL", "WHSALE", "VIP", "STAFF", "OUTLET"};
  // At most 241 levels fit; the first five get names and later ones are LVL6, LVL7 and so on,
  // since the name uses i + 1.
  for (int i = 0; i < options.priceLevels && i < 241; ++i)
    PutShortString(record, setup1::kPriceLevels, i, i < 5 ? levels[i] : "LVL" + std::to_string(i + 1));
  // WriteFile creates no folders, so RPro under the retail folder is made first.
  fs::create_directories(file.parent_path());
  WriteFile(file, record);
}

// ---------------------------------------------------------------- records

struct Customer {
  int64_t sid;
  std::string first, last, company, phone;
  int32_t id;
};

// Customer i is rebuilt from i alone. Customer 1: SID 10000001, id 1001, Ben, last name at (0 + 7)
// % 20 = Harris, no company because 1 % 3 != 0, phone 555-0001.
Customer MakeCustomer(int i) {
  Customer c;
  c.sid = kCustomerSidBase + i;
  c.id = 1000 + i;
  c.first = kFirstNames[i % 20];
  c.last = kLastNames[(i / 20 + i * 7) % 20];
  c.company = i % 3 == 0 ? std::string(kLastNames[i % 20]) + " Trading" : "";
  c.phone = "555-" + Pad(i % 10000, 4);
  return c;
}

// Inserts customers 1 through options.customers into table 2, filling the shared document between
// Insert and Post.
void SeedCustomers(IRdaDB& db, const fs::path& pictures, const SeedOptions& options) {
  auto table = db.OpenTable(2);
  auto doc = table->Document();
  for (int i = 1; i <= options.customers; ++i) {
    Customer c = MakeCustomer(i);
    table->Insert();
    Put(*doc, 245, Variant(c.sid));
    Put(*doc, 236, Variant(c.id));
    Put(*doc, 563, Variant(1));
    Put(*doc, 270, Variant(true));
    Put(*doc, 212, Text(c.first));
    Put(*doc, 213, Text(c.last));
    Put(*doc, 235, Text(c.first + " " + c.last));
    Put(*doc, 237, Text(common::LowerCase(c.first + "." + c.last) + "@example.com"));
    Put(*doc, 214, Text(std::to_string(10 + i % 990) + " " + kLastNames[i % 20] + " Road"));
    Put(*doc, 216, Text(kCities[i % 5]));
    // i % 90000 keeps the zip code within 10000..99999, always five digits.
    Put(*doc, 217, Text(Pad(10000 + i % 90000, 5)));
    Put(*doc, 218, Text(c.phone));
    Put(*doc, 240, Variant(i % 4 != 0));
    Put(*doc, 243, Variant(0.0));
    Put(*doc, 242, Variant(static_cast<double>(500 * (1 + i % 4))));
    // An empty company is left unwritten rather than written as blank text.
    if (!c.company.empty()) Put(*doc, 210, Text(c.company));
    Put(*doc, 54, Text(i % 5 == 0 ? "CITY" : "DEFAULT"));
    // Cycles through the levels: with 3 levels customer 1 gets 2 and customer 3 gets 1;
    // priceLevels is at least 1 by SeedDemoData's check, so the modulo is defined.
    Put(*doc, 107, Variant(1 + i % options.priceLevels));
    Put(*doc, 221, Text(i % 2 ? "Newsletter" : "Walk-in"));
    Put(*doc, 248, Text(i % 7 == 0 ? "VIP" : "REG"));
    // Customers 1, 5, 9 and so on get a picture file; only its file name is stored in the record.
    if (i % 4 == 1) {
      fs::path picture = pictures / ("customer_" + std::to_string(c.sid) + ".jpg");
      WriteFile(picture, DemoPicture(i));
      Put(*doc, 247, Text(picture.filename().string()));
    }
    table->Post();
  }
}

struct Item {
  int64_t sid;
  int32_t itemNo;
  std::string upc, alu, desc1, desc2, dcs;
  double price, cost;
  int32_t taxCode;
};

// Product, color, DCS and price repeat every 12 items. Item 1: UPC 0400000000001, ALU-0001,
// T-Shirt in Black, DCS APP000001, price 9.99, cost 4.5, tax code 1.
Item MakeItem(int i) {
  Item it;
  it.sid = kItemSidBase + i;
  it.itemNo = i;
  it.upc = Pad(400000000000LL + i, 13);
  it.alu = "ALU-" + Pad(i, 4);
  it.desc1 = kProducts[(i - 1) % 12];
  it.desc2 = kColors[(i - 1) % 6];
  it.dcs = "APP" + Pad((i - 1) % 12, 3) + "001";
  // Rounded to the cent: the sum alone is a double a hair above the price (24.990000000000002).
  it.price = Round2(9.99 + 5.0 * ((i - 1) % 12));
  it.cost = Round2(it.price * 0.45);
  // Every sixth item uses tax code 3.
  it.taxCode = i % 6 == 0 ? 3 : 1;
  return it;
}

double LevelPrice(const Item& item, int level) {
  // Each level takes another 10 percent off: level 1 is the full price, level 3 is 80 percent, so
  // 9.99 becomes 7.992 and then 7.99.
  return Round2(item.price * (1.0 - 0.1 * (level - 1)));
}

void SeedInventory(IRdaDB& db, const fs::path& pictures, const SeedOptions& options) {
  auto table = db.OpenTable(4);
  auto doc = table->Document();
  for (int i = 1; i <= options.inventoryItems; ++i) {
    Item it = MakeItem(i);
    table->Insert();
    Put(*doc, 208, Variant(it.sid));
    Put(*doc, 207, Variant(it.sid));
    Put(*doc, 1, Variant(it.itemNo));
    Put(*doc, 9, Text(it.upc));
    Put(*doc, 166, Text(it.alu));
    Put(*doc, 2, Text(it.dcs));
    Put(*doc, 3, Text("Apparel"));
    Put(*doc, 4, Text("VEND" + Pad(1 + i % 3, 2)));
    Put(*doc, 5, Text(it.desc1));
    Put(*doc, 8, Text(it.desc2));
    Put(*doc, 7, Text(i % 2 ? "M" : "L"));
    Put(*doc, 12, Variant(it.cost));
    Put(*doc, 49, Variant(it.taxCode));
    Put(*doc, 118, Variant(it.taxCode == 3 ? 2.5 : kTaxPercent));
    Put(*doc, 96, Variant(0));
    Put(*doc, 1099, Variant(0));
    Put(*doc, 88, Variant(0));
    Put(*doc, 181, Variant(1));
    Put(*doc, 182, Variant(0.0));
    Put(*doc, 136, Variant(12.0));
    // Price fields take sub-values indexed by level from 1; the third stores the level price with
    // the item's tax added, rounded to the cent.
    for (int level = 1; level <= options.priceLevels; ++level) {
      double price = LevelPrice(it, level);
      doc->SetSubValue(11, level, Variant(price));
      doc->SetSubValue(185, level, Variant(price));
      doc->SetSubValue(116, level,
                       Variant(Round2(price * (1.0 + (it.taxCode == 3 ? 2.5 : kTaxPercent) / 100.0))));
    }
    // Per-store values are indexed by store number from 1; the first quantity varies by item and
    // store, e.g. item 1 in store 1 gets (7 + 3) % 40 = 10.
    for (int store = 1; store <= options.stores; ++store) {
      doc->SetSubValue(10, store, Variant(static_cast<double>((i * 7 + store * 3) % 40)));
      doc->SetSubValue(55, store, Variant(2.0));
      doc->SetSubValue(56, store, Variant(30.0));
      doc->SetSubValue(100, store, Variant(static_cast<double>((i + store) % 9)));
      doc->SetSubValue(101, store, Variant(0.0));
      doc->SetSubValue(102, store, Variant(static_cast<double>(10 + (i + store) % 20)));
    }
    // Items 1, 4, 7 and so on get a picture, passing i + 1 to DemoPicture where customers pass i.
    if (i % 3 == 1) {
      fs::path picture = pictures / ("item_" + std::to_string(it.sid) + ".jpg");
      WriteFile(picture, DemoPicture(i + 1));
      Put(*doc, 199, Text(picture.filename().string()));
    }
    table->Post();
  }
}

struct Line {
  Item item;
  double qty;
};

// Writes the same customer into two sets of header fields, adding the company to both only when
// the customer has one.
void PutCustomerHeader(IRdaDocument& doc, const Customer& c) {
  Put(doc, 533, Variant(c.sid));
  Put(doc, 553, Variant(c.sid));
  Put(doc, 520, Variant(c.id));
  Put(doc, 540, Variant(c.id));
  Put(doc, 523, Text(c.first));
  Put(doc, 522, Text(c.last));
  Put(doc, 536, Text(c.first + " " + c.last));
  Put(doc, 529, Text(c.phone));
  Put(doc, 543, Text(c.first));
  Put(doc, 542, Text(c.last));
  Put(doc, 556, Text(c.first + " " + c.last));
  Put(doc, 549, Text(c.phone));
  if (!c.company.empty()) {
    Put(doc, 521, Text(c.company));
    Put(doc, 541, Text(c.company));
  }
}

// Invoice n (from 1): its SID and number follow from n, its customer and lines too.
void SeedInvoice(IRdaTable& table, int n, TDateTime date, const SeedOptions& options, int32_t cardYear) {
  auto doc = table.Document();
  auto items = doc->NestedTable(101);
  auto tenders = doc->Tender();
  // Clamping the counts to 1 keeps the modulo below from dividing by zero when nothing was seeded.
  const int itemCount = std::max(1, options.inventoryItems);
  const int customerCount = std::max(1, options.customers);
  // The customer is 1 + 5n modulo the customer count, so with 50 customers invoice 3 goes to
  // customer 16.
  Customer customer = MakeCustomer(1 + (n * 5) % customerCount);
  std::vector<Line> lines;
  // Invoice n has 1 + n % 3 lines; line j takes item 1 + (3n + 5j) modulo the item count and
  // quantity 1 + (n + j) % 3. Invoice 2 with 100 items: item 7 times 3, item 12 times 1, item 17
  // times 2.
  for (int j = 0; j < 1 + n % 3; ++j)
    lines.push_back({MakeItem(1 + (n * 3 + j * 5) % itemCount), static_cast<double>(1 + (n + j) % 3)});

  table.Insert();
  Put(*doc, 595, Variant(kInvoiceSidBase + n));
  Put(*doc, 560, Variant(n));
  Put(*doc, 53, Variant(1));
  Put(*doc, 48, Variant(1));
  Put(*doc, 501, Variant(1));
  Put(*doc, 379, Variant(0));
  Put(*doc, 378, Variant(2));
  Put(*doc, 517, Variant(1 + n % 3));
  Put(*doc, 518, Variant::DateTime(date));
  Put(*doc, 568, Variant::DateTime(date));
  Put(*doc, 502, Variant::DateTime(date));
  Put(*doc, 54, Text("DEFAULT"));
  Put(*doc, 118, Variant(kTaxPercent));
  Put(*doc, 371, Text("Demo sale"));
  Put(*doc, 65, Text("Tarvex"));
  Put(*doc, 538, Variant(true));
  PutCustomerHeader(*doc, customer);

  double subtotal = 0, tax = 0;
  // The item table is sized before its records are visited; GoToRecord counts from 0 while the
  // line number written is j + 1.
  items->SetRecordCount(static_cast<int32_t>(lines.size()));
  for (size_t j = 0; j < lines.size(); ++j) {
    const Line& line = lines[j];
    // Each line's extension and tax are rounded before being summed, so the header tax is the sum
    // of rounded line taxes: 9.99 times 3 is 29.97, taxed 2.472525, stored as 2.47.
    double ext = Round2(line.item.price * line.qty);
    double lineTax = Round2(ext * kTaxPercent / 100.0);
    subtotal += ext;
    tax += lineTax;
    items->GoToRecord(static_cast<int32_t>(j));
    Put(*items, 1130, Variant(static_cast<int32_t>(j + 1)));
    Put(*items, 1, Variant(line.item.itemNo));
    Put(*items, 166, Text(line.item.alu));
    Put(*items, 9, Text(line.item.upc));
    Put(*items, 208, Variant(line.item.sid));
    Put(*items, 5, Text(line.item.desc1));
    Put(*items, 8, Text(line.item.desc2));
    Put(*items, 2, Text(line.item.dcs));
    Put(*items, 49, Variant(line.item.taxCode));
    Put(*items, 10, Variant(line.qty));
    Put(*items, 41, Variant(line.item.price));
    Put(*items, 32, Variant(line.item.price));
    Put(*items, 33, Variant(ext));
    Put(*items, 61, Variant(ext));
    Put(*items, 107, Variant(1));
    Put(*items, 118, Variant(kTaxPercent));
    Put(*items, 119, Variant(Round2(line.item.price * kTaxPercent / 100.0)));
    Put(*items, 121, Variant(lineTax));
    Put(*items, 34, Variant(0.0));
    Put(*items, 500, Variant(0.0));
    Put(*items, 44, Variant(line.item.cost));
    Put(*items, 65, Text("1"));
  }
  // The sums are rounded again to clear the drift from adding rounded doubles.
  subtotal = Round2(subtotal);
  tax = Round2(tax);
  double total = Round2(subtotal + tax);
  Put(*doc, 512, Variant(static_cast<int32_t>(lines.size())));
  Put(*doc, 562, Variant(subtotal));
  Put(*doc, 564, Variant(subtotal));
  Put(*doc, 7003, Variant(tax));
  Put(*doc, 565, Variant(total));
  Put(*doc, 376, Variant(total));

  // Even invoices pay by tender type 2 with card details, VISA when n % 4 == 0 and MC otherwise;
  // odd invoices pay by tender type 0 as cash.
  if (n % 2 == 0) {
    auto card = tenders->AddTender(2);
    card->SetProperty("Amount", Variant(total));
    card->SetProperty("CardType", Text(n % 4 == 0 ? "VISA" : "MC"));
    // Only the last four digits vary, 1000 + n % 9000, always four digits.
    card->SetProperty("CardNumber", Text("XXXXXXXXXXXX" + Pad(1000 + n % 9000, 4)));
    card->SetProperty("ExpMonth", Variant(1 + n % 12));
    card->SetProperty("ExpYear", Variant(cardYear));
    card->SetProperty("AuthorizationNum", Text("A" + Pad(n * 1117 % 1000000, 6)));
  } else {
    auto cash = tenders->AddTender(0);
    // The cash amount is the exact total; the rounded-up whole amount appears only in the Info
    // text, e.g. a total of 32.44 mentions 33.
    double paid = std::ceil(total);
    cash->SetProperty("Amount", Variant(total));
    cash->SetProperty("Desc", Text("Cash"));
    cash->SetProperty("Info", Text("Tendered " + common::FloatToText(paid)));
  }
  table.Post();
}

// Writes up to six dated demo invoices first, then spreads the rest over the history window, with
// invoice numbers continuing after the demo ones.
void SeedInvoices(IRdaDB& db, const SeedOptions& options, TDateTime today) {
  auto table = db.OpenTable(5);
  auto parts = common::DecodeDateTime(today);
  // When today is in January, last month wraps to December of the year before.
  int lastYear = parts.month == 1 ? parts.year - 1 : parts.year;
  int lastMonth = parts.month == 1 ? 12 : parts.month - 1;
  int lastDays = common::DaysInMonth(lastYear, lastMonth);
  // The demo's own sales, of last month and this month.
  std::vector<TDateTime> dates = {
      common::EncodeDate(lastYear, lastMonth, 5) + common::EncodeTime(9, 30, 0, 0),
      common::EncodeDate(lastYear, lastMonth, 15) + common::EncodeTime(13, 5, 0, 0),
      common::EncodeDate(lastYear, lastMonth, std::min(25, lastDays)) + common::EncodeTime(17, 45, 0, 0),
      common::EncodeDate(parts.year, parts.month, 1) + common::EncodeTime(10, 0, 0, 0),
      common::EncodeDate(parts.year, parts.month, (1 + parts.day) / 2) + common::EncodeTime(12, 30, 0, 0),
      common::EncodeDate(parts.year, parts.month, parts.day) + common::EncodeTime(15, 45, 0, 0),
  };
  // With fewer than six invoices requested, only the earliest dates are used.
  const int demo = std::min<int>(options.invoices, static_cast<int>(dates.size()));
  // Card expiry years are two years after today's year.
  for (int n = 1; n <= demo; ++n) SeedInvoice(*table, n, dates[n - 1], options, parts.year + 2);
  // A site's history: the others spread evenly over the two years up to today, every month
  // holding its share of them.
  const int history = options.invoices - demo;
  const double span = kHistoryDays;
  for (int k = 0; k < history; ++k) {
    // History invoice k lands on floor(today) - 729 + floor(730k / history): k = 0 is 729 days
    // back and no day passes today; with 730 history invoices each day gets one.
    const double day = std::floor(today) - span + 1 + std::floor(span * k / history);
    // Hours cycle 9 through 17 and minutes step by 7 modulo 60.
    const TDateTime date = day + common::EncodeTime(9 + k % 9, (k * 7) % 60, 0, 0);
    SeedInvoice(*table, demo + 1 + k, date, options, parts.year + 2);
  }
}

// Writes one sales order in table 7, ordered ten days before today at 11:00, with dates 7 and 30
// days ahead, two item lines, one deposit record and one history record.
void SeedSalesOrder(IRdaDB& db, const SeedOptions& options, TDateTime today) {
  auto table = db.OpenTable(7);
  auto doc = table->Document();
  // Uses customer 3, or the last customer when fewer exist.
  Customer customer = MakeCustomer(std::min(3, std::max(1, options.customers)));
  int itemCount = std::max(1, options.inventoryItems);
  TDateTime ordered = std::floor(today) - 10 + common::EncodeTime(11, 0, 0, 0);
  // Items 3 and 8 with quantities 2 and 1 when at least 8 items exist; fewer items fold the index,
  // so with 5 items both lines take item 3.
  std::vector<Line> lines = {{MakeItem(1 + 2 % itemCount), 2}, {MakeItem(1 + 7 % itemCount), 1}};

  table->Insert();
  Put(*doc, 600, Variant(1));
  Put(*doc, 599, Variant(kSalesOrderSid));
  Put(*doc, 563, Variant(1));
  Put(*doc, 603, Variant(1));
  Put(*doc, 606, Variant::DateTime(ordered));
  Put(*doc, 607, Variant::DateTime(std::floor(today) + 7));
  Put(*doc, 608, Variant::DateTime(std::floor(today) + 30));
  Put(*doc, 617, Variant(false));
  Put(*doc, 65, Text("2"));
  Put(*doc, 54, Text("DEFAULT"));
  Put(*doc, 118, Variant(kTaxPercent));
  Put(*doc, 107, Variant(1));
  Put(*doc, 610, Text("Demo sales order"));
  // Writes its customer fields directly: a subset of those PutCustomerHeader writes, with no
  // company.
  Put(*doc, 533, Variant(customer.sid));
  Put(*doc, 553, Variant(customer.sid));
  Put(*doc, 520, Variant(customer.id));
  Put(*doc, 523, Text(customer.first));
  Put(*doc, 522, Text(customer.last));
  Put(*doc, 536, Text(customer.first + " " + customer.last));
  Put(*doc, 529, Text(customer.phone));
  Put(*doc, 542, Text(customer.last));
  Put(*doc, 556, Text(customer.first + " " + customer.last));

  auto items = doc->NestedTable(102);
  items->SetRecordCount(static_cast<int32_t>(lines.size()));
  double subtotal = 0;
  for (size_t j = 0; j < lines.size(); ++j) {
    const Line& line = lines[j];
    double ext = Round2(line.item.price * line.qty);
    subtotal += ext;
    items->GoToRecord(static_cast<int32_t>(j));
    Put(*items, 208, Variant(line.item.sid));
    Put(*items, 9, Text(line.item.upc));
    Put(*items, 166, Text(line.item.alu));
    Put(*items, 10, Variant(line.qty));
    Put(*items, 633, Variant(line.qty));
    Put(*items, 632, Variant(0.0));
    Put(*items, 11, Variant(line.item.price));
    Put(*items, 32, Variant(line.item.price));
    Put(*items, 116, Variant(Round2(line.item.price * (1 + kTaxPercent / 100.0))));
    Put(*items, 118, Variant(kTaxPercent));
    Put(*items, 49, Variant(line.item.taxCode));
    Put(*items, 33, Variant(ext));
    Put(*items, 34, Variant(0.0));
    Put(*items, 107, Variant(1));
  }
  subtotal = Round2(subtotal);
  // Tax is taken once on the rounded subtotal, unlike the per-line rounding of invoices.
  double withTax = Round2(subtotal * (1 + kTaxPercent / 100.0));
  Put(*doc, 512, Variant(static_cast<int32_t>(lines.size())));
  Put(*doc, 562, Variant(subtotal));
  Put(*doc, 566, Variant(withTax));
  Put(*doc, 565, Variant(withTax));
  // The same 20.0 goes into field 561 of the deposit record below.
  Put(*doc, 623, Variant(20.0));

  auto deposits = doc->NestedTable(103);
  deposits->SetRecordCount(1);
  deposits->GoToRecord(0);
  Put(*deposits, 517, Text("2"));
  Put(*deposits, 518, Variant::DateTime(ordered));
  Put(*deposits, 519, Variant(0));
  Put(*deposits, 561, Variant(20.0));
  Put(*deposits, 835, Variant(false));
  Put(*deposits, 834, Variant(false));

  auto history = doc->NestedTable(104);
  history->SetRecordCount(1);
  history->GoToRecord(0);
  // The history record repeats the first line's item SID and quantity.
  Put(*history, 208, Variant(lines[0].item.sid));
  Put(*history, 10, Variant(lines[0].qty));
  Put(*history, 632, Variant(0.0));
  Put(*history, 567, Text("Ordered"));
  table->Post();
}

// Removes only what the seed itself writes: the database file with its -wal, -shm and -journal
// side files, the preferences file, the pictures folder and setup1.dat; missing ones are skipped,
// other failures throw filesystem_error.
void RemoveSeedFiles(const fs::path& folder, const fs::path& retail) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    fs::remove(folder / (std::string(kRdaDatabaseFileName) + suffix));
  fs::remove(folder / kPreferencesFileName);
  fs::remove_all(folder / kPicturesFolder);
  fs::remove(retail / "RPro" / "setup1.dat");
}

}  // namespace

void SeedDemoData(const fs::path& folder, const SeedOptions& options) {
  if (folder.empty()) throw ERdaSeedException("The seed needs a data folder");
  // Stores and price levels need at least 1, since levels feed a modulo and stores are numbered
  // from 1; 241 is the level count WriteSetup1 can hold.
  if (options.customers < 0 || options.inventoryItems < 0 || options.stores < 1 || options.priceLevels < 1 ||
      options.stores > 999 || options.priceLevels > 241 || options.invoices < 0 || options.invoices > kMaxInvoices)
    throw ERdaSeedException("The seed counts are out of range");
  if (options.users.empty()) throw ERdaSeedException("The seed needs at least one database user");
  // Without a retail folder, setup1.dat goes under the data folder.
  fs::path retail = options.retailFolder.empty() ? folder : options.retailFolder;
  // The error_code overloads keep these probes from throwing; is_empty gives false on error, so an
  // unreadable folder counts as filled.
  std::error_code ec;
  if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
    throw ERdaSeedException("Not a folder: " + folder.string());
  // Any non-empty folder needs overwrite, even one holding only unrelated files, and those files
  // are left in place.
  bool filled = fs::exists(folder, ec) && !fs::is_empty(folder, ec);
  if (filled && !options.overwrite)
    throw ERdaSeedException("The folder already holds data: " + folder.string() +
                            " (seed with overwrite to replace it)");
  if (fs::exists(retail / "RPro" / "setup1.dat", ec) && !options.overwrite)
    throw ERdaSeedException("The Retail folder already holds RPro/setup1.dat: " + retail.string());

  fs::create_directories(folder);
  RemoveSeedFiles(folder, retail);
  fs::path pictures = folder / kPicturesFolder;
  fs::create_directories(pictures);
  // A zero options.today means no date was given; either date is cut to midnight.
  TDateTime today = options.today != 0 ? std::floor(options.today) : std::floor(common::Now());

  WritePreferences(folder / kPreferencesFileName, options);
  WriteSetup1(retail / "RPro" / "setup1.dat", options);
  // The database and its users are created before the login below, which uses the first user.
  CreateRdaDatabase(folder);
  // A fixed salt per user keeps the seed's output the same on every run; the demo passwords
  // are the published defaults anyway.
  for (const auto& user : options.users)
    SetRdaUser(folder, user.name, user.password, "tarvex-demo-seed:" + common::LowerCase(user.name),
               options.passwordIterations);

  auto db = CreateSqliteRdaServer();
  db->Login(folder.string(), 1, options.users.front().name, options.users.front().password);
  // Customers and inventory are written before invoices and the sales order, which rebuild their
  // customers and items from the same index formulas.
  RunInRdaTransaction(*db, [&] {
    SeedCustomers(*db, pictures, options);
    SeedInventory(*db, pictures, options);
    SeedInvoices(*db, options, today);
    SeedSalesOrder(*db, options, today);
  });
  db->Logout();
}

// Any ERdaSeedException from parsing or seeding prints its message with the usage and returns 2;
// other exceptions return 1 without the usage, and success prints the counts and returns 0.
int RunSeedTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                int inputFd) {
  const char* usage =
      "usage: tarvex-seed FOLDER [--retail-folder DIR] [--customers N] [--items N] [--invoices N]"
      " [--today yyyy-mm-dd] [--user NAME] [--overwrite]\n";
  SeedOptions options;
  fs::path folder;
  std::string user;
  try {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      // Consumes the next argument by advancing i, so an option and its value take two slots; a
      // missing value throws.
      auto value = [&]() -> const std::string& {
        if (i + 1 >= args.size()) throw ERdaSeedException(a + " needs a value");
        return args[++i];
      };
      auto count = [&]() {
        int32_t n;
        const std::string& v = value();
        // Negatives and non-numbers are refused here; upper limits are checked later by
        // SeedDemoData.
        if (!common::TryParseInt32(v, n) || n < 0)
          throw ERdaSeedException(a + " needs a whole number, not " + v);
        return n;
      };
      if (a == "--overwrite") {
        options.overwrite = true;
      } else if (a == "--retail-folder") {
        options.retailFolder = value();
      } else if (a == "--customers") {
        options.customers = count();
      } else if (a == "--items") {
        options.inventoryItems = count();
      } else if (a == "--invoices") {
        options.invoices = count();
      } else if (a == "--user") {
        user = value();
      } else if (a == "--today") {
        const std::string& v = value();
        common::DateParts parts;
        // The shape is checked by length and dash positions before the three parts are parsed and
        // encoded into options.today.
        if (v.size() != 10 || v[4] != '-' || v[7] != '-' ||
            !common::TryParseInt32(v.substr(0, 4), parts.year) ||
            !common::TryParseInt32(v.substr(5, 2), parts.month) ||
            !common::TryParseInt32(v.substr(8, 2), parts.day) ||
            !common::TryEncodeDateTime(parts, options.today))
          throw ERdaSeedException("--today needs a date yyyy-mm-dd, not " + v);
      } else if (!a.empty() && a[0] == '-') {
        throw ERdaSeedException("unknown option " + a);
      } else if (folder.empty()) {
        folder = a;
      } else {
        throw ERdaSeedException("only one folder, please: " + a);
      }
    }
    if (folder.empty()) throw ERdaSeedException("no data folder given");
    // options.users is replaced only when --user is given, and then by that single user.
    if (!user.empty()) {
      if (std::string problem = RdaUserNameProblem(user); !problem.empty()) throw ERdaSeedException(problem);
      // Never an argument or the environment: both end up where others read them (ps, sudo's log).
      std::string password;
      try {
        password = common::ReadPassword(in, inputFd, err, "Password for " + user + ": ", true);
      } catch (const common::Exception& e) {
        throw ERdaSeedException(std::string(e.what()) + " (the password of --user is read from standard input)");
      }
      if (std::string problem = RdaPasswordProblem(password); !problem.empty()) throw ERdaSeedException(problem);
      options.users = {{user, password}};
    }
    SeedDemoData(folder, options);
  } catch (const ERdaSeedException& e) {
    err << "tarvex-seed: " << e.what() << "\n" << usage;
    return 2;
  } catch (const std::exception& e) {
    err << "tarvex-seed: " << e.what() << "\n";
    return 1;
  }
  // The summary shows the option values, including those left at their defaults.
  out << "Demo data written to " << folder.string() << " (" << options.customers << " customers, "
      << options.inventoryItems << " inventory items, " << options.invoices << " invoices)\n";
  return 0;
}

}  // namespace tarvex::rda2
