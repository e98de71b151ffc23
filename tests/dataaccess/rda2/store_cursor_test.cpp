// Table cursors of the embedded store: moves and their BOF/EOF flags, index order, seeks,
// bookmarks, the invoice table's month period and per-store / per-level values.
#include <gtest/gtest.h>

#include <optional>

#include "common/text.h"
#include "dataaccess/rda2/field_catalogue.h"
#include "dataaccess/rda2/store_admin.h"
#include "support/store_fixture.h"

namespace tarvex::rda2 {
namespace {

using testing::LoginTo;
using testing::TempFolder;
using testing::TestSeed;

// Table ids and customer field ids shared by the tests below.
constexpr int32_t kCustomers = 2, kInventory = 4, kInvoices = 5;
constexpr int32_t kCustSid = 245, kLastName = 213;

// Reads CUST_SID of the cursor's current record as an integer.
int64_t Sid(IRdaTable& table) {
  return table.Document()->Field(kCustSid)->Value().IntValue();
}

// The seed is shared by the whole suite, so every test must leave the stored data as seeded.
class SeededStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    SeedDemoData(folder_->Path(), TestSeed());
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // Each test gets a fresh connection, so no cursor, index or period carries over from another
  // test.
  void SetUp() override { db_ = LoginTo(folder_->Path()); }

