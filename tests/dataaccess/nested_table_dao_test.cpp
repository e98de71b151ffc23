/*
 * Tests the nested-table layer over the item table of the invoice the fixture opens. Read builds
 * one row per record, and Write stores edits, inserts and deletes back into the document. After
 * the invoice is posted, ReadBack opens the invoice table a second time and reads its items into a
 * fresh list to check what was stored. Values given as texts are converted to each field's type by
 * Write, and a value its field cannot take makes Write throw.
 */
#include "dataaccess/nested_table_dao.h"

#include "layers_fixture.h"

#include <gtest/gtest.h>

namespace tarvex::dataaccess::testing {
namespace {

using common::Variant;
using common::VarType;

class NestedTableDAOTest : public LayersFixture {
 protected:
  // The items of the first invoice, read through a connection of its own.
  std::unique_ptr<TTestItems> ReadBack() {
    // The second table is opened for the same period as the fixture's, so its document is the same
    // first invoice.
    OnConnection([&] {
      FCheckTable = FWrapper->RdaDB()->OpenTable(5);
      FCheckTable->SetPeriod(3, 2024);
      FCheckTable->Open();
    });
    std::shared_ptr<rda2::IRdaDocument> items;
    OnConnection([&] { items = FCheckTable->Document()->NestedTable(101); });
    auto list = NewItems(items);
    // Read fills the new list's row table from the document's records.
    list->Read();
    return list;
  }
  void PostInvoice() {
    OnConnection([&] { FInvoices->Post(); });
  }
  void TearDown() override {
    // The check table is released before the base teardown drops the connection.
    FCheckTable.reset();
    LayersFixture::TearDown();
  }

  std::shared_ptr<rda2::IRdaTable> FCheckTable;
};

TEST_F(NestedTableDAOTest, ReadMakesOneRowPerRecord) {
  int32_t records = 0;
  std::string firstDesc;
  OnConnection([&] {
    records = FItemsDoc->RecordCount();
    FItemsDoc->GoToRecord(0);
    // Field 5 is the one mapped to Desc1.
    firstDesc = FItemsDoc->Field(5)->Value().TextValue();
  });
  ASSERT_GT(records, 0);
  auto list = NewItems(FItemsDoc);
  list->Read();
  ASSERT_EQ(list->RowTable()->Rows().Count(), records);
  EXPECT_EQ(list->RowTable()->Rows().Items(0)->Values(kDesc1).TextValue(), firstDesc);
  // "Local Only" has no RDA2 field, so Read leaves it Null.
  EXPECT_TRUE(list->RowTable()->Rows().Items(0)->Values(kLocal).IsNull());
  EXPECT_EQ(list->RowTable()->Attributes()->Items(kDesc1)->BaseDomain, 1);
  // The list goes before the fixture's documents and connection.
  list.reset();
}

TEST_F(NestedTableDAOTest, WriteRoundTripsTypedValues) {
  auto list = NewItems(FItemsDoc);
  list->Read();
  ASSERT_TRUE(list->Open());
  const int32_t before = list->RowTable()->Rows().Count();
  ASSERT_TRUE(list->First());
  // Values as scripts give them: texts, whatever the field's type.
  ASSERT_TRUE(list->SetColumnValue("Desc1", Variant("Blue shirt")));
  // Qty gets the text "2.5" and Item_Sid a value above 32 bits, 1 << 40; each must come back with
  // its field's type.
  ASSERT_TRUE(list->SetColumnValue("Qty", Variant("2.5")));
  ASSERT_TRUE(list->SetColumnValue("UDF2", Variant(45366.75)));
  ASSERT_TRUE(list->SetColumnValue("Detax", Variant("true")));
  ASSERT_TRUE(list->SetColumnValue("Item_Pos", Variant("7")));
  ASSERT_TRUE(list->SetColumnValue("Item_Sid", Variant(int64_t{1} << 40)));
  ASSERT_TRUE(list->SetColumnValue("Local Only", Variant("server only")));
  ASSERT_TRUE(list->Post(false));
  ASSERT_TRUE(list->Insert());
  ASSERT_TRUE(list->SetColumnValue("Desc1", Variant("Added")));
  ASSERT_TRUE(list->SetColumnValue("Qty", Variant(1.25)));
  ASSERT_TRUE(list->Post(false));
  // Write pushes the rows into the document, and the invoice must then be posted for ReadBack to
  // see them.
  list->Write();
  PostInvoice();

  auto back = ReadBack();
  const TRows& rows = back->RowTable()->Rows();
  // The inserted row is appended after the existing ones, at index "before".
  ASSERT_EQ(rows.Count(), before + 1);
  const TRow& first = *rows.Items(0);
  EXPECT_EQ(first.Values(kDesc1).TextValue(), "Blue shirt");
  EXPECT_TRUE(first.Values(kQty).IsFloat());
  EXPECT_DOUBLE_EQ(first.Values(kQty).FloatValue(), 2.5);
  EXPECT_TRUE(first.Values(kUDF2).IsDate());
  // UDF2 was given a plain number and comes back as a date holding the same value.
  EXPECT_DOUBLE_EQ(first.Values(kUDF2).FloatValue(), 45366.75);
  EXPECT_EQ(first.Values(kDetax), Variant(true));
  EXPECT_EQ(first.Values(kItemPos).IntValue(), 7);
  EXPECT_EQ(first.Values(kItemSid).IntValue(), int64_t{1} << 40);
  // "server only" was set on a column with no store field, so it is not stored and reads back
  // Null.
  EXPECT_TRUE(first.Values(kLocal).IsNull());
  EXPECT_EQ(rows.Items(before)->Values(kDesc1).TextValue(), "Added");
  EXPECT_DOUBLE_EQ(rows.Items(before)->Values(kQty).FloatValue(), 1.25);
  list.reset();
  back.reset();
}

TEST_F(NestedTableDAOTest, RowsRemovedFromTheListLeaveTheDocument) {
  auto list = NewItems(FItemsDoc);
  list->Read();
  ASSERT_TRUE(list->Open());
  // At least two rows, so that one is removed and one stays.
  ASSERT_TRUE(list->Insert());
  ASSERT_TRUE(list->SetColumnValue("Desc1", Variant("extra")));
  ASSERT_TRUE(list->Post(false));
  // Rows are deleted from the end until one remains, which is why one row was inserted first.
  while (list->RowTable()->Rows().Count() > 1) {
    ASSERT_TRUE(list->Last());
    ASSERT_TRUE(list->Delete());
  }
  list->Write();
  PostInvoice();
  auto back = ReadBack();
  EXPECT_EQ(back->RowTable()->Rows().Count(), 1);
  list.reset();
  back.reset();
}

TEST_F(NestedTableDAOTest, AValueItsFieldCannotTakeRaises) {
  auto list = NewItems(FItemsDoc);
  list->Read();
  ASSERT_TRUE(list->Open());
  ASSERT_TRUE(list->First());
  // SetColumnValue and Post both take "two" for the floating Qty; the conversion fails only in
  // Write, which throws and leaves an error code other than -1.
  ASSERT_TRUE(list->SetColumnValue("Qty", Variant("two")));
  ASSERT_TRUE(list->Post(false));
  EXPECT_THROW(list->Write(), EV8DAOException);
  EXPECT_NE(list->LastErrorCode(), -1);
  list.reset();
}

}  // namespace
}  // namespace tarvex::dataaccess::testing
