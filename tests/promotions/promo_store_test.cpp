/*
 * Tests opening promotions databases, creating an empty SQLite one, and reading tables through
 * PromoQuery. The read tests run once on a SQLite copy built here and once on an Access test file
 * whose path is compiled in; the Access runs are skipped when that file is absent. Failures arrive
 * as EPromoDatabaseError, and Message turns each one into its text so tests can compare messages
 * exactly. The parameterised fixture shares one set of read and error cases across both backends.
 * A final test checks every cell of the Access file against the CSV that mdb-export prints,
 * converting that tool's UTF-8 text to Windows-1252 with iconv before comparing.
 */
#include "promotions/promo_store.h"

#include "common/date_time.h"
#include "promotions/promo_store_backend.h"
#include "promotions/promo_tables.h"
#include "promotions/sqlite_promo_store.h"
#include "support/promo_test_support.h"

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tarvex::promotions {
namespace {

using common::Variant;
using common::VarType;
using testing::DT;
using testing::ExecSql;
using testing::TempFolder;
using testing::WriteFile;
using FT = PromoFieldType;

// Other exception types propagate out of here. When nothing is thrown, a marker string is returned
// so a failed EXPECT_EQ shows plainly that no error occurred.
std::string Message(const std::function<void()>& action) {
  try {
    action();
  } catch (const EPromoDatabaseError& e) {
    return e.what();
  }
  return "(no EPromoDatabaseError)";
}

// --- Opening ---

TEST(OpenPromoStore, MissingFileAndFilesOfNoKnownKind) {
  // A path that does not exist gives the "not found" message. Anything that exists but cannot be
  // opened, including a directory, gives "could not be made".
  TempFolder folder;
  std::string missing = folder.File("RProProm.mdb");
  EXPECT_EQ(Message([&] { OpenPromoStore(missing); }),
            "Promotions configuration \"" + missing + "\" not found");

  // The explicit length keeps embedded zero bytes that the C-string constructor would stop at.
  // Each fake header below is padded to 4096 bytes in total (20 + 4076, 16 + 4080), so the file
  // has a plausible start and length but is still rejected.
  std::string jetHead("\x00\x01\x00\x00Standard Jet DB\x00", 20);
  struct Case {
    const char* name;
    std::string bytes;
  } junk[] = {
      {"text.mdb", "This is not a database at all, just some text."},
      {"empty.mdb", ""},
      {"short.mdb", "SQLite"},
      {"sqlite-head.mdb", std::string("SQLite format 3\0", 16) + std::string(4080, '\x7f')},
      {"jet-head.mdb", jetHead + std::string(4076, '\0')},
  };
  for (const Case& c : junk) {
    std::string path = folder.File(c.name);
    WriteFile(path, c.bytes);
    EXPECT_EQ(Message([&] { OpenPromoStore(path); }), "Connection to \"" + path + "\" could not be made")
        << c.name;
  }
  EXPECT_EQ(Message([&] { OpenPromoStore(folder.Path()); }),
            "Connection to \"" + folder.Path() + "\" could not be made");
}

// The file is made owner-read-only before opening, then the test reads a row back. It then
// requires identical bytes and no -journal or -wal side file, so opening and querying must leave
// the database untouched.
TEST(OpenPromoStore, NeverWritesTheFile) {
  TempFolder folder;
  std::string path = folder.File("RProProm.mdb");
  CreateSQLitePromoDatabase(path);
  ExecSql(path, "INSERT INTO Pricing (ID, Price) VALUES (1, 9.5)");
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  auto bytes = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  std::string before = bytes();
  {
    auto store = OpenPromoStore(path);
    PromoQuery query = store->Query(kPricingTable);
    ASSERT_EQ(query.RecordCount(), 1u);
    EXPECT_EQ(query.AsFloat(4), 9.5);
    EXPECT_EQ(store->Path(), path);
  }
  EXPECT_EQ(bytes(), before);
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

// Each table in kPromoTables is created with no rows. A second create on the same path throws
// "already exists", and the row inserted in between is still there afterwards.
TEST(CreateSQLitePromoDatabase, MakesTheFourTablesAndNeverOverwrites) {
  TempFolder folder;
  std::string path = folder.File("RProProm.mdb");
  CreateSQLitePromoDatabase(path);
  auto store = OpenPromoStore(path);
  for (const PromoTableDef* table : kPromoTables) EXPECT_EQ(store->Query(*table).RecordCount(), 0u);
  ExecSql(path, "INSERT INTO BOGO (ID) VALUES (1)");
  EXPECT_EQ(Message([&] { CreateSQLitePromoDatabase(path); }),
            "Promotions database \"" + path + "\" already exists");
  EXPECT_EQ(OpenPromoStore(path)->Query(kBOGOTable).RecordCount(), 1u);
}

// --- One table of cases for both backends ---

constexpr PromoColumnDef kProductsColumns[] = {
    {"ProductID", FT::Integer},    {"ProductName", FT::Text},     {"UnitPrice", FT::Currency},
    {"UnitsInStock", FT::Integer}, {"Discontinued", FT::Boolean},
};
// A PromoTableDef names a table and the columns to read, by name and type. The array order gives
// the index used by Field, AsInteger and AsFloat, and columns left out are not read.
constexpr PromoTableDef kProducts{"Products", kProductsColumns};
// Table and column names match ignoring case, as Access matches them.
constexpr PromoColumnDef kProductsLowerColumns[] = {{"productid", FT::Integer}, {"PRODUCTNAME", FT::Text}};
constexpr PromoTableDef kProductsLower{"products", kProductsLowerColumns};
constexpr PromoColumnDef kOrdersColumns[] = {
    {"OrderID", FT::Integer}, {"CustomerID", FT::Text}, {"OrderDate", FT::DateTime},
    {"ShipRegion", FT::Text}, {"ShipName", FT::Text},   {"Freight", FT::Currency},
};
constexpr PromoTableDef kOrders{"Orders", kOrdersColumns};
constexpr PromoColumnDef kOrderDetailsColumns[] = {
    {"OrderID", FT::Integer}, {"ProductID", FT::Integer}, {"Discount", FT::Float}, {"Quantity", FT::Text}};
// The table name contains a space. Quantity is declared as Text even though the SQLite copy stores
// an INTEGER, so 35 is read back as the text "35".
constexpr PromoTableDef kOrderDetails{"Order Details", kOrderDetailsColumns};
constexpr PromoColumnDef kEmployeesColumns[] = {
    {"EmployeeID", FT::Integer}, {"LastName", FT::Text}, {"BirthDate", FT::DateTime},
    {"Address", FT::Text},       {"Notes", FT::Text},
};
constexpr PromoTableDef kEmployees{"Employees", kEmployeesColumns};
constexpr PromoColumnDef kMissingColumnColumns[] = {{"ProductID", FT::Integer}, {"Nope", FT::Text}};
// This and the next two definitions are built to fail: a column that does not exist, a BLOB column
// read as text, and a text column read as an integer.
constexpr PromoTableDef kMissingColumn{"Products", kMissingColumnColumns};
constexpr PromoColumnDef kPictureColumns[] = {{"CategoryID", FT::Integer}, {"Picture", FT::Text}};
constexpr PromoTableDef kPicture{"Categories", kPictureColumns};
constexpr PromoColumnDef kNameAsNumberColumns[] = {{"ProductName", FT::Integer}};
constexpr PromoTableDef kNameAsNumber{"Products", kNameAsNumberColumns};

// Long text with double quotes and runs of two spaces, used to check that text passes through
// unchanged. It contains no single quote, so it can be placed between SQL single quotes without
// escaping.
const char* const kNancyNotes =
    "Education includes a BA in psychology from Colorado State University.  She also completed "
    "\"The Art of the Cold Call.\"  Nancy is a member of Toastmasters International.";

// The same rows in SQLite, with the types each column is read as.
void WriteSQLiteCopy(const std::string& path) {
  // The rows match the Access file's rows, so the same cases hold for both backends. A date stored
  // as '1996-07-04 00:00:00' and one stored as '1996-07-05' both read as midnight of that day.
  // char(228) is stored as UTF-8 but expected back as the single byte \xE4. The REAL discount is
  // 0.15f widened to double.
  ExecSql(path, R"sql(
    CREATE TABLE Products (ProductID INTEGER, ProductName TEXT, UnitPrice CURRENCY, UnitsInStock INTEGER,
                           Discontinued BOOLEAN);
    INSERT INTO Products VALUES (1, 'Chai', 18, 39, 0), (5, 'Chef Anton''s Gumbo Mix', 21.35, 0, 1);
    CREATE TABLE Orders (OrderID INTEGER, CustomerID TEXT, OrderDate DATETIME, ShipRegion TEXT,
                         ShipName TEXT, Freight CURRENCY);
    INSERT INTO Orders VALUES
      (10248, 'WILMK', '1996-07-04 00:00:00', NULL, 'Vins et alcools Chevalier', 32.38),
      (10249, 'TRADH', '1996-07-05', NULL, 'Toms Spezialit' || char(228) || 'ten', 11.61);
    CREATE TABLE "Order Details" (OrderID INTEGER, ProductID INTEGER, Discount REAL, Quantity INTEGER);
    INSERT INTO "Order Details" VALUES (10250, 41, 0, 10), (10250, 51, 0.15000000596046448, 35);
    CREATE TABLE Employees (EmployeeID INTEGER, LastName TEXT, BirthDate DATETIME, Address TEXT, Notes TEXT);
    CREATE TABLE Categories (CategoryID INTEGER, CategoryName TEXT, Picture BLOB);
    INSERT INTO Categories VALUES (1, 'Beverages', x'0102fffe');
  )sql");
  // A plain number in a DATETIME column is read as a day count: 25180 comes back as 1968-12-08.
  // char(13, 10) puts a CR LF into the address.
  ExecSql(path,
          "INSERT INTO Employees VALUES (1, 'Davolio', 25180, '507 - 20th Ave. E.' || char(13, 10) || "
          "'Apt. 2A', '" +
              std::string(kNancyNotes) + "')");
}

// name becomes the test-name suffix. makeFile returns the path to open, or an empty string to
// skip.
struct Backend {
  const char* name;
  std::function<std::string(const TempFolder&)> makeFile;
};

std::string AccessFixture() {
  return TARVEX_ACCESS_FIXTURE;
}

// store_ is declared after folder_, so it is destroyed first and the file is closed before the
// folder member goes away.
class PromoStoreBackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    path_ = GetParam().makeFile(folder_);
    if (path_.empty()) GTEST_SKIP() << "the Access test file is not at " << AccessFixture();
    store_ = OpenPromoStore(path_);
  }

  // The occurrence-th row whose first column holds key.
  std::vector<Variant> Row(const PromoTableDef& table, int32_t key, int occurrence = 0) {
    // Each call scans the table from its first row.
    PromoQuery query = store_->Query(table);
    for (; !query.Eof(); query.Next()) {
      // The post-decrement skips earlier matches: with occurrence 1, the first row with the key is
      // skipped and the second is returned, as for Order Details 10250 giving product 51.
      if (query.AsInteger(0) != key || occurrence-- > 0) continue;
      std::vector<Variant> row;
      for (size_t i = 0; i < table.Columns.size(); ++i) row.push_back(query.Field(i));
      return row;
    }
    // When no row matches, the failure is recorded and a row of empty Variants of the right width
    // is returned, so the caller's column index stays in range.
    ADD_FAILURE() << "no row " << key << " in " << table.Name;
    return std::vector<Variant>(table.Columns.size());
  }

  TempFolder folder_;
  std::string path_;
  std::unique_ptr<PromoStore> store_;
};

// Each column type is read as its own Variant kind: Currency values as Currency-typed floats,
// Boolean as bool, DateTime as a date, and a NULL text as Null. The failure message prints every
// accessor so a type mismatch can be told apart from a value mismatch.
TEST_P(PromoStoreBackendTest, ReadsEachColumnTypeAsItsColumnIsRead) {
  struct Case {
    const PromoTableDef* table;
    int32_t key;
    int occurrence;
    size_t column;
    Variant expected;
  } cases[] = {
      {&kProducts, 1, 0, 0, Variant(int32_t{1})},
      {&kProducts, 1, 0, 1, Variant("Chai")},
      {&kProducts, 1, 0, 2, Variant::Float(VarType::Currency, 18.0)},
      {&kProducts, 1, 0, 3, Variant(int32_t{39})},
      {&kProducts, 1, 0, 4, Variant(false)},
      {&kProducts, 5, 0, 1, Variant("Chef Anton's Gumbo Mix")},
      {&kProducts, 5, 0, 2, Variant::Float(VarType::Currency, 21.35)},
      {&kProducts, 5, 0, 3, Variant(int32_t{0})},
      {&kProducts, 5, 0, 4, Variant(true)},
      {&kProductsLower, 5, 0, 1, Variant("Chef Anton's Gumbo Mix")},
      {&kOrders, 10248, 0, 1, Variant("WILMK")},
      {&kOrders, 10248, 0, 2, Variant::DateTime(DT(1996, 7, 4))},
      {&kOrders, 10248, 0, 3, Variant::Null()},
      {&kOrders, 10248, 0, 5, Variant::Float(VarType::Currency, 32.38)},
      {&kOrders, 10249, 0, 2, Variant::DateTime(DT(1996, 7, 5))},
      {&kOrders, 10249, 0, 4, Variant("Toms Spezialit\xE4ten")},
      {&kOrderDetails, 10250, 0, 1, Variant(int32_t{41})},
      {&kOrderDetails, 10250, 0, 2, Variant(0.0)},
      {&kOrderDetails, 10250, 1, 1, Variant(int32_t{51})},
      {&kOrderDetails, 10250, 1, 2, Variant(static_cast<double>(0.15f))},
      {&kOrderDetails, 10250, 1, 3, Variant("35")},
      {&kEmployees, 1, 0, 1, Variant("Davolio")},
      {&kEmployees, 1, 0, 2, Variant::DateTime(DT(1968, 12, 8))},
      {&kEmployees, 1, 0, 3, Variant("507 - 20th Ave. E.\r\nApt. 2A")},
      {&kEmployees, 1, 0, 4, Variant(kNancyNotes)},
  };
  for (const Case& c : cases) {
    std::vector<Variant> row = Row(*c.table, c.key, c.occurrence);
    const Variant& got = row[c.column];
    EXPECT_EQ(got, c.expected) << c.table->Name << " " << c.key << " " << c.table->Columns[c.column].Name
                               << ": type " << got.TypeCode() << " text \"" << got.TextValue() << "\" number "
                               << got.FloatValue() << " integer " << got.IntValue();
  }
}

TEST_P(PromoStoreBackendTest, MissingTablesAndColumnsAndUnreadableValues) {
  // Promos is a promotions table that neither copy contains. The integer error quotes "Chai", the
  // first product name it reaches.
  EXPECT_EQ(Message([&] { store_->Query(kPromosTable); }), "Table \"Promos\" not found in \"" + path_ + "\"");
  EXPECT_EQ(Message([&] { store_->Query(kMissingColumn); }),
            "Column \"Nope\" not found in table \"Products\"");
  EXPECT_EQ(Message([&] { store_->Query(kPicture); }),
            "Column \"Picture\" of table \"Categories\" holds data that cannot be read as text");
  EXPECT_EQ(Message([&] { store_->Query(kNameAsNumber); }),
            "The value \"Chai\" in column \"ProductName\" of table \"Products\" is not an integer");
  // The connection stays usable after a failed query.
  EXPECT_GE(store_->Query(kProducts).RecordCount(), 2u);
}

// The name lambda turns each Backend into the suffix SQLite or Access. The Access maker returns an
// empty path when the file is missing, which makes SetUp skip.
INSTANTIATE_TEST_SUITE_P(Backends, PromoStoreBackendTest,
                         ::testing::Values(Backend{"SQLite",
                                                   [](const TempFolder& folder) {
                                                     std::string path = folder.File("copy.mdb");
                                                     WriteSQLiteCopy(path);
                                                     return path;
                                                   }},
                                           Backend{"Access",
                                                   [](const TempFolder&) {
                                                     return std::filesystem::exists(AccessFixture())
                                                                ? AccessFixture()
                                                                : std::string();
                                                   }}),
                         [](const ::testing::TestParamInfo<Backend>& info) { return info.param.name; });

// --- The Access reader against Debian's own reader ---

constexpr PromoColumnDef kAllCategories[] = {
    {"CategoryID", FT::Integer}, {"CategoryName", FT::Text}, {"Description", FT::Text}};
// These column lists must follow mdb-export's column order for each table, because the test below
// compares CSV header i with Columns[i].
constexpr PromoColumnDef kAllCustomers[] = {
    {"CustomerID", FT::Text},   {"CompanyName", FT::Text}, {"ContactName", FT::Text},
    {"ContactTitle", FT::Text}, {"Address", FT::Text},     {"City", FT::Text},
    {"Region", FT::Text},       {"PostalCode", FT::Text},  {"Country", FT::Text},
    {"Phone", FT::Text},        {"Fax", FT::Text},
};
constexpr PromoColumnDef kAllEmployees[] = {
    {"EmployeeID", FT::Integer}, {"LastName", FT::Text},        {"FirstName", FT::Text},
    {"Title", FT::Text},         {"TitleOfCourtesy", FT::Text}, {"BirthDate", FT::DateTime},
    {"HireDate", FT::DateTime},  {"Address", FT::Text},         {"City", FT::Text},
    {"Region", FT::Text},        {"PostalCode", FT::Text},      {"Country", FT::Text},
    {"HomePhone", FT::Text},     {"Extension", FT::Text},       {"Photo", FT::Text},
    {"Notes", FT::Text},         {"ReportsTo", FT::Integer},
};
constexpr PromoColumnDef kAllOrderDetails[] = {
    {"OrderID", FT::Integer},  {"ProductID", FT::Integer}, {"UnitPrice", FT::Currency},
    {"Quantity", FT::Integer}, {"Discount", FT::Float},
};
constexpr PromoColumnDef kAllOrders[] = {
    {"OrderID", FT::Integer},     {"CustomerID", FT::Text},       {"EmployeeID", FT::Integer},
    {"OrderDate", FT::DateTime},  {"RequiredDate", FT::DateTime}, {"ShippedDate", FT::DateTime},
    {"ShipVia", FT::Integer},     {"Freight", FT::Currency},      {"ShipName", FT::Text},
    {"ShipAddress", FT::Text},    {"ShipCity", FT::Text},         {"ShipRegion", FT::Text},
    {"ShipPostalCode", FT::Text}, {"ShipCountry", FT::Text},
};
constexpr PromoColumnDef kAllProducts[] = {
    {"ProductID", FT::Integer},    {"ProductName", FT::Text},     {"SupplierID", FT::Integer},
    {"CategoryID", FT::Integer},   {"QuantityPerUnit", FT::Text}, {"UnitPrice", FT::Currency},
    {"UnitsInStock", FT::Integer}, {"UnitsOnOrder", FT::Integer}, {"ReorderLevel", FT::Integer},
    {"Discontinued", FT::Boolean},
};
constexpr PromoColumnDef kAllShippers[] = {
    {"ShipperID", FT::Integer}, {"CompanyName", FT::Text}, {"Phone", FT::Text}};
constexpr PromoColumnDef kAllSuppliers[] = {
    {"SupplierID", FT::Integer}, {"CompanyName", FT::Text}, {"ContactName", FT::Text},
    {"ContactTitle", FT::Text},  {"Address", FT::Text},     {"City", FT::Text},
    {"Region", FT::Text},        {"PostalCode", FT::Text},  {"Country", FT::Text},
    {"Phone", FT::Text},         {"Fax", FT::Text},         {"HomePage", FT::Text},
};
// Indexes 3 and 4, Order Details and Orders, are the ones whose fixed row counts are checked at
// the end of the test below.
constexpr PromoTableDef kNorthwindTables[] = {
    {"Categories", kAllCategories},      {"Customers", kAllCustomers}, {"Employees", kAllEmployees},
    {"Order Details", kAllOrderDetails}, {"Orders", kAllOrders},       {"Products", kAllProducts},
    {"Shippers", kAllShippers},          {"Suppliers", kAllSuppliers},
};

// quoted separates an empty quoted field from an empty unquoted one, which matters only when
// dropping the trailing row.
struct CsvField {
  std::string text;
  bool quoted = false;
};

// mdb-export's CSV: quoted texts with doubled quotes, line breaks inside quotes.
std::vector<std::vector<CsvField>> ParseCsv(const std::string& csv) {
  // The parse always starts with one row holding one empty field, and rows.back().back() is the
  // field being filled.
  std::vector<std::vector<CsvField>> rows(1);
  rows.back().emplace_back();
  for (size_t i = 0; i < csv.size(); ++i) {
    char c = csv[i];
    CsvField& field = rows.back().back();
    if (c == '"') {
      field.quoted = true;
      // Inside quotes, a doubled quote adds one quote character and a single quote ends the field.
      // Characters after the closing quote are appended to the same field.
      for (++i; i < csv.size(); ++i) {
        if (csv[i] == '"' && i + 1 < csv.size() && csv[i + 1] == '"')
          field.text += csv[++i];
        else if (csv[i] == '"')
          break;
        else
          field.text += csv[i];
      }
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\n') {
      rows.emplace_back();
      rows.back().emplace_back();
    } else {
      field.text += c;
    }
  }
  // Output ending in a newline leaves one empty unquoted field, which is dropped. For example
  // "a,b\n" yields only [a,b]. Empty input yields no rows, which the caller's ASSERT_FALSE
  // catches.
  if (rows.back().size() == 1 && rows.back()[0].text.empty() && !rows.back()[0].quoted) rows.pop_back();
  return rows;
}

std::string RunMdbExport(const std::string& file, std::string_view table) {
  Poco::Pipe out;
  // -T prints dates in the same layout that SameCell formats with "yyyy-mm-dd hh:nn:ss".
  Poco::Process::Args args = {"-T", "%Y-%m-%d %H:%M:%S", file, std::string(table)};
  Poco::ProcessHandle handle = Poco::Process::launch("mdb-export", args, nullptr, &out, nullptr);
  Poco::PipeInputStream stream(out);
  // The whole output is read before waiting, so the child never blocks on a full pipe. A non-zero
  // exit is recorded but the output is still returned.
  std::string csv((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  EXPECT_EQ(handle.wait(), 0) << "mdb-export " << table;
  return csv;
}

// An independent UTF-8 to Windows-1252 conversion to compare against.
std::string IconvToCp1252(const std::string& utf8) {
  iconv_t cd = iconv_open("CP1252", "UTF-8");
  // Windows-1252 uses one byte per character and each UTF-8 character takes at least one byte, so
  // twice the input length is ample room.
  std::string out(utf8.size() * 2 + 1, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size(), outLeft = out.size();
  char* dst = out.data();
  size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
  iconv_close(cd);
  // On a failed conversion the failure is recorded and whatever was converted so far is returned.
  EXPECT_NE(rc, static_cast<size_t>(-1)) << utf8;
  // Trims the buffer to the bytes actually written.
  out.resize(out.size() - outLeft);
  return out;
}

// A Null value matches only an empty CSV field. Currency is compared after scaling by 10000 and
// rounding, so 32.38 becomes 323800 on both sides and only four decimal places count. Floats are
// compared at float precision, booleans as 1 or 0, dates by their formatted text, and text after
// converting mdb-export's UTF-8 to Windows-1252.
bool SameCell(const CsvField& field, const Variant& value, FT type) {
  if (value.IsNull()) return field.text.empty();
  switch (type) {
    case FT::Integer:
      return field.text == std::to_string(value.IntValue());
    case FT::Currency:
      return std::llround(std::stod(field.text) * 10000) == std::llround(value.FloatValue() * 10000);
    case FT::Float:
      return std::strtof(field.text.c_str(), nullptr) == static_cast<float>(value.FloatValue());
    case FT::Boolean:
      return field.text == (value.BoolValue() ? "1" : "0");
    case FT::DateTime:
      return field.text == common::FormatDateTime("yyyy-mm-dd hh:nn:ss", value.FloatValue());
    case FT::Text:
      return IconvToCp1252(field.text) == value.TextValue();
  }
  // Reached only for a type value outside the enumerators listed above.
  return false;
}

// For each table, checks the header names, then the row count, then every cell in order. Each
// table stops reporting after 5 mismatches, because the counter restarts for each table. CSV row r
// pairs with the query's r-th record, with row 0 being the header.
TEST(AccessPromoStore, EveryCellOfTheTestFileAsMdbExportReadsIt) {
  if (!std::filesystem::exists(AccessFixture()))
    GTEST_SKIP() << "the Access test file is not at " << AccessFixture();
  auto store = OpenPromoStore(AccessFixture());
  for (const PromoTableDef& table : kNorthwindTables) {
    SCOPED_TRACE(std::string(table.Name));
    std::vector<std::vector<CsvField>> csv = ParseCsv(RunMdbExport(AccessFixture(), table.Name));
    ASSERT_FALSE(csv.empty());
    for (size_t i = 0; i < table.Columns.size(); ++i) {
      ASSERT_LT(i, csv[0].size());
      EXPECT_EQ(csv[0][i].text, table.Columns[i].Name);
    }
    PromoQuery query = store->Query(table);
    ASSERT_EQ(query.RecordCount(), csv.size() - 1);
    int mismatches = 0;
    for (size_t r = 1; !query.Eof(); query.Next(), ++r) {
      for (size_t i = 0; i < table.Columns.size() && mismatches < 5; ++i) {
        if (SameCell(csv[r][i], query.Field(i), table.Columns[i].Type)) continue;
        ++mismatches;
        ADD_FAILURE() << "row " << r << " " << table.Columns[i].Name << ": mdb-export \"" << csv[r][i].text
                      << "\", read \"" << query.Field(i).TextValue() << "\" " << query.Field(i).FloatValue();
      }
    }
  }
  // Fixed counts catch rows that both readers would miss together.
  EXPECT_EQ(store->Query(kNorthwindTables[3]).RecordCount(), 2155u);
  EXPECT_EQ(store->Query(kNorthwindTables[4]).RecordCount(), 830u);
}

}  // namespace
}  // namespace tarvex::promotions