  static TempFolder* folder_;
  std::unique_ptr<IRdaDB> db_;
};
TempFolder* SeededStoreTest::folder_ = nullptr;

// Builds a store with a user and no records, so every table is empty.
TEST(EmptyStoreTest, CursorOnAnEmptyTableIsAtBothEnds) {
  TempFolder folder;
  CreateRdaDatabase(folder.Path());
  SetRdaUser(folder.Path(), kDefaultDbUser, kDefaultDbPassword, "test-salt-0001", 1000);
  auto db = LoginTo(folder.Path());
  auto table = db->OpenTable(kCustomers);
  // Before Open, a table already reports both BOF and EOF.
  EXPECT_TRUE(table->Bof() && table->Eof()) << "a closed table";
  table->Open();
  auto doc = table->Document();
  EXPECT_TRUE(table->Bof() && table->Eof());
  // Each move is called through a pointer to member. None of them may leave either end of an empty
  // table.
  for (auto move : {&IRdaTable::First, &IRdaTable::Next, &IRdaTable::Prior, &IRdaTable::Last}) {
    ((*table).*move)();
    EXPECT_TRUE(table->Bof() && table->Eof());
  }
  EXPECT_EQ(doc->RecordCount(), 0);
  // With no record the number is -1, field values and Position are null, SetValue throws, and
  // Delete does nothing.
  EXPECT_EQ(doc->RecordNumber(), -1);
  EXPECT_TRUE(doc->Field(kCustSid)->Value().IsNull());
  EXPECT_TRUE(table->Position().IsNull());
  EXPECT_THROW(doc->Field(kLastName)->SetValue(Variant("x")), EOleException) << "no record to change";
  table->Delete();
  EXPECT_FALSE(table->Deleted());
}

// The seed holds 24 customers with SIDs 10000001 to 10000024, which index 2 orders ascending.
TEST_F(SeededStoreTest, MovesSetBofAndEofAsTheScanLoopsNeedThem) {
  auto table = db_->OpenTable(kCustomers);
  table->SetIndex(2);  // Cust Sid
  table->Open();
  auto doc = table->Document();
  ASSERT_EQ(doc->RecordCount(), 24);
  EXPECT_TRUE(table->Bof());
  EXPECT_FALSE(table->Eof());
  EXPECT_EQ(Sid(*table), 10000001);

  int walked = 0;
  int64_t previous = 0;
  // This is the usual scan loop. Next from the last record sets EOF and stays there, so after the
  // loop Sid is 10000024, not empty.
  for (; !table->Eof(); table->Next()) {
    EXPECT_GT(Sid(*table), previous);
    previous = Sid(*table);
    ++walked;
  }
  EXPECT_EQ(walked, 24);
  EXPECT_EQ(Sid(*table), 10000024) << "EOF keeps the last record current";
  EXPECT_FALSE(table->Bof());

  // A scan that found nothing goes back to where it started; EOF must stay set, or a
  // "while not EOF" loop over it would never end.
  doc->GoToRecord(5);
  EXPECT_TRUE(table->Eof());
  // GoToRecord moves the record number to 5 even while EOF stays set.
  EXPECT_EQ(doc->RecordNumber(), 5);

  // Prior from EOF clears it.
  table->Prior();
  EXPECT_FALSE(table->Eof());
  table->Last();
  EXPECT_FALSE(table->Eof()) << "Last stands on a record";
  EXPECT_EQ(Sid(*table), 10000024);
  table->First();
  EXPECT_TRUE(table->Bof());
  // Prior on the first record keeps BOF set and the cursor on SID 10000001.
  table->Prior();
  EXPECT_TRUE(table->Bof());
  EXPECT_EQ(Sid(*table), 10000001);
  table->Next();
  EXPECT_FALSE(table->Bof());
  // Record numbers start at 0, so one Next from the first record gives 1.
  EXPECT_EQ(doc->RecordNumber(), 1);

  // Close sets both flags and makes Next throw, while First opens the table again and stands on
  // the first record.
  table->Close();
  EXPECT_TRUE(table->Bof() && table->Eof());
  EXPECT_THROW(table->Next(), EOleException);
  table->First();  // opens again
  EXPECT_TRUE(table->IsOpen());
  EXPECT_EQ(Sid(*table), 10000001);
}

// ValueOrText returns true and points text at the row's stored text, leaving value untouched.
// Otherwise it returns false and fills value as Value would.
TEST_F(SeededStoreTest, ATextAsTheRecordHoldsItIsReadWithoutACopyAndAnyOtherValueAsValueGivesIt) {
  constexpr int32_t kCompany = 210, kChargeBalance = 243;
  auto table = db_->OpenTable(kCustomers);
  table->SetIndex(2);
  table->Open();
  auto doc = table->Document();
  ASSERT_TRUE(table->Seek("10000002", 0));  // a customer without a company
  // Setting value to "untouched" before each call shows whether ValueOrText wrote it.
  auto read = [&](int32_t AField, Variant& AValue, std::string_view& AText) {
    AValue = Variant("untouched");
    return doc->Field(AField)->ValueOrText(AValue, AText);
  };
  Variant value;
  std::string_view text;
  // A column the connection has not read before is not in the row yet: read as Value reads it.
  ASSERT_FALSE(read(kLastName, value, text));
  const std::string lastName = value.TextValue();
  EXPECT_EQ(lastName, doc->Field(kLastName)->Value().TextValue());
  // After Value has read the column, the text is in the row, so the second read takes the no-copy
  // path.
  ASSERT_TRUE(read(kLastName, value, text));
  EXPECT_EQ(text, lastName);
  EXPECT_EQ(value.TextValue(), "untouched");
  // Each field is read twice, so the second call sees the column already loaded. It must still
  // return false for a number or a null.
  for (int32_t field : {kCustSid, kChargeBalance, kCompany}) {
    SCOPED_TRACE(field);
    read(field, value, text);
    EXPECT_FALSE(read(field, value, text)) << "a number, or no value";
    EXPECT_EQ(value, doc->Field(field)->Value());
  }
  // The last field read is kCompany, which this customer leaves empty.
  EXPECT_TRUE(value.IsNull());
  // A change not yet posted, a record being added, no record: as Value gives them.
  ASSERT_TRUE(doc->WriteField(kLastName, Variant("Changed")));
  EXPECT_FALSE(read(kLastName, value, text));
  EXPECT_EQ(value.TextValue(), "Changed");
  doc->SetEditState(0);  // the store the other tests read stays as seeded
  // Once the edit is cancelled, the stored text is read without a copy again.
  ASSERT_TRUE(read(kLastName, value, text));
  EXPECT_EQ(text, lastName);
  // Neither a record being inserted nor a closed table has row text, so both give null through
  // value.
  table->Insert();
  EXPECT_FALSE(read(kLastName, value, text));
  EXPECT_TRUE(value.IsNull());
  table->Close();
  EXPECT_FALSE(read(kLastName, value, text));
  EXPECT_TRUE(value.IsNull());
}

TEST_F(SeededStoreTest, IndexesOrderTheRecordsAndKeepTheCurrentOne) {
  auto table = db_->OpenTable(kCustomers);
  table->SetIndex(1);  // Last Name
  table->Open();
  auto doc = table->Document();
  std::string previous;
  for (; !table->Eof(); table->Next()) {
    // Names are compared in upper case because the last-name index ignores case.
    std::string name = common::UpperCase(doc->Field(kLastName)->Value().TextValue());
    EXPECT_LE(previous, name);
    previous = name;
  }
  // The cursor goes to the second record in last-name order before the index changes.
  table->First();
  table->Next();
  int64_t current = Sid(*table);
  // Changing the index keeps the current record. Its number is then its place in SID order, e.g.
  // SID 10000003 becomes record 2.
  table->SetIndex(2);
  EXPECT_EQ(Sid(*table), current);
  EXPECT_EQ(doc->RecordNumber(), current - 10000001);
  EXPECT_THROW(table->SetIndex(3), EOleException) << "customers have no index 3";
}

// Each case leaves a cursor at a different start, and then the index is chosen.
TEST_F(SeededStoreTest, AnIndexChosenAtTheStartStandsOnTheFirstRecordOfItsOrder) {
  // The data-access objects open a table and then choose its index; a walk from
  // there must reach every record of the new order.
  struct Case {
    const char* start;
    void (*prepare)(IRdaTable&);
  };
  const Case cases[] = {
      {"just opened", [](IRdaTable&) {}},
      {"after First", [](IRdaTable& t) { t.Next(), t.Next(), t.First(); }},
      {"after a Prior from the first record", [](IRdaTable& t) { t.Prior(); }},
  };
  // For each index, a separate cursor first records which SID comes first in that order.
  for (int32_t index : {1, 2, 6}) {
    auto ordered = db_->OpenTable(kCustomers);
    ordered->SetIndex(index);
    ordered->Open();
    const int64_t firstInOrder = Sid(*ordered);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.start) + ", index " + std::to_string(index));
      auto table = db_->OpenTable(kCustomers);
      table->Open();
      c.prepare(*table);
      // Whatever the start, SetIndex must stand on record 0 with BOF set, and a walk must then
      // count all 24 records.
      table->SetIndex(index);
      EXPECT_TRUE(table->Bof());
      EXPECT_EQ(table->Document()->RecordNumber(), 0);
      EXPECT_EQ(Sid(*table), firstInOrder);
      int walked = 0;
      for (; !table->Eof(); table->Next()) ++walked;
      EXPECT_EQ(walked, 24);
    }
  }
}

