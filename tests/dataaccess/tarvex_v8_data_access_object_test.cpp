/*
 * Checks TTarvexV8DataAccessObject and its helpers against a seeded SQLite-backed store: filter
 * operations and value comparison, cursor moves and Locate under filters, editing and state, and
 * conversion and refusal of values. It also covers errors from injected server faults, attribute
 * metadata, and image columns kept as files in a Pictures folder. V8DAOTest reuses the fixture's
 * customer object and adds helpers that set filters and collect a column over every passing
 * record. V8DAOFaultTest builds its own store with a fault injector handed to each server.
 * V8UniqueKeyTest replays move sequences on a keyed object and on a subclass with empty keys, and
 * requires identical traces.
 */
#include "dataaccess/tarvex_v8_data_access_object.h"

#include "common/date_time.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/customer_dao.h"
#include "dataaccess/documents/invoice_dao.h"
#include "dataaccess/inventory_dao.h"
#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "rda_fixture.h"

#include <gtest/gtest.h>

#include <Poco/Base64Decoder.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tarvex::dataaccess {
namespace {

namespace fs = std::filesystem;
using common::Variant;
using common::VarType;
using testing::RdaFixture;

// Seeded customer i (1..24): Cust Sid 10000000 + i, Cust Id 1000 + i, Mark1 "VIP" when i % 7 == 0,
// a company when i % 3 == 0, Charge Limit 500 * (1 + i % 4), a picture when i % 4 == 1.
constexpr int64_t kFirstCustomerSid = 10000001;

class V8DAOTest : public RdaFixture {
 protected:
  // V8 table id 2 is the customer table, as the cast here and in V8DAOFaultTest relies on.
  TCustomerDAO& Customers() { return DAO<TCustomerDAO>(2); }

  // Filters accumulate on the object and a record must pass each of them, as the two-filter cases
  // below expect; tests that need a different set call ClearFilters first.
  void Filter(TTarvexV8DataAccessObject& ADAO, const std::string& AColumn, int32_t AOperation,
              Variant AValue) {
    ADAO.AddFilter(std::make_unique<TFilter>(AColumn, AOperation, std::move(AValue)));
  }

  // The values of the column over every record the object's filters let through, in order.
  std::vector<std::string> Collect(TTarvexV8DataAccessObject& ADAO, const std::string& AColumn) {
    // Open runs on every call, so filters added since the last call take effect; a failed First
    // gives an empty list, and each value goes through VariantToText, so numbers come back as text
    // such as "1005".
    std::vector<std::string> values;
    EXPECT_TRUE(ADAO.Open()) << ADAO.LastErrorMessage();
    if (ADAO.First()) do {
        Variant value;
        EXPECT_TRUE(ADAO.GetColumnValue(AColumn, value));
        values.push_back(common::VariantToText(value));
      } while (ADAO.Next());
    return values;
  }

  std::string Text(TTarvexV8DataAccessObject& ADAO, const std::string& AColumn) {
    Variant value;
    EXPECT_TRUE(ADAO.GetColumnValue(AColumn, value)) << AColumn << ": " << ADAO.LastErrorMessage();
    // A null is shown as "<null>" so it cannot be mistaken for an empty text.
    return value.IsNull() ? "<null>" : common::VariantToText(value);
  }

