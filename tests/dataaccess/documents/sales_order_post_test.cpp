// Posting sales orders: held ones into the cache folder, finalised ones into
// Retail Pro with their items; finding them again by their SID.
#include "dataaccess/documents/sales_order_dao.h"

#include "common/date_time.h"
#include "dataaccess/documents/sales_order_deposit_dao.h"
#include "dataaccess/documents/sales_order_item_dao.h"
#include "support/documents_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarvex::dataaccess::testing {
namespace {

namespace fs = std::filesystem;

class SalesOrderPostTest : public DocumentsFixture {
 protected:
  // The order DAO is made here with CreateDAO rather than taken from the fixture, so TearDown
  // resets it before the fixture's own teardown runs.
  void SetUp() override {
    DocumentsFixture::SetUp();
    FOrder = CreateDAO<TSalesOrderDAO>(7, FWrapper.get(), nullptr);
    ASSERT_TRUE(FOrder->Open());
  }
  void TearDown() override {
    FOrder.reset();
    DocumentsFixture::TearDown();
  }

  // A new order with two lines by ALU.
  void InsertWithLines(const Variant& AHeld) {
    ASSERT_TRUE(FOrder->Insert());
    TSalesOrderItemDAO& items = *FOrder->Items();
    ASSERT_TRUE(items.Open());
    for (const char* alu : {"ALU-0001", "ALU-0002"}) {
      ASSERT_TRUE(items.Insert());
      items.SetColumnValue("Lookup ALU", Variant(alu));
      items.SetColumnValue("Qty", Variant(2));
      ASSERT_TRUE(items.Post(false));
    }
    if (!AHeld.IsNull()) FOrder->SetColumnValue("Held", AHeld);
  }

  // The held file's name is the cache folder, then SalesOrder_, then the SID in hex, then .xml.
  std::string HeldFile(const TSalesOrderDAO& AOrder) const {
    return FCache.Dir() + "SalesOrder_" + common::Int64ToHex(AOrder.SID()) + ".xml";
  }
  size_t CacheFileCount() const {
    size_t n = 0;
    // Only regular files are counted, so a subfolder in the cache never counts as a held order.
    for (const auto& entry : fs::directory_iterator(FCache.Path())) n += entry.is_regular_file() ? 1 : 0;
    return n;
  }
  int32_t StoredOrders() {
    // Stays -1 if the callback never sets it.
    int32_t count = -1;
    OnConnection([&] {
      auto table = FWrapper->RdaDB()->OpenTable(7);
      table->Open();
      count = table->Document()->RecordCount();
    });
    return count;
  }
  // A field of a stored order and of its items, found by the SID kept with it.
  Variant StoredField(int64_t ASID, int32_t AFieldID, int32_t AItem = -1) {
    Variant value = Variant::Null();
    OnConnection([&] {
      auto table = FWrapper->RdaDB()->OpenTable(7);
      // Table 7 is searched on index 12 by the SID as decimal text; with AItem given, nested table
      // 102 is moved to that record, 0 being the first line.
      table->SetIndex(12);
      table->Open();
      if (!table->Seek(std::to_string(ASID), 0)) throw std::runtime_error("not stored");
      auto document = table->Document();
      if (AItem < 0) {
        value = document->Field(AFieldID)->Value();
        return;
      }
      auto items = document->NestedTable(102);
      items->GoToRecord(AItem);
      value = items->Field(AFieldID)->Value();
    });
    return value;
  }