// Text keys ignore case, so "BAKER" finds the first Baker in last-name order. A key that is absent
// or does not parse gives false.
TEST_F(SeededStoreTest, SeekFindsTheFirstRecordWithTheKeyOrLeavesTheCursor) {
  struct Case {
    int32_t index;
    std::string key;
    bool found;
    int64_t sid;
  };
  const Case cases[] = {
      {2, "10000007", true, 10000007},  // the invoice's customer look-up
      {2, "10000999", false, 0},
      {2, "not a number", false, 0},
      {6, "1012", true, 10000012},      // Cust Id
      {4, "555-0003", true, 10000003},  // Phone1
      {1, "BAKER", true, 10000003},     // text keys ignore case; the first of two Bakers
      {1, "Zzz", false, 0},
  };
  auto table = db_->OpenTable(kCustomers);
  table->Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    table->SetIndex(c.index);
    // First then Next puts the cursor on the second record, so a failed seek staying put is told
    // apart from a move to the first record.
    table->First();
    table->Next();
    int64_t before = Sid(*table);
    EXPECT_EQ(table->Seek(c.key, 0), c.found);
    EXPECT_EQ(Sid(*table), c.found ? c.sid : before);
  }
  // Index 0 means no index, so Seek must throw. Mode 1 is refused too, because only mode 0 is
  // accepted.
  table->SetIndex(0);
  EXPECT_THROW(table->Seek("1", 0), EOleException) << "no index chosen";
  table->SetIndex(2);
  EXPECT_THROW(table->Seek("10000001", 1), EOleException) << "only mode 0";
}

TEST_F(SeededStoreTest, SeekOnAClosedTableOpensIt) {
  auto inventory = db_->OpenTable(kInventory);
  inventory->SetIndex(1);  // UPC, looked up with 13 characters
  // Seek opens the closed table and stands on the match, the record whose field 1 is 3.
  EXPECT_TRUE(inventory->Seek("0400000000003", 0));
  EXPECT_TRUE(inventory->IsOpen());
  EXPECT_EQ(inventory->Document()->Field(1)->Value(), Variant(3));
  inventory->SetIndex(3);  // ALU
  EXPECT_TRUE(inventory->Seek("ALU-0010", 0));
  EXPECT_EQ(inventory->Document()->Field(208)->Value(), Variant(int64_t{20000010}));
}

// A bookmark taken under one index still finds the same record after the index changes and the
// cursor moves.
TEST_F(SeededStoreTest, PositionIsABookmarkOfTheRecord) {
  auto table = db_->OpenTable(kCustomers);
  table->SetIndex(2);
  table->Open();
  table->Next();
  table->Next();
  Variant mark = table->Position();
  ASSERT_FALSE(mark.IsNull());
  int64_t sid = Sid(*table);
  table->SetIndex(1);
  table->Last();
  table->SetPosition(Variant(std::to_string(mark.IntValue())));  // as the script's text arrives
  EXPECT_EQ(Sid(*table), sid);
  // An unknown bookmark and a non-numeric one both throw instead of leaving the cursor anywhere.
  EXPECT_THROW(table->SetPosition(Variant("999999")), EOleException);
  EXPECT_THROW(table->SetPosition(Variant("abc")), EOleException);
}