  // The folder the image tests expect picture files in, under the store's own folder.
  fs::path Pictures() const { return fs::path(FStore.Folder()) / "Pictures"; }
};

std::string FileBytes(const fs::path& APath) {
  // A file that cannot be opened yields an empty string, which is why the image test asserts the
  // expected bytes are not empty before comparing.
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string DecodeBase64(const std::string& AText) {
  // Reads the decoder to its end, so the result holds the whole decoded byte string, zero bytes
  // included.
  std::istringstream in(AText);
  Poco::Base64Decoder decoder(in);
  return std::string(std::istreambuf_iterator<char>(decoder), std::istreambuf_iterator<char>());
}

// ---- Filters ----

TEST_F(V8DAOTest, EveryFilterOperationOverTheSeededCustomers) {
  struct Case {
    const char* column;
    int32_t operation;
    Variant value;
    size_t count;
  };
  // Counts follow the seed rule: Charge Limit is 500 * (1 + i % 4), which reaches 2000 only when i
  // % 4 == 3, i.e. i = 3, 7, 11, 15, 19, 23, giving 6; Company is set for i % 3 == 0, eight
  // customers, leaving 16 null; Cust Id above 1020 covers 1021 to 1024, giving 4.
  const Case cases[] = {
      {"Cust Id", foEqual, Variant("1005"), 1},
      {"Mark1", foEqual, Variant("vip"), 0},  // texts compare with their case
      {"Mark1", foNotEqual, Variant("REG"), 3},
      {"Cust Id", foLess, Variant(1004), 3},
      {"Cust Id", foGreater, Variant("1020"), 4},
      {"Cust Id", foLessOrEqual, Variant(1004), 4},
      {"Charge Limit", foGreaterOrEqual, Variant("2000"), 6},
      {"Company", foIsNull, Variant::Null(), 16},
      {"Company", foIsNotNull, Variant::Null(), 8},
      {"First Name", foStartsWith, Variant("an"), 1},  // Anna, whatever the case
      {"Accept Checks", foEqual, Variant("false"), 6},
      {"Phone1", foGreater, Variant(5), 0},       // a text that is no number never compares
      {"Cust Id", 99, Variant("x"), 24},          // an operation this layer does not know lets all through
      {"Subsidiary", foEqual, Variant("1"), 24},  // a column the object lacks holds no record back
  };
  // One object serves every case: clearing first leaves only this case's filter, and Collect
  // reopens with it.
  for (const Case& c : cases) {
    auto& customers = Customers();
    customers.ClearFilters();
    Filter(customers, c.column, c.operation, c.value);
    EXPECT_EQ(Collect(customers, "Cust Id").size(), c.count) << c.column << " op " << c.operation;
  }
}

TEST(V8FilterValues, CompareAcrossKinds) {
  const double march15 = 45366;
  struct Case {
    Variant left;
    Variant right;
    int sign;
  };
  // Most cases pair a typed value with a text, the way a written filter meets a stored value.
  const Case cases[] = {
      {Variant(int64_t{10000001}), Variant("10000001"), 0},
      {Variant(12.5), Variant("12.25"), 1},
      {Variant::Text("Baker", VarType::OleStr), Variant("Carter"), -1},
      {Variant::DateTime(march15), Variant("2024-03-16"), -1},
      {Variant::DateTime(march15), Variant("03/15/2024"), 0},
      {Variant(true), Variant("TRUE"), 0},
      {Variant(false), Variant("1"), -1},
      // Record ids beyond 2^53, which no double holds exactly, compare as whole numbers.
      {Variant(int64_t{9007199254740993}), Variant("9007199254740993"), 0},
      {Variant(int64_t{9007199254740993}), Variant(" 9007199254740992 "), 1},
      {Variant("9007199254740992"), Variant(int64_t{9007199254740993}), -1},
  };
  for (const Case& c : cases) {
    const int result = CompareFilterValues(c.left, c.right);
    // Only the sign is checked: (result > 0) - (result < 0) maps any return to -1, 0 or 1, so 12.5
    // against "12.25" passes whatever positive number comes back.
    EXPECT_EQ((result > 0) - (result < 0), c.sign)
        << common::VariantToText(c.left) << " vs " << common::VariantToText(c.right);
  }
  // A number against a text that reads as no number, and a null on the left, are expected to throw
  // rather than give an order.
  EXPECT_THROW(CompareFilterValues(Variant(1), Variant("abc")), EV8DAOException);
  EXPECT_THROW(CompareFilterValues(Variant::Null(), Variant(1)), EV8DAOException);
}

// The rule a record's value and a held document's value are both tested by.
TEST(V8FilterValues, ATextWrittenFilterOnATextColumnComparesTheTexts) {
  struct Case {
    Variant value;
    int32_t operation;
    std::string text;  // the filter as written
    bool textColumn;
    bool matches;
  };
  // The flag from the lambda decides the reading: against a number column the value 1234 equals
  // "01234" as numbers, while against a text column the same value is compared as the text "1234"
  // and does not match "01234".
  const Case cases[] = {
      {Variant("01234"), foEqual, "1234", true, false},
      {Variant(int64_t{1234}), foEqual, "01234", false, true},  // a number column
      {Variant(int64_t{1234}), foEqual, "01234", true, false},  // a text that read as a number
      {Variant(int64_t{1234}), foEqual, "1234", true, true},
      {Variant("1e3"), foEqual, "1000", true, false},
      {Variant("01234"), foGreater, "1", true, false},
      {Variant(int64_t{1234}), foGreater, "1", false, true},
      {Variant("01234"), foLessOrEqual, "01234", true, true},
      {Variant("01234"), foNotEqual, "1234", true, true},
      {Variant("Baker"), foStartsWith, "ba", true, true},
      {Variant("Baker"), foStartsWith, "ak", true, false},
      {Variant(""), foNotEqual, "x", true, false},  // an empty value passes no comparison
      // A text kept as it was sent is compared as it stands, whatever it looks like.
      {Variant::Text("12/05/2024", VarType::OleStr), foEqual, "12/05/2024", true, true},
      {Variant::Text("12/05/2024", VarType::OleStr), foEqual, "2024-12-05T00:00:00", true, false},
      {Variant::Text("12/05/2024", VarType::OleStr), foStartsWith, "12/05", true, true},
      {Variant::Text("2024-12-05T00:00:00", VarType::OleStr), foEqual, "12/05/2024", true, false},
      {Variant::Null(), foIsNull, "", true, true},
      {Variant("x"), foIsNotNull, "", true, true},
  };
  for (const Case& c : cases) {
    // The filter holds the written text twice: as its Variant value and as the fourth argument.
    const TFilter filter("Col", c.operation, Variant(c.text), c.text);
    EXPECT_EQ(ValueMatchesFilter(c.value, filter, [&] { return c.textColumn; }), c.matches)
        << common::VariantToText(c.value) << " op " << c.operation << " " << c.text
        << (c.textColumn ? " (text column)" : "");
  }
}

TEST_F(V8DAOTest, StartsWithIgnoresCaseAndNeedsThePrefix) {
  auto& customers = Customers();
  // Three customers whose last names show the rule: ABC and abx match "ab", xab does not.
  for (const char* name : {"ABC", "abx", "xab"}) {
    // Open is repeated each round before Insert, after the previous round's Post.
    ASSERT_TRUE(customers.Open());
    ASSERT_TRUE(customers.Insert());
    ASSERT_TRUE(customers.SetColumnValue("Last Name", Variant(name)));
    ASSERT_TRUE(customers.Post(false)) << customers.LastErrorMessage();
  }
  Filter(customers, "Last Name", foStartsWith, Variant("ab"));
  // ABC sorts before abx with or without case, so the expected order holds either way and the test
  // checks only the prefix rule.
  EXPECT_EQ(Collect(customers, "Last Name"), (std::vector<std::string>{"ABC", "abx"}));
}

// ---- Seek, First and the scan ----

TEST_F(V8DAOTest, AFirstOpenStandsOnTheFirstRecordOfTheIndex) {
  // A script walks from where Open leaves the object, without a First; the
  // customers' default index (Last Name) differs from the stored order.
  auto& customers = Customers();
  ASSERT_TRUE(customers.Open()) << customers.LastErrorMessage();
  std::vector<std::string> walked;
  // The loop mirrors a script: no First, only reading until Eof, so the first value must come from
  // where Open left the cursor.
  for (; !customers.Eof(); customers.Next()) walked.push_back(Text(customers, "Last Name"));
  EXPECT_EQ(walked.size(), 24u);
  std::vector<std::string> sorted = walked;
  // A stable sort by upper-case name keeps records with equal names in walk order, so only the
  // order between different names is checked.
  std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return common::UpperCase(a) < common::UpperCase(b);
  });
  EXPECT_EQ(walked, sorted);
}

TEST_F(V8DAOTest, TheSeekIsTestedAgainstEveryFilter) {
  auto& customers = Customers();
  // The sort makes Last Name the seek column, so the equality filter on it supplies a key.
  customers.AddSort(std::make_unique<TSort>("Last Name", TSortDirection::sdAscending));
  // Two Bakers: Clara (customer 3) comes first in the index, Anna (customer 20) is asked for.
  Filter(customers, "Last Name", foEqual, Variant("Baker"));
  Filter(customers, "First Name", foEqual, Variant("Anna"));
  EXPECT_EQ(Collect(customers, "Cust Id"), (std::vector<std::string>{"1020"}));

  // A filter on the sort column that is no equality gives no key: seeking "Carter" would start
  // behind the records that come before it.
  customers.ClearFilters();
  Filter(customers, "Last Name", foLess, Variant("Carter"));
  EXPECT_EQ(Collect(customers, "Cust Id"), (std::vector<std::string>{"1003", "1020"}));
}

