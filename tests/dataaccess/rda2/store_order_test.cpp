// Walking a table in index order on a store larger than a cursor reads at a time: both ways,
// record numbers, seeks, bookmarks, NULL keys and keys shared by many records, what a
// walk sees of the records another connection adds or deletes meanwhile, walks that the
// connection interrupts, and what an idle connection holds of the store. The order the
// cursor must give is SQLite's own ORDER BY over the store file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "dataaccess/rda2/field_catalogue.h"
#include "support/store_fixture.h"
#include "support/store_readers.h"

namespace tarvex::rda2 {
namespace {

using testing::ACheckpointWaitsForAReader;
using testing::CommitPastTheServer;
using testing::CountRows;
using testing::IntColumn;
using testing::LoginTo;
using testing::TempFolder;
using testing::TestSeed;

constexpr int32_t kCustomers = 2, kInvoices = 5;
constexpr int32_t kCustSid = 245, kLastName = 213, kEMail = 237;
constexpr int kSeededCustomers = 700;

int64_t Sid(IRdaTable& table) {
  return table.Document()->Field(kCustSid)->Value().IntValue();
}

// The SIDs in the order "ORDER BY <column> [COLLATE NOCASE], rid" (by rid alone without one).
std::string OrderBy(const char* column, bool text) {
  if (!column) return " ORDER BY rid";
  return std::string(" ORDER BY ") + column + (text ? " COLLATE NOCASE" : "") + ", rid";
}

class OrderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    SeedOptions options = TestSeed();
    options.customers = kSeededCustomers;
    SeedDemoData(folder_->Path(), options);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override { db_ = LoginTo(folder_->Path()); }

  static std::vector<int64_t> Reference(const char* column, bool text) {
    return IntColumn(folder_->Path(), "SELECT f245 FROM t2" + OrderBy(column, text));
  }

  static TempFolder* folder_;
  std::unique_ptr<IRdaDB> db_;
};
TempFolder* OrderTest::folder_ = nullptr;

TEST_F(OrderTest, AWalkGivesTheIndexOrderBothWaysWithItsRecordNumbers) {
  struct Case {
    int32_t index;
    const char* column;
    bool text;
    const char* seekKey;
  };
  const Case cases[] = {
      {0, nullptr, false, nullptr},     // record order
      {1, "f213", true, "miller"},      // Last Name: 20 names, texts ignore case
      {2, "f245", false, "10000350"},   // Cust Sid
      {6, "f236", false, "1500"},       // Cust Id
      {7, "f210", true, "adams trading"},  // Company: two thirds have none, those come first
      {10, "f248", true, "VIP"},        // Mark1: two keys, hundreds of records each
  };
  // A walk that expects a page of records, or more than a step can read, reads the same.
  for (const int32_t expect : {0, 101, 5000})
  for (const Case& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index) + ", expecting " + std::to_string(expect));
    const std::vector<int64_t> ref = Reference(c.column, c.text);
    ASSERT_EQ(ref.size(), static_cast<size_t>(kSeededCustomers));
    auto table = db_->OpenTable(kCustomers);
    table->SetIndex(c.index);
    table->Open();
    table->ExpectRecords(expect);
    auto doc = table->Document();
    EXPECT_EQ(doc->RecordCount(), kSeededCustomers);

    std::vector<int64_t> walked;
    for (; !table->Eof(); table->Next()) {
      ASSERT_EQ(doc->RecordNumber(), static_cast<int32_t>(walked.size()));
      walked.push_back(Sid(*table));
    }
    EXPECT_EQ(walked, ref);
    EXPECT_EQ(Sid(*table), ref.back()) << "EOF keeps the last record current";