// A fresh invoice table shows the current month.
TEST_F(SeededStoreTest, TheInvoiceTableShowsOneMonth) {
  auto table = db_->OpenTable(kInvoices);
  auto today = common::DecodeDateTime(common::Now());
  EXPECT_EQ(table->Period(), (RdaPeriod{today.month, today.year})) << "the current month to begin with";
  struct Case {
    int32_t month, year, count;
  };
  // The seed has three invoices in each of February and March 2024, and none in January 2024 or
  // March 2023.
  for (const Case& c : {Case{3, 2024, 3}, Case{2, 2024, 3}, Case{1, 2024, 0}, Case{3, 2023, 0}}) {
    table->SetPeriod(c.month, c.year);
    table->Open();
    EXPECT_EQ(table->Document()->RecordCount(), c.count) << c.month << "/" << c.year;
  }
  // Changing the period of an open table reads the new month at once.
  table->SetPeriod(2, 2024);
  EXPECT_TRUE(table->IsOpen());
  EXPECT_EQ(table->Document()->RecordCount(), 3);
  // Month 13 is refused, and tables without a period throw on Period.
  EXPECT_THROW(table->SetPeriod(13, 2024), EOleException);
  EXPECT_THROW(db_->OpenTable(kCustomers)->Period(), EOleException) << "customers have no period";
}

// PeriodOfKey finds which month holds the invoice with a key under a given index, without changing
// the period shown or the current record.
TEST_F(SeededStoreTest, AnInvoiceKeyNamesItsMonthWhateverMonthTheTableShows) {
  auto table = db_->OpenTable(kInvoices);
  table->SetPeriod(3, 2024);
  table->SetIndex(1);
  table->Open();
  // The cursor stands on the second March invoice, whose SID is checked after each look-up.
  table->Next();
  const Variant current = table->Document()->Field(595)->Value();
  // The seed's first three invoices are of February 2024, the next three of March.
  struct Case {
    int32_t index;
    const char* key;
    std::optional<RdaPeriod> month;
  };
  // An unknown SID, a non-numeric key and an empty key all give no month.
  const Case cases[] = {
      {1, "30000001", RdaPeriod{2, 2024}}, {1, "30000003", RdaPeriod{2, 2024}}, {1, "30000006", RdaPeriod{3, 2024}},
      {9, "2", RdaPeriod{2, 2024}},        {9, "5", RdaPeriod{3, 2024}},        {1, "30000099", std::nullopt},
      {1, "abc", std::nullopt},            {1, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(table->PeriodOfKey(c.index, c.key), c.month);
    // Neither the month shown nor the record stood on moves.
    EXPECT_EQ(table->Period(), (RdaPeriod{3, 2024}));
    EXPECT_EQ(table->Document()->Field(595)->Value(), current);
  }
  // An index the invoice table lacks throws rather than returning no month.
  EXPECT_THROW(table->PeriodOfKey(77, "1"), EOleException) << "no such index";
  EXPECT_THROW(db_->OpenTable(kCustomers)->PeriodOfKey(2, "10000001"), EOleException) << "customers have no period";
}

// SubValue(field, sub id) reads one store's or one price level's value.
TEST_F(SeededStoreTest, SubIdsReadPerStoreAndPerPriceLevelValues) {
  auto table = db_->OpenTable(kInventory);
  table->SetIndex(3);
  ASSERT_TRUE(table->Seek("ALU-0001", 0));
  auto doc = table->Document();
  // Item 1 of the seed: quantity (7 + 3 * store) % 40, prices 9.99 less 10% per level.
  EXPECT_EQ(doc->SubValue(10, 1), Variant(10.0));
  EXPECT_EQ(doc->SubValue(10, 2), Variant(13.0));
  EXPECT_EQ(doc->SubValue(10, 3), Variant(16.0));
  EXPECT_EQ(doc->SubValue(10, 1), doc->Field(10)->Value()) << "sub id 1 is the plain value";
  // Level 2 is 9.99 less 10%, so 8.991 is stored as 8.99. Level 3, at 7.99, is read through field
  // 185.
  EXPECT_EQ(doc->SubValue(11, 1), Variant(9.99));
  EXPECT_EQ(doc->SubValue(11, 2), Variant(8.99));
  EXPECT_EQ(doc->SubValue(185, 3), Variant(7.99));
  EXPECT_TRUE(doc->SubValue(11, 4).IsNull()) << "a level without a price";
  // Sub id 0 and any id past kMaxPriceLevel are out of range.
  EXPECT_THROW(doc->SubValue(11, 0), EOleException);
  EXPECT_THROW(doc->SubValue(11, kMaxPriceLevel + 1), EOleException);
  EXPECT_THROW(doc->SubValue(5, 1), EOleException) << "Description1 has no sub values";
}

}  // namespace
}  // namespace tarvex::rda2