TEST_F(V8DAOTest, FirstReportsWhetherItStandsOnAMatchingRecord) {
  auto& customers = Customers();
  Filter(customers, "Mark1", foEqual, Variant("VIP"));
  ASSERT_TRUE(customers.Open());
  // In Last Name order: Irving (1021), Jensen (1007), Sanders (1014).
  EXPECT_TRUE(customers.First()) << "found by the scan";
  EXPECT_FALSE(customers.Eof());
  EXPECT_EQ(Text(customers, "Cust Id"), "1021");
  EXPECT_TRUE(customers.Last());
  EXPECT_EQ(Text(customers, "Cust Id"), "1014");
  EXPECT_TRUE(customers.Prior());
  EXPECT_EQ(Text(customers, "Cust Id"), "1007");

  customers.ClearFilters();
  Filter(customers, "Mark1", foEqual, Variant("NONE"));
  ASSERT_TRUE(customers.Open());
  // With no matching record, First and Last both report false and the object is at EOF.
  EXPECT_FALSE(customers.First());
  EXPECT_TRUE(customers.Eof());
  EXPECT_FALSE(customers.Last());
}

TEST_F(V8DAOTest, NextAndPriorStayOnTheLastMatchWhenThereIsNoOther) {
  auto& customers = Customers();
  // Only Cust Id 1023 and 1024 pass Cust Id > 1022.
  Filter(customers, "Cust Id", foGreater, Variant(1022));
  ASSERT_TRUE(customers.Open());
  ASSERT_TRUE(customers.First());
  // Prior on the first match reports false and stays on 1023 rather than moving off it.
  EXPECT_FALSE(customers.Prior());
  EXPECT_EQ(Text(customers, "Cust Id"), "1023");
  ASSERT_TRUE(customers.Next());
  // Next past the last match reports false and sets EOF, yet the object still reads 1024, the last
  // match, rather than an empty record.
  EXPECT_FALSE(customers.Next());
  EXPECT_TRUE(customers.Eof());
  EXPECT_EQ(Text(customers, "Cust Id"), "1024");
}

TEST_F(V8DAOTest, RecordsWithoutCustomerSidAreNeverReturned) {
  auto& customers = Customers();
  ASSERT_TRUE(customers.Open());
  ASSERT_TRUE(customers.Insert());
  // A Cust Sid of 0 is what these tests use for a record without a SID; Last Name "Aaron" would
  // put it first, so its absence from the front shows it was skipped, not sorted late.
  ASSERT_TRUE(customers.SetColumnValue("Cust Sid", Variant(0)));
  ASSERT_TRUE(customers.SetColumnValue("Last Name", Variant("Aaron")));  // first in the Last Name index
  ASSERT_TRUE(customers.Post(false));
  customers.AddSort(std::make_unique<TSort>("Last Name", TSortDirection::sdAscending));
  const auto all = Collect(customers, "Last Name");
  // The count stays at the 24 seeded customers even after the insert.
  EXPECT_EQ(all.size(), 24u);
  EXPECT_NE(all.front(), "Aaron");
}

TEST_F(V8DAOTest, ACustomerWithoutSidIsSkippedByEveryOpenAndMove) {
  auto& customers = Customers();
  ASSERT_TRUE(customers.Open());
  // First and last in the Last Name index, the one an unfiltered Open uses.
  for (const char* name : {"Aaron", "Zzyzx"}) {
    ASSERT_TRUE(customers.Insert());
    ASSERT_TRUE(customers.SetColumnValue("Cust Sid", Variant(0)));
    ASSERT_TRUE(customers.SetColumnValue("Last Name", Variant(name)));
    ASSERT_TRUE(customers.Post(false));
  }
  // A script walks from where Open leaves it: EOF, then Next, no First.
  ASSERT_TRUE(customers.Open());
  std::vector<std::string> walked;
  for (; !customers.Eof(); customers.Next()) walked.push_back(Text(customers, "Last Name"));
  EXPECT_EQ(walked.size(), 24u);
  EXPECT_EQ(std::count(walked.begin(), walked.end(), "Aaron"), 0);
  EXPECT_EQ(std::count(walked.begin(), walked.end(), "Zzyzx"), 0);
  ASSERT_TRUE(customers.Last());
  // Last, First, a refused Prior and a refused Locate of Cust Sid "0" each land on or stay at a
  // passing record, the ends of the walk.
  EXPECT_EQ(Text(customers, "Last Name"), walked.back());
  ASSERT_TRUE(customers.First());
  EXPECT_EQ(Text(customers, "Last Name"), walked.front());
  EXPECT_FALSE(customers.Prior());
  EXPECT_EQ(Text(customers, "Last Name"), walked.front());
  EXPECT_FALSE(customers.Locate("Cust Sid", Variant("0")));
  EXPECT_EQ(Text(customers, "Last Name"), walked.front());
}

// ---- Locate ----

TEST_F(V8DAOTest, LocateFindsOnlyARecordTheOtherFiltersLetThrough) {
  auto& customers = Customers();
  Filter(customers, "Last Name", foEqual, Variant("Nobody"));
  ASSERT_TRUE(customers.Open());
  ASSERT_TRUE(customers.Eof());
  // kFirstCustomerSid + 4 is 10000005, customer 5, which exists but is held back by the Last Name
  // filter.
  EXPECT_FALSE(customers.Locate("Cust Sid", Variant(std::to_string(kFirstCustomerSid + 4))));
  EXPECT_FALSE(customers.Locate("ZIP", Variant("10005")));  // no index: by scan
  EXPECT_TRUE(customers.Eof()) << "still no record";

  // Among records of one key the first the filters let through: Clara Baker (1003)
  // comes before Anna Baker (1020) in the index.
  customers.ClearFilters();
  Filter(customers, "First Name", foEqual, Variant("Anna"));
  ASSERT_TRUE(customers.Open());
  // Lower-case "baker" still finds the Bakers, so this Locate on Last Name is expected to ignore
  // case.
  ASSERT_TRUE(customers.Locate("Last Name", Variant("baker")));
  EXPECT_EQ(Text(customers, "Cust Id"), "1020");
  // Refused: the cursor stays where it stood.
  EXPECT_FALSE(customers.Locate("Cust Id", Variant(1003)));
  EXPECT_EQ(Text(customers, "Cust Id"), "1020");
  // kFirstCustomerSid + 2 is 10000003, customer 3 again, refused by SID as well.
  EXPECT_FALSE(customers.Locate("Cust Sid", Variant(std::to_string(kFirstCustomerSid + 2))));
  EXPECT_EQ(Text(customers, "Cust Id"), "1020");
}

