// Documents of the embedded store: field values and metadata, edit state, posts all or
// nothing, nested tables, tenders, deletes and the failures a test can arm.
#include <gtest/gtest.h>

#include "support/store_fixture.h"

namespace tarvex::rda2 {
namespace {

using common::VarType;
using testing::CountRows;
using testing::LoginTo;
using testing::TempFolder;
using testing::TestSeed;

// Table ids of customers, invoices and sales orders.
constexpr int32_t kCustomers = 2, kInvoices = 5, kSalesOrders = 7;

class DocumentTest : public ::testing::Test {
 protected:
  // Each test seeds a fresh folder, because these tests write. The fault injector is handed to the
  // connection so tests can arm failures on it.
  void SetUp() override {
    SeedDemoData(folder_.Path(), TestSeed());
    faults_ = std::make_shared<RdaFaultInjector>();
    db_ = LoginTo(folder_.Path(), {faults_});
  }
  // The March 2024 invoice with the given SID, open and current.
  std::shared_ptr<IRdaTable> Invoice(int64_t sid) {
    auto table = db_->OpenTable(kInvoices);
    table->SetPeriod(3, 2024);
    table->SetIndex(1);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(table->Seek(std::to_string(sid), 0));
    return table;
  }
  // Opens customers by the Cust Sid index and stands on the given SID.
  std::shared_ptr<IRdaTable> Customer(int64_t sid) {
    auto table = db_->OpenTable(kCustomers);
    table->SetIndex(2);
    EXPECT_TRUE(table->Seek(std::to_string(sid), 0));
    return table;
  }