    std::vector<int64_t> back;
    for (table->Last(); !table->Bof(); table->Prior()) back.push_back(Sid(*table));
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, ref);
    EXPECT_EQ(Sid(*table), ref.front()) << "BOF keeps the first record current";

    // Numbers counted off from the start, from the current record and back to a noted one.
    for (int32_t n : {699, 0, 377, 376, 500, 3}) {
      doc->GoToRecord(n);
      EXPECT_EQ(Sid(*table), ref[n]) << n;
      EXPECT_EQ(doc->RecordNumber(), n);
    }
    EXPECT_THROW(doc->GoToRecord(kSeededCustomers), EOleException);
    EXPECT_EQ(Sid(*table), ref[3]) << "a number out of range moves nothing";
    doc->GoToRecord(200);
    const int32_t noted = doc->RecordNumber();
    while (!table->Eof()) table->Next();
    doc->GoToRecord(noted);
    EXPECT_EQ(Sid(*table), ref[200]);

    // A bookmark stands on its record again; its number is counted when asked for.
    doc->GoToRecord(123);
    Variant mark = table->Position();
    table->First();
    table->SetPosition(mark);
    EXPECT_EQ(doc->RecordNumber(), 123);

    if (!c.seekKey) continue;
    std::string where = std::string(c.column) + " = " +
                        (c.text ? "'" + std::string(c.seekKey) + "' COLLATE NOCASE" : std::string(c.seekKey));
    const int64_t first = CountRows(folder_->Path(), "SELECT f245 FROM t2 WHERE " + where + " ORDER BY rid LIMIT 1");
    const auto at = std::find(ref.begin(), ref.end(), first) - ref.begin();
    ASSERT_TRUE(table->Seek(c.seekKey, 0));
    EXPECT_EQ(Sid(*table), first);
    EXPECT_EQ(doc->RecordNumber(), at);
    table->Next();
    EXPECT_EQ(Sid(*table), ref[at + 1]);
    table->Prior();
    table->Prior();
    EXPECT_EQ(Sid(*table), ref[at - 1]) << "back across the start of the key";
  }
}

TEST_F(OrderTest, CursorsOfOneConnectionEachReadTheFieldsTheyAskFor) {
  std::map<int64_t, std::string> email;
  {
    auto all = db_->OpenTable(kCustomers);
    all->Open();
    for (; !all->Eof(); all->Next())
      email[Sid(*all)] = all->Document()->Field(kEMail)->Value().TextValue();
  }
  auto db = LoginTo(folder_->Path());  // a connection that has read nothing yet
  auto walker = db->OpenTable(kCustomers);
  walker->SetIndex(1);
  walker->Open();
  int walked = 0;
  for (; !walker->Eof(); walker->Next(), ++walked) {
    if (walked == 10) {
      // Another cursor asks for a field the walker has not read; the walker's records
      // read ahead lack it.
      auto other = db->OpenTable(kCustomers);
      other->Open();
      EXPECT_EQ(other->Document()->Field(kEMail)->Value().TextValue(), email[Sid(*other)]);
    }
    if (walked >= 5) {
      ASSERT_EQ(walker->Document()->Field(kEMail)->Value().TextValue(), email[Sid(*walker)]);
    }
  }
  EXPECT_EQ(walked, kSeededCustomers);
}

TEST_F(OrderTest, CursorsOfOneConnectionWalkInStepAndOneFreedMidWalkLeavesNothingBehind) {
  const std::vector<int64_t> byName = Reference("f213", true);
  const std::vector<int64_t> bySid = Reference("f245", false);
  // Each move of one comes between two of the other's, on one connection.
  auto a = db_->OpenTable(kCustomers);
  auto b = db_->OpenTable(kCustomers);
  a->SetIndex(1);
  b->SetIndex(2);
  a->Open();
  b->Open();
  std::vector<int64_t> walkedA, walkedB;
  while (!a->Eof() || !b->Eof()) {
    if (!a->Eof()) {
      walkedA.push_back(Sid(*a));
      a->Next();
    }
    if (!b->Eof()) {
      walkedB.push_back(Sid(*b));
      b->Next();
    }
  }
  EXPECT_EQ(walkedA, byName);
  EXPECT_EQ(walkedB, bySid);

  // A cursor freed in the middle of a walk; another walks the same order after it.
  {
    auto freed = db_->OpenTable(kCustomers);
    freed->SetIndex(1);
    freed->Open();
    for (int i = 0; i < 10; ++i) freed->Next();
    ASSERT_EQ(Sid(*freed), byName[10]);
  }
  auto after = db_->OpenTable(kCustomers);
  after->SetIndex(1);
  std::vector<int64_t> walked;
  for (after->Open(); !after->Eof(); after->Next()) walked.push_back(Sid(*after));
  EXPECT_EQ(walked, byName);
}

TEST_F(OrderTest, AWalkHoldsNothingOfTheStoreWhileItsConnectionIsIdle) {
  TempFolder folder;
  SeedOptions options = TestSeed();
  options.customers = 300;
  SeedDemoData(folder.Path(), options);
  const std::vector<int64_t> ref = IntColumn(folder.Path(), "SELECT f245 FROM t2" + OrderBy("f213", true));
  auto db = LoginTo(folder.Path());
  auto walker = db->OpenTable(kCustomers);
  walker->SetIndex(1);
  std::vector<int64_t> walked;
  for (walker->Open(); !walker->Eof(); walker->Next()) {
    walked.push_back(Sid(*walker));
    // Between two requests, after another program's commit, the log can be emptied; the
    // walk goes on where it was.
    if (walked.size() % 50 == 7) {
      CommitPastTheServer(folder.Path());
      db->Pause();
      EXPECT_FALSE(ACheckpointWaitsForAReader(folder.Path())) << "after " << walked.size() << " records";
    }
  }
  EXPECT_EQ(walked, ref);

  // Logged off in the middle of a walk: nothing stays held, and the cursor raises.
  walker->First();
  walker->Next();
  CommitPastTheServer(folder.Path());
  db->Logout();
  EXPECT_FALSE(ACheckpointWaitsForAReader(folder.Path()));
  EXPECT_THROW(walker->Next(), EOleException);
}