TEST_F(V8DAOTest, LocateFindsByIndexOrByScanAndStaysPutWhenNotFound) {
  auto& customers = Customers();
  ASSERT_TRUE(customers.Open());
  // kFirstCustomerSid + 9 is 10000010, customer i = 10, whose Cust Id is 1000 + 10.
  EXPECT_TRUE(customers.Locate("Cust Sid", Variant(std::to_string(kFirstCustomerSid + 9))));
  EXPECT_EQ(Text(customers, "Cust Id"), "1010");

  // EMail has no index: the value is looked for record by record.
  ASSERT_TRUE(customers.Locate("Cust Id", Variant(1004)));
  const std::string email = Text(customers, "EMail");
  // First moves away from 1004, so the match has to bring the cursor back to it.
  ASSERT_TRUE(customers.First());
  // The e-mail is searched upper-cased, so the scan is expected to compare regardless of case.
  EXPECT_TRUE(customers.Locate("EMail", Variant(common::UpperCase(email))));
  EXPECT_EQ(Text(customers, "Cust Id"), "1004");

  // Not found, with and without an index: the cursor stays on customer 1004.
  EXPECT_FALSE(customers.Locate("EMail", Variant("nobody@example.com")));
  EXPECT_EQ(Text(customers, "Cust Id"), "1004");
  EXPECT_FALSE(customers.Locate("Cust Sid", Variant("99")));
  EXPECT_EQ(Text(customers, "Cust Id"), "1004");
  // An unknown attribute is refused as well.
  EXPECT_FALSE(customers.Locate("No Such Attribute", Variant("1")));
}

// ---- Changing records ----

TEST_F(V8DAOTest, InsertEditPostAndDeleteACustomer) {
  auto& customers = Customers();
  ASSERT_TRUE(customers.Open());
  ASSERT_TRUE(customers.Insert());
  // Insert puts dosInsert into the state until Post.
  EXPECT_TRUE(customers.DataObjectState().Contains(TDataObjectState::dosInsert));
  ASSERT_TRUE(customers.SetColumnValue("Last Name", Variant("Zimmer")));
  ASSERT_TRUE(customers.SetColumnValue("Cust Id", Variant("5000")));
  EXPECT_TRUE(customers.Modified());
  ASSERT_TRUE(customers.Post(false)) << customers.LastErrorMessage();
  EXPECT_FALSE(customers.Modified());

  ASSERT_TRUE(customers.Locate("Cust Id", Variant("5000")));
  const std::string sid = Text(customers, "Cust Sid");
  // The new SID must lie above 10000024, the last seeded one.
  EXPECT_GT(std::stoll(sid), kFirstCustomerSid + 23) << "the new record got a SID of its own";
  ASSERT_TRUE(customers.Edit());
  ASSERT_TRUE(customers.SetColumnValue("First Name", Variant("Zoe")));
  ASSERT_TRUE(customers.Post(false));

  // A second wrapper with its own customer object reads from the store, so it sees only what Post
  // wrote, not values held by customers.
  auto reader = FStore.NewWrapper();
  auto* other = dynamic_cast<TCustomerDAO*>(reader->V8TableIDToDAO(2));
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(other->Open());
  ASSERT_TRUE(other->Locate("Cust Sid", Variant(sid)));
  EXPECT_EQ(Text(*other, "First Name"), "Zoe");

  ASSERT_TRUE(customers.Delete()) << customers.LastErrorMessage();
  // other is refreshed before the lookup so that it reads the store after the delete.
  ASSERT_TRUE(other->Refresh(false));
  EXPECT_FALSE(other->Locate("Cust Sid", Variant(sid)));
  // Collect reopens customers, which is back to the 24 seeded records.
  EXPECT_EQ(Collect(customers, "Cust Id").size(), 24u);
}

TEST_F(V8DAOTest, InsertAndEditMarkTheStateUntilPostOrCancel) {
  using S = TDataObjectState;
  auto& customers = Customers();
  ASSERT_TRUE(customers.Open());
  ASSERT_TRUE(customers.Edit());
  // Each check compares the whole state set, so any leftover flag would fail it.
  EXPECT_EQ(customers.DataObjectState(), TDataObjectStates({S::dosActive, S::dosEdit}));
  ASSERT_TRUE(customers.Post(false));
  EXPECT_EQ(customers.DataObjectState(), TDataObjectStates({S::dosActive}));
  ASSERT_TRUE(customers.Insert());
  EXPECT_EQ(customers.DataObjectState(), TDataObjectStates({S::dosActive, S::dosInsert}));
  ASSERT_TRUE(customers.Cancel());
  EXPECT_EQ(customers.DataObjectState(), TDataObjectStates({S::dosActive}));
  // After Close nothing is active: Edit is refused and the state set is empty.
  ASSERT_TRUE(customers.Close());
  EXPECT_FALSE(customers.Edit()) << "no record to edit";
  EXPECT_TRUE(customers.DataObjectState().Empty());
}

TEST_F(V8DAOTest, CancelDropsTheChange) {
  auto& customers = Customers();
  ASSERT_TRUE(customers.Open());
  ASSERT_TRUE(customers.Locate("Cust Id", Variant(1001)));
  const std::string before = Text(customers, "Last Name");
  ASSERT_TRUE(customers.Edit());
  ASSERT_TRUE(customers.SetColumnValue("Last Name", Variant("Changed")));
  ASSERT_TRUE(customers.Cancel());
  EXPECT_FALSE(customers.Modified());
  // After Cancel the stored Last Name is read again, not the changed text.
  EXPECT_EQ(Text(customers, "Last Name"), before);
}

TEST_F(V8DAOTest, ValuesAreConvertedToTheFieldsDomain) {
  auto& customers = Customers();
  ASSERT_TRUE(customers.Open());
  ASSERT_TRUE(customers.Locate("Cust Id", Variant(1001)));
  ASSERT_TRUE(customers.SetColumnValue("Accept Checks", Variant::Null()));
  // The texts "12" and "750.5" come back as the integer 12 and the double 750.5, the kinds of
  // those fields.
  ASSERT_TRUE(customers.SetColumnValue("Station", Variant("12")));
  ASSERT_TRUE(customers.SetColumnValue("Charge Limit", Variant("750.5")));
  // A record id above 2^31 keeps its value.
  ASSERT_TRUE(customers.SetColumnValue("Cust Sid", Variant("5000000000")));
  Variant value;
  ASSERT_TRUE(customers.GetColumnValue("Accept Checks", value));
  EXPECT_TRUE(value.IsNull()) << "a null clears the value";
  ASSERT_TRUE(customers.GetColumnValue("Station", value));
  EXPECT_EQ(value, Variant(12));
  ASSERT_TRUE(customers.GetColumnValue("Charge Limit", value));
  EXPECT_EQ(value, Variant(750.5));
  ASSERT_TRUE(customers.GetColumnValue("Cust Sid", value));
  EXPECT_EQ(value, Variant(int64_t{5000000000}));
  // An unknown attribute gives false.
  EXPECT_FALSE(customers.SetColumnValue("No Such Attribute", Variant("1")));
}