  TempFolder folder_;
  std::shared_ptr<RdaFaultInjector> faults_;
  std::unique_ptr<IRdaDB> db_;
};

// Checks field 245's catalogue entry, its name, label and unique id, together with its value.
TEST_F(DocumentTest, FieldsReportTheirCatalogueEntry) {
  auto doc = Customer(10000001)->Document();
  IRdaField* sid = doc->Field(245);
  ASSERT_NE(sid, nullptr);
  EXPECT_EQ(sid->BaseDomain(), 6);
  EXPECT_EQ(sid->Name(), "CUST_SID");
  EXPECT_EQ(sid->Label(), "Cust Sid");
  EXPECT_EQ(sid->UniqueAttrID(), 20245);
  EXPECT_FALSE(sid->HasReference());
  EXPECT_EQ(sid->Value(), Variant(int64_t{10000001}));
  EXPECT_TRUE(doc->Field(54)->HasReference()) << "Tax Area";
  EXPECT_EQ(doc->Field(212)->Value(), Variant::Text("Ben", VarType::OleStr)) << "texts come as OLE strings";
  EXPECT_EQ(doc->Field(107)->Value().Type(), VarType::Int32);
  // An unknown field id gives nullptr rather than throwing.
  for (int32_t missing : {0, 10001, 10007, 99999}) EXPECT_EQ(doc->Field(missing), nullptr) << missing;
}

// The cases run in order on one record, so a refused value leaves the previous one. For example
// "abc" after 2.5 keeps 2.
TEST_F(DocumentTest, ValuesAreConvertedToTheFieldsDomainOrRefused) {
  auto table = Customer(10000002);
  auto doc = table->Document();
  const Variant leapDay =
      Variant::DateTime(common::EncodeDate(2024, 2, 29) + common::EncodeTime(10, 30, 0, 0));
  struct Case {
    int32_t field;
    Variant in;
    bool taken;
    Variant stored;
  };
  // 2.5 rounds to even, giving 2. Blank text clears a number. Field 217 keeps only its first 10
  // characters. An ISO date is taken, a dotted one refused.
  const Case cases[] = {
      {236, Variant("42"), true, Variant(42)},        // integer from text
      {236, Variant(2.5), true, Variant(2)},          // halves to even
      {236, Variant("abc"), false, Variant(2)},       // refused: the value stays
      {236, Variant(""), true, Variant::Null()},      // blank clears a number
      {270, Variant("false"), true, Variant(false)},  // Boolean from text
      {270, Variant(int32_t{3}), true, Variant(true)},
      {217, Variant("123456789012"), true, Variant::Text("1234567890", VarType::OleStr)},  // cut to size
      {242, Variant("12.5"), true, Variant(12.5)},
      {244, Variant("2024-02-29T10:30:00Z"), true, leapDay},
      {244, Variant("29.02.2024"), false, leapDay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(doc->Field(c.field)->SetValue(c.in), c.taken);
    EXPECT_EQ(doc->Field(c.field)->Value(), c.stored);
  }
  // Posting and reading the record anew shows the truncation was stored.
  table->Post();
  table->Close();
  EXPECT_EQ(Customer(10000002)->Document()->Field(217)->Value().TextValue(), "1234567890");
}

TEST_F(DocumentTest, CancellingTheEditStateRestoresTheRecord) {
  auto table = Customer(10000004);
  auto doc = table->Document();
  EXPECT_FALSE(doc->Modified());
  EXPECT_EQ(doc->EditState(), 0);
  // Edit state -1 marks the record as being edited. Setting 0 cancels and restores the stored
  // values, and 1 is refused.
  doc->SetEditState(-1);
  EXPECT_EQ(doc->EditState(), -1);
  doc->WriteField(213, Variant("Changed"));
  EXPECT_TRUE(doc->Modified());
  EXPECT_EQ(doc->Field(213)->Value().TextValue(), "Changed");
  doc->SetEditState(0);
  EXPECT_FALSE(doc->Modified());
  EXPECT_EQ(doc->EditState(), 0);
  EXPECT_EQ(doc->Field(213)->Value().TextValue(), "Irving");
  EXPECT_THROW(doc->SetEditState(1), EOleException);

  // A cancelled insert leaves the record that was current before it.
  table->Insert();
  doc->WriteField(213, Variant("New"));
  doc->SetEditState(0);
  EXPECT_EQ(doc->Field(245)->Value(), Variant(int64_t{10000004}));
  EXPECT_EQ(CountRows(folder_.Path(), "SELECT COUNT(*) FROM t2"), 24);
}

// Moving off a record posts its change, while RefreshRecord drops a change not yet posted.
TEST_F(DocumentTest, MovingPostsChangesAndRefreshDropsThem) {
  auto table = Customer(10000005);
  auto doc = table->Document();
  doc->WriteField(221, Variant("Moved"));
  table->Next();
  table->Prior();
  EXPECT_EQ(doc->Field(221)->Value().TextValue(), "Moved");
  doc->WriteField(221, Variant("Dropped"));
  doc->RefreshRecord();
  EXPECT_EQ(doc->Field(221)->Value().TextValue(), "Moved");
  // An insert nothing was written to is no record.
  table->Insert();
  table->Next();
  EXPECT_EQ(CountRows(folder_.Path(), "SELECT COUNT(*) FROM t2"), 24);
}

TEST_F(DocumentTest, NewRecordsGetTheirNumbersAndNestedTablesGrowAndShrink) {
  auto table = db_->OpenTable(kInvoices);
  auto doc = table->Document();
  auto items = doc->NestedTable(101);
  // Before the table has a record, the nested table has none to go to.
  EXPECT_THROW(items->GoToRecord(0), EOleException);
  table->Insert();
  doc->WriteField(371, Variant("Counter sale"));
  // Growing the count adds empty nested records that the loop then fills.
  items->SetRecordCount(2);
  EXPECT_EQ(items->RecordCount(), 2);
  EXPECT_TRUE(items->Field(1)->Value().IsNull()) << "a new nested record is empty";
  for (int32_t i = 0; i < 2; ++i) {
    items->GoToRecord(i);
    items->WriteField(1, Variant(i + 1));
    items->WriteField(10, Variant(2.0));
    items->WriteField(41, Variant(4.5));
  }
  table->Post();
  // The store numbers the invoice (field 595 SID, 560 number) and links its items to it.
  Variant sid = doc->Field(595)->Value();
  EXPECT_EQ(sid, Variant(int64_t{30000007}));
  EXPECT_EQ(doc->Field(560)->Value(), Variant(7));
  EXPECT_EQ(doc->Field(518)->Value().Type(), VarType::Date) << "a new invoice is dated now";
  ASSERT_EQ(items->RecordCount(), 2);
  items->GoToRecord(1);
  EXPECT_EQ(items->Field(595)->Value(), sid);
  EXPECT_EQ(items->Field(1)->Value(), Variant(2));

  // Shrinking the nested count marks the record modified, and the post deletes the dropped row.
  items->SetRecordCount(1);
  EXPECT_EQ(doc->EditState(), -1);
  table->Post();
  EXPECT_EQ(CountRows(folder_.Path(),
                      "SELECT COUNT(*) FROM n101 WHERE parent=(SELECT rid FROM t5 WHERE f595=30000007)"),
            1);
  EXPECT_THROW(doc->NestedTable(102), EOleException) << "sales-order items are not in invoices";
  EXPECT_THROW(items->NestedTable(101), EOleException);
}

// The first sales order has two items and one record in each of tables 103 and 104.
TEST_F(DocumentTest, NestedTablesFollowTheCurrentRecordAndCancelWithIt) {
  auto table = db_->OpenTable(kSalesOrders);
  table->Open();
  auto doc = table->Document();
  auto items = doc->NestedTable(102);
  EXPECT_EQ(items->RecordCount(), 2);
  EXPECT_EQ(doc->NestedTable(103)->RecordCount(), 1);
  EXPECT_EQ(doc->NestedTable(104)->RecordCount(), 1);
  // Growing and writing nested records marks the parent modified, and cancelling restores the two
  // stored items and their values.
  items->SetRecordCount(5);
  items->GoToRecord(4);
  items->WriteField(10, Variant(1.0));
  EXPECT_TRUE(doc->Modified());
  doc->SetEditState(0);
  EXPECT_EQ(items->RecordCount(), 2);
  items->GoToRecord(0);
  EXPECT_EQ(items->Field(10)->Value(), Variant(2.0));
}

TEST_F(DocumentTest, TendersAreAddedToTheRecordAndStoredWithIt) {
  auto table = Invoice(30000004);  // paid by card
  auto doc = table->Document();
  auto tenders = doc->Tender()->Tenders();
  ASSERT_EQ(tenders->Count(), 1);
  auto card = tenders->Item(0);
  // Tender properties are read by name, ignoring case. Unknown names throw, and a posted tender
  // refuses changes.
  EXPECT_EQ(card->GetProperty("TenderType"), Variant(2));
  EXPECT_EQ(card->GetProperty("cardtype").TextValue(), "VISA") << "names ignore case";
  EXPECT_THROW(card->GetProperty("Colour"), EOleException);
  EXPECT_THROW(card->SetProperty("Amount", Variant(1.0)), EOleException) << "a posted tender stays";
  // Tender type 13 is refused. Type 0 adds a new tender, whose Amount is converted from text.
  EXPECT_THROW(doc->Tender()->AddTender(13), EOleException);

  auto cash = doc->Tender()->AddTender(0);
  cash->SetProperty("Amount", Variant("10.5"));
  cash->SetProperty("Desc", Variant("Change"));
  EXPECT_EQ(tenders->Count(), 2);
  // After the post and a fresh seek, the new tender is stored as the second one.
  table->Post();
  table->Close();
  auto again = Invoice(30000004)->Document()->Tender()->Tenders();
  ASSERT_EQ(again->Count(), 2);
  EXPECT_EQ(again->Item(1)->GetProperty("Amount"), Variant(10.5));
  // Customers have no tenders, so Tender() throws.
  EXPECT_THROW(db_->OpenTable(kCustomers)->Document()->Tender(), EOleException);
}

TEST_F(DocumentTest, APostFailingHalfWayLeavesNothingWritten) {
  auto table = db_->OpenTable(kInvoices);
  auto doc = table->Document();
  table->Insert();
  doc->WriteField(371, Variant("Never stored"));
  auto items = doc->NestedTable(101);
  items->SetRecordCount(2);
  items->GoToRecord(0);
  items->WriteField(1, Variant(1));
  doc->Tender()->AddTender(0)->SetProperty("Amount", Variant(5.0));
  // Two steps run before the failure, and the whole post is rolled back.
  faults_->FailPostAfter(2);  // the header and the clearing of its items run, then it fails
  EXPECT_THROW(table->Post(), EOleException);
  // The seed's counts are unchanged: six invoices, twelve invoice items, six tenders.
  EXPECT_EQ(CountRows(folder_.Path(), "SELECT COUNT(*) FROM t5"), 6);
  EXPECT_EQ(CountRows(folder_.Path(), "SELECT COUNT(*) FROM n101"), 12);
  EXPECT_EQ(CountRows(folder_.Path(), "SELECT COUNT(*) FROM tender"), 6);
  EXPECT_TRUE(doc->Modified()) << "the changes are kept for a retry or a cancel";
  // Retrying the same post stores one invoice and two items: 6 + 1 and 12 + 2.
  table->Post();
  EXPECT_EQ(CountRows(folder_.Path(), "SELECT COUNT(*) FROM t5"), 7);
  EXPECT_EQ(CountRows(folder_.Path(), "SELECT COUNT(*) FROM n101"), 14);
}

TEST_F(DocumentTest, DeleteRemovesTheRecordWithItsNestedRecordsUnlessRefused) {
  auto table = Invoice(30000005);
  auto doc = table->Document();
  int32_t before = doc->RecordCount();
  // The refusal applies to one delete only, so that Delete leaves the record and the count as they
  // were.
  faults_->RefuseNextDelete();
  table->Delete();
  EXPECT_FALSE(table->Deleted());
  EXPECT_EQ(doc->RecordCount(), before);

  // The next Delete removes the invoice, its items and its tenders, and then stands on the
  // following record.
  table->Delete();
  EXPECT_TRUE(table->Deleted());
  EXPECT_EQ(doc->RecordCount(), before - 1);
  EXPECT_EQ(doc->Field(595)->Value(), Variant(int64_t{30000006})) << "the next record is current";
  EXPECT_EQ(CountRows(folder_.Path(), "SELECT COUNT(*) FROM t5 WHERE f595=30000005"), 0);
  EXPECT_EQ(CountRows(folder_.Path(), "SELECT COUNT(*) FROM n101 WHERE f595=30000005"), 0);
  EXPECT_EQ(CountRows(folder_.Path(), "SELECT COUNT(*) FROM tender WHERE parent NOT IN (SELECT rid FROM t5)"),
            0);

  // Deleting 30000006, the last March invoice, leaves 30000004 current, the new last one.
  table->Delete();  // the last one: the cursor falls back to the new last record
  EXPECT_TRUE(table->Deleted());
  EXPECT_EQ(doc->Field(595)->Value(), Variant(int64_t{30000004}));
}

TEST_F(DocumentTest, ArmedTransientFailuresHitOnceAndSayTheyAreTransient) {
  auto table = Customer(10000001);
  // One armed Move failure must throw EOleException marked transient.
  faults_->FailTransient(RdaFaultPoint::Move);
  try {
    table->Next();
    FAIL() << "no failure";
  } catch (const EOleException& e) {
    EXPECT_TRUE(e.IsTransient());
    EXPECT_STREQ(e.ClassName(), "EOleException");
  }
  // The failed Next did not move the cursor, so this Next reaches 10000002.
  table->Next();
  EXPECT_EQ(table->Document()->Field(245)->Value(), Variant(int64_t{10000002}));
  // A count of 2 fails the next two Opens, and the third succeeds.
  faults_->FailTransient(RdaFaultPoint::Open, 2);
  EXPECT_THROW(table->Open(), EOleException);
  EXPECT_THROW(table->Open(), EOleException);
  EXPECT_NO_THROW(table->Open());
}

}  // namespace
}  // namespace tarvex::rda2