TEST_F(OrderTest, APostThatMovesTheCurrentRecordInTheOrderKeepsItCurrent) {
  TempFolder folder;
  SeedDemoData(folder.Path(), TestSeed());
  auto db = LoginTo(folder.Path());
  auto table = db->OpenTable(kCustomers);
  table->SetIndex(1);
  table->Open();
  table->Next();
  table->Next();
  const int64_t sid = Sid(*table);
  auto doc = table->Document();
  doc->WriteField(kLastName, Variant("Zzz"));
  table->Post();
  EXPECT_EQ(Sid(*table), sid);
  EXPECT_EQ(doc->RecordNumber(), 23) << "the last by name now";
  table->Next();
  EXPECT_TRUE(table->Eof());
  EXPECT_EQ(Sid(*table), sid);
}

TEST_F(OrderTest, AWalkSeesWhatAnotherConnectionAddsOrDeletesAheadOfIt) {
  // The same when the walk expects more records than the table holds and reads them at once.
  for (const int32_t expect : {0, 1000}) {
    SCOPED_TRACE("expecting " + std::to_string(expect));
    TempFolder folder;
    SeedOptions options = TestSeed();
    options.customers = 300;
    SeedDemoData(folder.Path(), options);
    const std::vector<int64_t> before =
        IntColumn(folder.Path(), "SELECT f245 FROM t2" + OrderBy("f213", true));
    auto walkerDb = LoginTo(folder.Path());
    auto writerDb = LoginTo(folder.Path());
    auto walker = walkerDb->OpenTable(kCustomers);
    walker->SetIndex(1);
    walker->Open();
    walker->ExpectRecords(expect);
    for (int i = 0; i < 3; ++i) walker->Next();
    ASSERT_EQ(Sid(*walker), before[3]);
    const std::string name = walker->Document()->Field(kLastName)->Value().TextValue();

    auto writer = writerDb->OpenTable(kCustomers);
    writer->SetIndex(2);
    for (int64_t gone : {before[4], before[250], before[3]}) {  // next, far ahead, the walker's own
      ASSERT_TRUE(writer->Seek(std::to_string(gone), 0));
      writer->Delete();
    }
    auto add = [&](const char* lastName) {
      writer->Insert();
      writer->Document()->WriteField(kLastName, Variant(lastName));
      writer->Post();
      return Sid(*writer);
    };
    const int64_t ahead = add(name.c_str());  // the end of the walker's name
    const int64_t behind = add("Aaron");

    EXPECT_EQ(Sid(*walker), before[3]) << "the current record reads as it was read";
    std::vector<int64_t> walked;
    for (walker->Next(); !walker->Eof(); walker->Next()) walked.push_back(Sid(*walker));

    std::vector<int64_t> expected =
        IntColumn(folder.Path(), "SELECT f245 FROM t2" + OrderBy("f213", true));
    std::erase_if(expected, [&](int64_t sid) {
      return sid == before[0] || sid == before[1] || sid == before[2] || sid == behind;
    });
    EXPECT_EQ(walked, expected);
    EXPECT_NE(std::find(walked.begin(), walked.end(), ahead), walked.end());
  }
}

TEST_F(OrderTest, TheInvoiceTableWalksOneMonthInIndexOrder) {
  const std::vector<int64_t> ref = IntColumn(
      folder_->Path(), "SELECT f595 FROM t5 WHERE f518 >= 45352 AND f518 < 45383" + OrderBy("f521", true));
  ASSERT_EQ(ref.size(), 3u) << "March 2024";
  auto table = db_->OpenTable(kInvoices);
  table->SetPeriod(3, 2024);
  table->SetIndex(2);  // by customer name
  table->Open();
  std::vector<int64_t> walked, back;
  for (; !table->Eof(); table->Next()) walked.push_back(table->Document()->Field(595)->Value().IntValue());
  for (table->Last(); !table->Bof(); table->Prior()) back.push_back(table->Document()->Field(595)->Value().IntValue());
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(walked, ref);
  EXPECT_EQ(back, ref);
}

}  // namespace
}  // namespace tarvex::rda2