TEST_F(V8DAOTest, ATextColumnKeepsATextAsSentAndADateColumnReadsAShortDate) {
  auto& customers = Customers();
  ASSERT_TRUE(customers.Open());
  ASSERT_TRUE(customers.Locate("Cust Id", Variant(1001)));
  ASSERT_TRUE(customers.Edit());
  // Address1 keeps a text that looks like a date exactly as sent.
  ASSERT_TRUE(customers.SetColumnValue("Address1", Variant("12/05/2024")));
  ASSERT_TRUE(customers.SetColumnValue("UDF2 Date", Variant("01/02/03")));
  // "12/05/2024" in this date column is read month first, giving EncodeDate(2024, 12, 5).
  ASSERT_TRUE(customers.SetColumnValue("UDF1 Date", Variant("12/05/2024")));
  // The ISO form with a time and a trailing Z keeps its time: 2024-03-15 plus 10:15.
  ASSERT_TRUE(customers.SetColumnValue("Last Sale Date", Variant("2024-03-15T10:15:00Z")));
  ASSERT_TRUE(customers.Post(false));
  Variant value;
  ASSERT_TRUE(customers.GetColumnValue("Address1", value));
  EXPECT_EQ(value.TextValue(), "12/05/2024");
  ASSERT_TRUE(customers.GetColumnValue("UDF2 Date", value));
  // UDF2 Date returns the two-digit text as it was sent.
  EXPECT_EQ(value.TextValue(), "01/02/03");
  ASSERT_TRUE(customers.GetColumnValue("UDF1 Date", value));
  EXPECT_EQ(value, Variant::DateTime(common::EncodeDate(2024, 12, 5)));
  ASSERT_TRUE(customers.GetColumnValue("Last Sale Date", value));
  EXPECT_EQ(value, Variant::DateTime(common::EncodeDate(2024, 3, 15) + common::EncodeTime(10, 15, 0, 0)));
}

// A text a column cannot read is refused naming the column and the value, and
// the record is not posted without it until the column takes a value.
TEST_F(V8DAOTest, AValueTheColumnCannotTakeIsRefusedAndKeepsTheRecordFromBeingPosted) {
  // For each case First Name is set first, so a later Post would store it unless the refusal held
  // the record back.
  struct Case {
    const char* Column;
    const char* Value;
    const char* Refusal;
  };
  const Case cases[] = {
      {"Charge Balance", "not a number", "The value \"not a number\" of \"Charge Balance\" is not a number"},
      {"UDF1 Date", "yesterday", "The value \"yesterday\" of \"UDF1 Date\" is not a date"},
      {"Station", "1.5x", "The value \"1.5x\" of \"Station\" is not a whole number"},
      {"Station", "1.5", "The value \"1.5\" of \"Station\" is not a whole number"},
      {"Accept Checks", "maybe", "The value \"maybe\" of \"Accept Checks\" is neither true nor false"},
      {"Cust Sid", "abc", "The value \"abc\" of \"Cust Sid\" is not a whole number"},
  };
  auto& customers = Customers();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Column) + " " + c.Value);
    ASSERT_TRUE(customers.Open());
    ASSERT_TRUE(customers.Locate("Cust Id", Variant(1001)));
    Variant before;
    ASSERT_TRUE(customers.GetColumnValue(c.Column, before));
    ASSERT_TRUE(customers.Edit());
    ASSERT_TRUE(customers.SetColumnValue("First Name", Variant("Refused")));
    // The refusal leaves kDAORefusedValue and a message that names column and value.
    EXPECT_FALSE(customers.SetColumnValue(c.Column, Variant(c.Value)));
    EXPECT_EQ(customers.LastErrorCode(), kDAORefusedValue);
    EXPECT_NE(customers.LastErrorMessage().find(c.Refusal), std::string::npos) << customers.LastErrorMessage();
    // The error is cleared before Post, so Post failing with the same code shows the record keeps
    // the refusal, not only the last error.
    customers.ClearError();
    EXPECT_FALSE(customers.Post(false));
    EXPECT_EQ(customers.LastErrorCode(), kDAORefusedValue);
    EXPECT_NE(customers.LastErrorMessage().find(c.Refusal), std::string::npos) << customers.LastErrorMessage();
    // Cancel drops the edit; relocating and reading back shows neither First Name nor the refused
    // column was stored.
    ASSERT_TRUE(customers.Cancel());
    ASSERT_TRUE(customers.Locate("Cust Id", Variant(1001)));
    Variant after;
    ASSERT_TRUE(customers.GetColumnValue("First Name", after));
    EXPECT_NE(after.TextValue(), "Refused") << "nothing of the record was stored";
    ASSERT_TRUE(customers.GetColumnValue(c.Column, after));
    EXPECT_EQ(after, before);
  }
  // A value the column takes afterwards lets the record be posted; an empty one is no value.
  ASSERT_TRUE(customers.Edit());
  EXPECT_FALSE(customers.SetColumnValue("Charge Balance", Variant("lots")));
  // An accepted value for Charge Balance, after "lots" was refused, lets this Post succeed.
  ASSERT_TRUE(customers.SetColumnValue("Charge Balance", Variant("12.50")));
  ASSERT_TRUE(customers.SetColumnValue("Station", Variant()));
  ASSERT_TRUE(customers.Post(false));
  Variant value;
  ASSERT_TRUE(customers.GetColumnValue("Charge Balance", value));
  EXPECT_EQ(value, Variant(12.5));
}

// ---- Errors reach the caller ----

class V8DAOFaultTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: store, injector, the scoped factory that gives each
  // SQLite server the injector, then the wrapper and its customer object; the wrapper is thus made
  // while the factory is installed and destroyed before it.
  V8DAOFaultTest()
      : FFaults(std::make_shared<rda2::RdaFaultInjector>()),
        FServers([faults = FFaults] { return rda2::CreateSqliteRdaServer({faults}); }),
        FWrapper(FStore.NewWrapper()),
        FCustomers(dynamic_cast<TCustomerDAO&>(*FWrapper->V8TableIDToDAO(2))) {}

  testing::TSeededStore FStore;
  std::shared_ptr<rda2::RdaFaultInjector> FFaults;
  rda2::ScopedRda2ServerFactory FServers;
  std::unique_ptr<TRdaDBWrapper> FWrapper;
  // Refers into the object owned through FWrapper, valid while FWrapper lives.
  TCustomerDAO& FCustomers;
};