  std::unique_ptr<TSalesOrderDAO> FOrder;
};

TEST_F(SalesOrderPostTest, HeldValuesDecideBetweenTheCacheFileAndRetailPro) {
  struct Case {
    Variant Held;
    bool IsHeld;
  } cases[] = {{Variant("True"), true}, {Variant("1"), true},  {Variant("Y"), true},
               {Variant(" yes"), true}, {Variant(true), true}, {Variant("No"), false},
               {Variant("0"), false},   {Variant::Null(), false}};  // Null: "Held" left as Insert set it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Held.IsNull() ? std::string("untouched") : common::VariantToText(c.Held));
    const int32_t before = StoredOrders();
    const size_t files = CacheFileCount();
    InsertWithLines(c.Held);
    ASSERT_TRUE(FOrder->Post(false)) << FOrder->LastErrorMessage();
    // A held post adds one cache file and no store record; a finalising post adds one store record
    // and no file, after which the order counts as loaded from the database.
    EXPECT_EQ(StoredOrders(), before + (c.IsHeld ? 0 : 1));
    EXPECT_EQ(fs::exists(HeldFile(*FOrder)), c.IsHeld);
    EXPECT_EQ(CacheFileCount(), files + (c.IsHeld ? 1 : 0));
    EXPECT_EQ(FOrder->LoadedFromDatabase(), !c.IsHeld);
  }
  // "Held" Null: no post at all.
  ASSERT_TRUE(FOrder->Insert());
  FOrder->SetColumnValue("Held", Variant("null"));
  EXPECT_FALSE(FOrder->Post(false));
}

TEST_F(SalesOrderPostTest, EachWayOfAPostReachesWhatItShould) {
  const int32_t before = StoredOrders();
  InsertWithLines(Variant("Y"));
  ASSERT_TRUE(FOrder->Post(false));
  const int64_t sid = FOrder->SID();
  const std::string file = HeldFile(*FOrder);
  ASSERT_TRUE(fs::exists(file));

  // Edited and held again: the file, with the change.
  ASSERT_TRUE(FOrder->Locate("SO Sid", Variant(std::to_string(sid))));
  ASSERT_TRUE(FOrder->Edit());
  EXPECT_NE(Value(*FOrder, "Held"), Variant(false)) << "Edit keeps the hold: only \"Held\" set false lets go";
  FOrder->SetColumnValue("Held", Variant(" yes"));
  FOrder->SetColumnValue("Instructions", Variant("kept"));
  ASSERT_TRUE(FOrder->Post(false));
  // Still held, so the store count is unchanged and the file is rewritten with Instructions set to
  // "kept".
  EXPECT_EQ(StoredOrders(), before);

  // Held with "Y", then edited: finalised with its lines, the held file gone.
  ASSERT_TRUE(FOrder->Locate("SO Number", Variant(std::to_string(sid))));
  EXPECT_EQ(Text(*FOrder, "Instructions"), "kept");
  ASSERT_TRUE(FOrder->Edit());
  // Held false lets the order go: its fields and lines reach the store, the file is removed and
  // the SID stays the same.
  FOrder->SetColumnValue("Held", Variant(false));
  ASSERT_TRUE(FOrder->Post(false)) << FOrder->LastErrorMessage();
  EXPECT_EQ(StoredOrders(), before + 1);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(FOrder->SID(), sid);
  EXPECT_EQ(StoredField(sid, 611), Variant::Text("kept", common::VarType::OleStr));
  EXPECT_EQ(StoredField(sid, 512), Variant(2));
  EXPECT_EQ(StoredField(sid, 166, 1), Variant::Text("ALU-0002", common::VarType::OleStr));
  EXPECT_EQ(Value(*FOrder, "SO Number"), StoredField(sid, 600)) << "the number the store gave";
  EXPECT_EQ(Value(*FOrder, "Status"), Variant(2));

  // Posted again straight away, and edited: refused as finalised, nothing added.
  EXPECT_FALSE(FOrder->Post(false));
  EXPECT_EQ(FOrder->LastErrorCode(), kDAOConflict);
  ASSERT_TRUE(FOrder->Locate("SO Sid", Variant(std::to_string(sid))));
  EXPECT_TRUE(FOrder->LoadedFromDatabase());
  EXPECT_FALSE(FOrder->Edit());
  EXPECT_EQ(FOrder->LastErrorMessage(), "The sales order is finalised and cannot be changed");
  FOrder->SetColumnValue("Instructions", Variant("not stored"));
  EXPECT_FALSE(FOrder->Post(false));
  EXPECT_EQ(StoredOrders(), before + 1);
  EXPECT_EQ(StoredField(sid, 611), Variant::Text("kept", common::VarType::OleStr));
  EXPECT_EQ(CacheFileCount(), 0u);
}