TEST_F(V8DAOFaultTest, FailuresOnTheConnectionThreadAreTheObjectsLastError) {
  ASSERT_TRUE(FCustomers.Open());
  ASSERT_TRUE(FCustomers.Edit());
  ASSERT_TRUE(FCustomers.SetColumnValue("Last Name", Variant("Broken")));
  // FailPostAfter(0) makes the next post fail; the object reports code 0 with a non-empty message.
  FFaults->FailPostAfter(0);
  EXPECT_FALSE(FCustomers.Post(false));
  EXPECT_EQ(FCustomers.LastErrorCode(), 0);
  EXPECT_NE(FCustomers.LastErrorMessage(), "");

  FCustomers.ClearError();
  // One injected failure on the next move: Next reports false and carries the server's message as
  // the object's own.
  FFaults->FailTransient(rda2::RdaFaultPoint::Move, 1);
  EXPECT_FALSE(FCustomers.Next());
  EXPECT_EQ(FCustomers.LastErrorCode(), 0);
  EXPECT_EQ(FCustomers.LastErrorMessage(), "The data server is busy (injected failure)");

  FCustomers.ClearError();
  // A refused delete gives its own code and message.
  FFaults->RefuseNextDelete();
  EXPECT_FALSE(FCustomers.Delete());
  EXPECT_EQ(FCustomers.LastErrorCode(), 13);
  EXPECT_EQ(FCustomers.LastErrorMessage(), "Record could not be deleted");
}

TEST_F(V8DAOFaultTest, OpenTriesOnceMoreAfterADataServerError) {
  // With one transient failure Open succeeds on its second try and leaves code -1, the value the
  // metadata test also expects after a clean Open.
  FFaults->FailTransient(rda2::RdaFaultPoint::Open, 1);
  EXPECT_TRUE(FCustomers.Open()) << FCustomers.LastErrorMessage();
  EXPECT_EQ(FCustomers.LastErrorCode(), -1);
  EXPECT_TRUE(FCustomers.DataObjectState().Contains(TDataObjectState::dosActive));

  FCustomers.Close();
  // Two failures use up the retry: Open fails with code 0 and the object is not active.
  FFaults->FailTransient(rda2::RdaFaultPoint::Open, 2);
  EXPECT_FALSE(FCustomers.Open());
  EXPECT_EQ(FCustomers.LastErrorCode(), 0);
  EXPECT_TRUE(FCustomers.DataObjectState().Empty());
}

// ---- Attribute metadata ----

TEST_F(V8DAOTest, ColumnPropertiesComeFromTheField) {
  auto& customers = Customers();
  ASSERT_TRUE(customers.Open());
  struct Case {
    int32_t id;
    Variant value;
  };
  // Each property id is read for "Accept Checks" and compared with a fixed value; the Null case is
  // a property that is answered without a value.
  for (const Case& c : {Case{0, Variant("Customer")}, Case{2, Variant(5)}, Case{12, Variant(1)},
                        Case{17, Variant("Accept Checks")}, Case{20, Variant(true)}, Case{25, Variant(false)},
                        Case{26, Variant(2)}, Case{38, Variant(false)}, Case{5, Variant::Null()}}) {
    Variant value;
    EXPECT_TRUE(customers.GetColumnProperty("Accept Checks", c.id, value)) << c.id;
    EXPECT_EQ(value, c.value) << c.id;
  }
  Variant value;
  // The same property id 38 is true for the image column and false for Accept Checks.
  EXPECT_TRUE(customers.GetColumnProperty("Customer Image", 38, value));
  EXPECT_EQ(value, Variant(true));

  // An id past the known ones is refused with the same code on the wrapper and the object; an
  // unknown attribute gets a different code and message.
  EXPECT_FALSE(customers.GetColumnProperty("Accept Checks", 39, value));
  EXPECT_EQ(FWrapper->LastErrorCode(), 72);
  EXPECT_EQ(customers.LastErrorCode(), 72);
  EXPECT_EQ(customers.LastErrorMessage(), "Invalid attribute property ID");
  EXPECT_FALSE(customers.GetColumnProperty("No Such Attribute", 1, value));
  EXPECT_EQ(customers.LastErrorCode(), 41);
  EXPECT_EQ(customers.LastErrorMessage(), "Invalid attribute name");

  // Open has read the metadata of every attribute, without leaving an error behind.
  customers.ClearError();
  // A second Open must leave the error at -1 while reading the attributes' metadata, and the Last
  // Name entry is then filled in.
  ASSERT_TRUE(customers.Open());
  EXPECT_EQ(customers.LastErrorCode(), -1);
  const TAttributeProperties* lastName = customers.Attributes()->AttributeByName("Last Name");
  ASSERT_NE(lastName, nullptr);
  EXPECT_TRUE(lastName->ValueAvailable);
  EXPECT_EQ(lastName->DatasourceName, "Customer");
  EXPECT_EQ(lastName->BaseDomain, 1);
  EXPECT_EQ(lastName->Alias, "LASTNAME");
  EXPECT_EQ(lastName->AttributeSize, 30);
}

// ---- Images ----

TEST_F(V8DAOTest, AnImageIsReadAsBase64FromTheImagesFolder) {
  auto& customers = Customers();
  ASSERT_TRUE(customers.Open());
  ASSERT_TRUE(customers.Locate("Cust Id", Variant(1001)));  // has a picture
  Variant image;
  ASSERT_TRUE(customers.GetColumnValue("Customer Image", image)) << customers.LastErrorMessage();
  // The picture file is named after the customer's SID: customer_10000001.jpg for customer 1.
  const std::string bytes =
      FileBytes(Pictures() / ("customer_" + std::to_string(kFirstCustomerSid) + ".jpg"));
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(DecodeBase64(image.TextValue()), bytes);
  std::unique_ptr<std::istream> stream;
  // The lower-case name still reaches the image column, and the stream gives the raw file bytes,
  // not Base64.
  ASSERT_TRUE(customers.GetImageAsStream("customer image", stream));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*stream), std::istreambuf_iterator<char>()), bytes);

  ASSERT_TRUE(customers.Locate("Cust Id", Variant(1002)));  // has none
  ASSERT_TRUE(customers.GetColumnValue("Customer Image", image));
  // Without a picture the value is an empty text, and GetImageAsStream succeeds with a null
  // stream.
  EXPECT_EQ(image, Variant(std::string()));
  EXPECT_TRUE(customers.GetImageAsStream("Customer Image", stream));
  EXPECT_EQ(stream, nullptr);
  // A column that holds no image is refused.
  EXPECT_FALSE(customers.GetImageAsStream("Last Name", stream));
}

TEST_F(V8DAOTest, AnImageIsWrittenIntoTheImagesFolder) {
  auto& customers = Customers();
  ASSERT_TRUE(customers.Open());
  ASSERT_TRUE(customers.Locate("Cust Id", Variant(1002)));
  ASSERT_TRUE(customers.SetColumnValue("Customer Image", Variant("aGVsbG8=")));  // "hello"
  ASSERT_TRUE(customers.Post(false));
  // Reading the column after Post gives Base64 again, not the stored name.
  const std::string name = Text(customers, "Customer Image");
  EXPECT_EQ(name, "aGVsbG8=") << "read back as Base64";
  Variant stored;
  // Read by field id, the column holds a bare file name inside the Pictures folder.
  ASSERT_TRUE(customers.GetColumnValueByID(247, stored));
  ASSERT_TRUE(stored.IsText());
  EXPECT_EQ(fs::path(stored.TextValue()).parent_path(), fs::path()) << "a name inside the folder";
  EXPECT_EQ(FileBytes(Pictures() / stored.TextValue()), "hello");

  // A picture that exists is replaced in place.
  ASSERT_TRUE(customers.SetColumnValue("Customer Image", Variant("d29ybGQ=")));  // "world"
  // The new bytes are on disk before any Post.
  EXPECT_EQ(FileBytes(Pictures() / stored.TextValue()), "world");
  // Text that is not Base64 is refused and the file keeps its previous content.
  EXPECT_FALSE(customers.SetColumnValue("Customer Image", Variant("not base64!")));
  EXPECT_EQ(FileBytes(Pictures() / stored.TextValue()), "world");
}

TEST_F(V8DAOTest, ImageNamesOutsideTheImagesFolderAreRefused) {
  auto& customers = Customers();
  ASSERT_TRUE(customers.Open());
  ASSERT_TRUE(customers.Locate("Cust Id", Variant(1003)));
  const fs::path outside = fs::path(FStore.Folder()) / "outside.jpg";
  { std::ofstream(outside) << "secret"; }
  // An absolute name, parent-relative names with either separator, and one that climbs out through
  // a subfolder.
  for (const std::string& name : {outside.string(), std::string("../outside.jpg"),
                                  std::string("..\\outside.jpg"), std::string("sub/../../outside.jpg")}) {
    // Setting by field id accepts the name as given, so each refusal below comes from the image
    // column's own handling.
    ASSERT_TRUE(customers.SetColumnValueByID(247, Variant(name)));
    customers.ClearError();
    Variant image;
    // Reading, streaming and writing are each refused, and the outside file keeps its content.
    EXPECT_FALSE(customers.GetColumnValue("Customer Image", image)) << name;
    EXPECT_NE(customers.LastErrorMessage().find("not a name inside the images folder"), std::string::npos);
    std::unique_ptr<std::istream> stream;
    EXPECT_FALSE(customers.GetImageAsStream("Customer Image", stream)) << name;
    EXPECT_EQ(stream, nullptr);
    EXPECT_FALSE(customers.SetColumnValue("Customer Image", Variant("aGVsbG8="))) << name;
    EXPECT_EQ(FileBytes(outside), "secret");
  }
}

// ---- An "eq" filter on the customer SID: seek, not walk ----

// Customers that walk their order for every filter, as an object without a
// unique key does: the yardstick of the seek.
class TWalkingCustomerDAO : public TCustomerDAO {
 public:
  using TCustomerDAO::TCustomerDAO;
  TUniqueKey UniqueKey() const override { return {}; }
};

// Invoices that walk the month for every filter, as without the keys.
class TWalkingInvoiceDAO : public TInvoiceDAO {
 public:
  using TInvoiceDAO::TInvoiceDAO;
  TUniqueKey UniqueKey() const override { return {}; }
  TUniqueKey NumberKey() const override { return {}; }
};

class V8UniqueKeyTest : public V8DAOTest {
 protected:
  // The record's id as a script reads it, and the column a Locate looks for.
  struct TIdentity {
    // FieldID is read from the document on the connection thread; LocateColumn is what 'S' steps
    // locate by.
    int32_t FieldID;
    std::string LocateColumn;
  };

  // What a script can see of the object after each step: the step's answer, BOF, EOF, the
  // record (its id) and its number in the order.
  std::vector<std::string> Steps(TTarvexV8DataAccessObject& ADAO, const std::vector<TFilter>& AFilters,
                                 const std::string& ASteps, const std::string& ALocate,
                                 const TIdentity& AIdentity = {245, "Cust Sid"}) {
    // Closing and clearing first makes both objects start each run from the same state.
    ADAO.Close();
    ADAO.ClearFilters();
    for (const TFilter& f : AFilters) Filter(ADAO, f.ColumnName, f.Operation, f.Value);
    std::vector<std::string> seen;
    // Letters: O Open, F First, N Next, P Prior, L Last, S Locate of ALocate by the identity's
    // column; any other letter only records the state.
    for (char step : ASteps) {
      bool answer = false;
      switch (step) {
        case 'O': answer = ADAO.Open(); break;
        case 'F': answer = ADAO.First(); break;
        case 'N': answer = ADAO.Next(); break;
        case 'P': answer = ADAO.Prior(); break;
        case 'L': answer = ADAO.Last(); break;
        case 'S': answer = ADAO.Locate(AIdentity.LocateColumn, Variant(ALocate)); break;
      }
      // -2 stays if the thread body did not set it; -3 means no document.
      int32_t number = -2;
      // Document reads run through RunInThread, on the connection thread.
      FWrapper->RunInThread([&] { number = ADAO.Document() ? ADAO.Document()->RecordNumber() : -3; });
      Variant id;
      FWrapper->RunInThread([&] {
        rda2::IRdaField* field = ADAO.Document() ? ADAO.Document()->Field(AIdentity.FieldID) : nullptr;
        id = field ? field->Value() : Variant::Null();
      });
      // One entry per step, e.g. "O+ 10000005 #3" for an Open that succeeded on SID 10000005 at
      // record number 3, with " BOF" or " EOF" inserted when set.
      seen.push_back(std::string(1, step) + (answer ? "+" : "-") + (ADAO.Bof() ? " BOF" : "") +
                     (ADAO.Eof() ? " EOF" : "") + " " + common::VariantToText(id) + " #" +
                     std::to_string(number));
    }
    return seen;
  }
};