TEST_F(SalesOrderPostTest, AFailedFinalisationAnswersFalseAndKeepsTheOrderForARetry) {
  const int32_t before = StoredOrders();
  InsertWithLines(Variant(true));
  ASSERT_TRUE(FOrder->Post(false));
  const std::string file = HeldFile(*FOrder);
  ASSERT_TRUE(FOrder->Locate("SO Sid", Variant(std::to_string(FOrder->SID()))));
  ASSERT_TRUE(FOrder->Edit());
  FOrder->SetColumnValue("Held", Variant(false));
  TLogCapture::Instance().Take();
  // The injected fault makes the finalising post fail. The error text is kept with code 0, and the
  // log names RdaDBThread_DoAddSalesOrderToDatabase. The store count, the held file and the two
  // lines all stay as they were.
  FFaults->FailPostAfter(1);
  EXPECT_FALSE(FOrder->Post(false));
  EXPECT_NE(FOrder->LastErrorMessage().find("injected failure"), std::string::npos) << FOrder->LastErrorMessage();
  EXPECT_EQ(FOrder->LastErrorCode(), 0);
  EXPECT_NE(TLogCapture::Instance().TakeText().find("RdaDBThread_DoAddSalesOrderToDatabase"), std::string::npos);
  EXPECT_EQ(StoredOrders(), before);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(FOrder->Items()->ItemCount(), 2);
  // The same post again, now that the store takes it.
  ASSERT_TRUE(FOrder->Post(false)) << FOrder->LastErrorMessage();
  EXPECT_EQ(StoredOrders(), before + 1);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(SalesOrderPostTest, TwoHeldOrdersAreEachFoundByTheirOwnValue) {
  InsertWithLines(Variant(true));
  FOrder->SetColumnValue("Instructions", Variant("first"));
  ASSERT_TRUE(FOrder->Post(false));
  const std::string first = std::to_string(FOrder->SID());
  // The second order has no lines and is held by its own Held value, so each look-up must pick the
  // right file.
  ASSERT_TRUE(FOrder->Insert());
  FOrder->SetColumnValue("Instructions", Variant("second"));
  FOrder->SetColumnValue("Held", Variant(true));
  ASSERT_TRUE(FOrder->Post(false));
  const std::string second = std::to_string(FOrder->SID());

  // Both columns find a held order by its SID text, and reopening Items reads that order's own
  // lines: 2 for the first order, 0 for the second.
  for (const char* column : {"SO Number", "SO Sid"}) {
    SCOPED_TRACE(column);
    ASSERT_TRUE(FOrder->Locate(column, Variant(first)));
    EXPECT_EQ(Text(*FOrder, "Instructions"), "first");
    EXPECT_EQ(Text(*FOrder, "SO Sid"), first);
    ASSERT_TRUE(FOrder->Items()->Open());
    EXPECT_EQ(FOrder->Items()->ItemCount(), 2);
    ASSERT_TRUE(FOrder->Locate(column, Variant(second)));
    EXPECT_EQ(Text(*FOrder, "Instructions"), "second");
    ASSERT_TRUE(FOrder->Items()->Open());
    EXPECT_EQ(FOrder->Items()->ItemCount(), 0);
  }
  // A filter on "SO Sid" opens the held order it names, and only it.
  FOrder->AddFilter(std::make_unique<TFilter>("sbs no", foEqual, Variant("1")));
  FOrder->AddFilter(std::make_unique<TFilter>("SO Sid", foEqual, Variant(first)));
  ASSERT_TRUE(FOrder->Open());
  ASSERT_FALSE(FOrder->Eof());
  EXPECT_EQ(Text(*FOrder, "Instructions"), "first");
  FOrder->Next();
  EXPECT_TRUE(FOrder->Eof());
  FOrder->AddFilter(std::make_unique<TFilter>("sbs no", foEqual, Variant("2")));
  ASSERT_TRUE(FOrder->Open());
  EXPECT_TRUE(FOrder->Eof()) << "the other filters hold for a held order too";
  FOrder->ClearFilters();

  // A held order is no record of the table: a delete voids its held file and reaches none.
  const int32_t stored = StoredOrders();
  ASSERT_TRUE(FOrder->Open());
  ASSERT_TRUE(FOrder->Locate("SO Sid", Variant(first)));
  EXPECT_TRUE(FOrder->Delete()) << FOrder->LastErrorMessage();
  EXPECT_EQ(StoredOrders(), stored);
  EXPECT_FALSE(FOrder->Locate("SO Sid", Variant(first)));

  // A new order started after a stored one reads none of its lines.
  ASSERT_TRUE(FOrder->Locate("SO Sid", Variant("30000001")));
  EXPECT_TRUE(FOrder->LoadedFromDatabase());
  ASSERT_TRUE(FOrder->Insert());
  EXPECT_FALSE(FOrder->LoadedFromDatabase());
  ASSERT_TRUE(FOrder->Items()->Open());
  EXPECT_EQ(FOrder->Items()->ItemCount(), 0);
}

TEST_F(SalesOrderPostTest, AValueThatIsNoSIDNamesNoFile) {
  InsertWithLines(Variant(true));
  ASSERT_TRUE(FOrder->Post(false));
  // A file an outside name could point at, beside the cache folder.
  const std::string outside = FCache.Dir() + "../SalesOrder_x.xml";
  fs::copy_file(HeldFile(*FOrder), outside, fs::copy_options::overwrite_existing);
  // None of these values is a SID, so neither column locates anything, even with a SalesOrder_
  // file sitting just outside the cache folder.
  for (const char* value : {"../x", "1/../2", "x", "", "0"}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(FOrder->Locate("SO Number", Variant(value)));
    EXPECT_FALSE(FOrder->Locate("SO Sid", Variant(value)));
  }
  fs::remove(outside);
  // A stored order is found by its number through RDA2.
  ASSERT_TRUE(FOrder->Locate("SO Number", Variant("1")));
  EXPECT_EQ(Text(*FOrder, "SO Sid"), "30000001");
  ASSERT_TRUE(FOrder->Items()->Open());
  EXPECT_EQ(FOrder->Items()->ItemCount(), 2);
}

TEST_F(SalesOrderPostTest, TheCallersNoteAndItemPriceReachTheStore) {
  InsertWithLines(Variant(true));
  FOrder->SetColumnValue("Note", Variant("call first"));
  FOrder->SetColumnValue("Freight Amt", Variant(7.5));
  TSalesOrderItemDAO& items = *FOrder->Items();
  ASSERT_TRUE(items.First());
  ASSERT_TRUE(items.Edit());
  items.SetColumnValue("Price", Variant(3.5));
  items.SetColumnValue("PWT", Variant(3.79));
  ASSERT_TRUE(items.Post(false));
  ASSERT_TRUE(FOrder->Post(false));
  // Read back from the file: what the caller set is no longer marked as set.
  const int64_t sid = FOrder->SID();
  ASSERT_TRUE(FOrder->Locate("SO Sid", Variant(std::to_string(sid))));
  ASSERT_TRUE(FOrder->Edit());
  FOrder->SetColumnValue("Held", Variant(false));
  TLogCapture::Instance().Take();
  ASSERT_TRUE(FOrder->Post(false)) << FOrder->LastErrorMessage();
  const std::string log = TLogCapture::Instance().TakeText();
  // The finalising post must log no "Unable to set value", so every default is accepted by the
  // store.
  EXPECT_EQ(log.find("Unable to set value"), std::string::npos) << "the store takes every default: " << log;
  // What the caller set before the hold must win over defaults of attributes that share the same
  // store field: Note over Item Note, Freight Amt over Shipping Amt DB, Price over Inven P$ and
  // PWT over Orig P$T$.
  EXPECT_EQ(StoredField(sid, 616), Variant::Text("call first", common::VarType::OleStr)) << "not Item Note's ''";
  EXPECT_EQ(StoredField(sid, 505), Variant(7.5)) << "not Shipping Amt DB's 0";
  EXPECT_EQ(StoredField(sid, 11, 0), Variant(3.5)) << "not Inven P$'s Null";
  EXPECT_EQ(StoredField(sid, 116, 0), Variant(3.79)) << "not Orig P$T$'s Null";
  // The SID itself is stored in field 599.
  EXPECT_EQ(StoredField(sid, 599), Variant(sid));
}

// Ordered Date and Create Date are one field of the store, which both start
// with the moment the order was made: the date the caller gives the order is
// the one stored, whether the order was finalised at once or held and read
// back first; a create date set in the finalising post itself is taken.
TEST_F(SalesOrderPostTest, TheOrderedDateTheCallerGivesIsTheOneStored) {
  // CreateDateAtFinalisation, when given, is set during the finalising post and takes the place of
  // the earlier Ordered Date.
  struct TCase {
    const char* What;
    bool HeldFirst;
    const char* CreateDateAtFinalisation;  // nullptr: not set
    const char* Stored;
  };
  const TCase cases[] = {
      {"finalised at once", false, nullptr, "2024-02-03"},
      {"held and read back", true, nullptr, "2024-02-03"},
      {"create date set at the finalisation", true, "2024-05-06T08:00:00", "2024-05-06"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    InsertWithLines(Variant(c.HeldFirst));
    // Ordered Date is set after the lines are added and before the first post, whichever path the
    // case takes afterwards.
    FOrder->SetColumnValue("Ordered Date", Variant("2024-02-03T09:30:00"));
    ASSERT_TRUE(FOrder->Post(false)) << FOrder->LastErrorMessage();
    const int64_t sid = FOrder->SID();
    if (c.HeldFirst) {
      ASSERT_TRUE(FOrder->Locate("SO Sid", Variant(std::to_string(sid))));
      ASSERT_TRUE(FOrder->Edit());
      if (c.CreateDateAtFinalisation)
        FOrder->SetColumnValue("Create Date", Variant(c.CreateDateAtFinalisation));
      FOrder->SetColumnValue("Held", Variant(false));
      ASSERT_TRUE(FOrder->Post(false)) << FOrder->LastErrorMessage();
    }
    const Variant stored = StoredField(sid, 606);
    ASSERT_TRUE(stored.IsDate()) << common::VariantToText(stored);
    // Only the day is compared, by formatting the stored date value as yyyy-mm-dd.
    EXPECT_EQ(common::FormatDateTime("yyyy-mm-dd", stored.FloatValue()), c.Stored);
  }
}

TEST_F(SalesOrderPostTest, AHeldOrderNeedsNoRecordOfAnEmptyTable) {
  // Every record of table 7 is deleted first, so the held order is finalised into an empty table.
  OnConnection([&] {
    auto table = FWrapper->RdaDB()->OpenTable(7);
    table->Open();
    while (!table->Eof()) table->Delete();
  });
  ASSERT_EQ(StoredOrders(), 0);
  ASSERT_TRUE(FOrder->Open());
  InsertWithLines(Variant(true));
  ASSERT_TRUE(FOrder->Post(false));
  const std::string sid = std::to_string(FOrder->SID());
  ASSERT_TRUE(FOrder->Open());
  ASSERT_TRUE(FOrder->Locate("SO Sid", Variant(sid)));
  ASSERT_TRUE(FOrder->Edit());
  FOrder->SetColumnValue("Held", Variant(false));
  // A third line is added during the finalising edit, next to the two held lines.
  ASSERT_TRUE(FOrder->Items()->Insert());
  FOrder->Items()->SetColumnValue("Qty", Variant(1));
  ASSERT_TRUE(FOrder->Items()->Post(false));
  ASSERT_TRUE(FOrder->Post(false)) << FOrder->LastErrorMessage();
  EXPECT_EQ(StoredOrders(), 1);
  // Field 512 reads 3 with the line added at finalisation, where the test with two lines read 2.
  EXPECT_EQ(StoredField(FOrder->SID(), 512), Variant(3));
}

}  // namespace
}  // namespace tarvex::dataaccess::testing