TEST_F(V8UniqueKeyTest, OpensAndMovesStandWhereTheWalkStands) {
  // The first and last SIDs of the Last Name order, where the walk's BOF and EOF tell.
  auto& customers = Customers();
  // Open then Last give the first and last SIDs of the default order; middle is customer 5.
  ASSERT_TRUE(customers.Open());
  const std::string first = Text(customers, "Cust Sid");
  ASSERT_TRUE(customers.Last());
  const std::string last = Text(customers, "Cust Sid");
  const std::string middle = std::to_string(kFirstCustomerSid + 4);
  customers.Close();
  // The middle customer's last name, read under a SID filter, makes a Last Name plus Cust Sid case
  // that both filters pass.
  const std::string middleName = [&] {
    Filter(customers, "Cust Sid", foEqual, Variant(middle));
    customers.Open();
    const std::string name = Text(customers, "Last Name");
    customers.ClearFilters();
    customers.Close();
    return name;
  }();

  // The walking object shares the wrapper and table id, so only the key differs.
  auto walking = CreateDAO<TWalkingCustomerDAO>(2, FWrapper.get(), nullptr);
  // Cases cover first, middle and last records, a lower-case column name, a number value, padding
  // with a leading zero, a matching and a failing second filter, two conflicting SIDs, a SID
  // nobody has, 0, a non-number and a non-equality filter.
  const std::vector<std::vector<TFilter>> filters = {
      {{"Cust Sid", foEqual, Variant(middle)}},
      {{"Cust Sid", foEqual, Variant(first)}},
      {{"Cust Sid", foEqual, Variant(last)}},
      {{"cust sid", foEqual, Variant(int64_t{kFirstCustomerSid + 7})}},
      {{"Cust Sid", foEqual, Variant(" 0" + middle + " ")}},
      {{"Last Name", foEqual, Variant(middleName)}, {"Cust Sid", foEqual, Variant(middle)}},
      {{"Cust Sid", foEqual, Variant(middle)}, {"Last Name", foEqual, Variant("Nobody")}},
      {{"Cust Sid", foEqual, Variant(middle)}, {"Cust Sid", foEqual, Variant(first)}},
      {{"Cust Sid", foEqual, Variant("99999999")}},
      {{"Cust Sid", foEqual, Variant("0")}},
      {{"Cust Sid", foEqual, Variant("abc")}},
      {{"Cust Sid", foGreaterOrEqual, Variant(middle)}},
  };
  for (const auto& f : filters) {
    for (const char* steps : {"O", "ON", "OP", "ONP", "OPN", "OL", "OLN", "OLP", "OFP", "OSF", "OSL", "OSN"}) {
      SCOPED_TRACE(std::string(steps) + " with " + f.front().ColumnName + " " +
                   common::VariantToText(f.front().Value) + (f.size() > 1 ? " and more" : ""));
      // Locate always seeks the last SID, so 'S' steps move across the order.
      EXPECT_EQ(Steps(customers, f, steps, last), Steps(*walking, f, steps, last));
    }
  }
}

TEST_F(V8UniqueKeyTest, InvoicesAreSoughtByTheirSIDAndByTheirNumberWhereTheWalkStands) {
  // March 2024 holds invoices 4, 5 and 6 (SIDs 30000004 to 30000006); the Created Date
  // filter reads that month.
  const TFilter month{"Created Date", foGreaterOrEqual, Variant("2024-03-01")};
  // Table id 5 is the invoice object, as the TInvoiceDAO type asks.
  auto& invoices = DAO<TInvoiceDAO>(5);
  auto walking = CreateDAO<TWalkingInvoiceDAO>(5, FWrapper.get(), nullptr);
  // Each case adds a SID or invoice-number filter to the month filter, alone or paired, matching
  // or conflicting.
  const std::vector<std::vector<TFilter>> filters = {
      {month, {"Invoice SID", foEqual, Variant("30000005")}},
      {month, {"Invoice SID", foEqual, Variant("30000004")}},
      {month, {"Invoice SID", foEqual, Variant(int64_t{30000006})}},
      {month, {"Invoice SID", foEqual, Variant("30000002")}},  // a sale of February
      {month, {"Invoice Number", foEqual, Variant("5")}},
      {month, {"invoice number", foEqual, Variant(int32_t{6})}},
      {month, {"Invoice Number", foEqual, Variant("2")}},
      {month, {"Invoice Number", foEqual, Variant("5")}, {"Invoice SID", foEqual, Variant("30000004")}},
      {month, {"Invoice Number", foEqual, Variant("4")}, {"Invoice SID", foEqual, Variant("30000004")}},
      {month, {"Invoice SID", foEqual, Variant("0")}},
  };
  for (const auto& f : filters) {
    for (const char* steps : {"O", "ON", "OP", "ONP", "OL", "OLN", "OLP", "OFP", "OSF", "OSN"}) {
      SCOPED_TRACE(std::string(steps) + " with " + f[1].ColumnName + " " + common::VariantToText(f[1].Value) +
                   (f.size() > 2 ? " and more" : ""));
      // Each case runs twice: locating by SID 30000006 and by invoice number 6.
      EXPECT_EQ(Steps(invoices, f, steps, "30000006", {595, "Invoice SID"}),
                Steps(*walking, f, steps, "30000006", {595, "Invoice SID"}));
      EXPECT_EQ(Steps(invoices, f, steps, "6", {595, "Invoice Number"}),
                Steps(*walking, f, steps, "6", {595, "Invoice Number"}));
    }
  }
}

TEST(V8FieldMaps, NamesGiveTheFieldIdsOfTheAttributeListPositions) {
  // Four field maps, each checked the same way.
  const TV8FieldMap* maps[] = {&TCustomerDAO::FieldMap(), &TInventoryDAO::FieldMap(),
                               &TInventoryQuantitiesDAO::FieldMap(), &TInventoryPricesDAO::FieldMap()};
  for (const TV8FieldMap* map : maps) {
    std::vector<std::string> names;
    map->Names(names);
    // Names no map holds, blanks and near-miss or combined spellings are added so the not-found
    // path is checked too.
    names.insert(names.end(), {"", "  ", "Nothing Such", "CUST SID.CUST ID", "Item Sid Val", "ITEM_SID"});
    for (const std::string& name : names) {
      // Each name is tried as given, lower-cased and padded with a tab and spaces.
      for (const std::string& spelled : {name, common::LowerCase(name), " \t" + name + "  "}) {
        const int32_t key = AttributeListPosition(map->List(), spelled);
        // FieldIDOfName must agree with the two-step lookup; list position 0 means no match and
        // must give -1.
        EXPECT_EQ(map->FieldIDOfName(spelled), key == 0 ? -1 : map->FieldIDOfKey(key)) << "[" << spelled << "]";
      }
    }
  }
}

TEST(V8ImageNames, OnlyRelativeNamesInsideTheFolder) {
  const std::string folder = (fs::temp_directory_path() / "tarvex-images").string();
  // A relative name resolves under the weakly canonical folder.
  EXPECT_EQ(ImageFilePath(folder, "a.jpg"), (fs::weakly_canonical(folder) / "a.jpg").string());
  // A trailing separator on the folder and a backslash in the name still give folder/sub/b.jpg.
  EXPECT_EQ(ImageFilePath(folder + "/", "sub\\b.jpg"),
            (fs::weakly_canonical(folder) / "sub" / "b.jpg").string());
  // Empty, absolute, drive-qualified, parent-escaping and "." names all throw EV8DAOException.
  for (const char* name : {"", "/etc/passwd", "c:\\retail\\x.jpg", "..", "../x.jpg", "a/../../x.jpg", "."})
    EXPECT_THROW(ImageFilePath(folder, name), EV8DAOException) << name;
}

}  // namespace
}  // namespace tarvex::dataaccess
