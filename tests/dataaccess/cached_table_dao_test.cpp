/*
 * Tests how a cached table DAO fills its record id. Insert writes a new SID into the attribute
 * aliased SID and sets RecordID to that SID as 16 hex digits. A DAO without that alias leaves
 * every attribute null. SetRecordIDFromColumn takes the id from the column named by
 * RecordIDColumn. Loading an order from an XML image replaces the rows of its Items child each
 * time instead of adding to them.
 */
#include "dataaccess/cached_table_dao.h"

#include "common/non_visual_utils.h"
#include "common/variant_utils.h"
#include "layers_fixture.h"

#include <gtest/gtest.h>

namespace tarvex::dataaccess::testing {
namespace {

using common::Variant;

class CachedTableDAOTest : public LayersFixture {};

TEST_F(CachedTableDAOTest, InsertGivesTheSIDAttributeANewRecordID) {
  auto dao = CreateDAO<TTestCustomerCache>(2, FWrapper.get(), nullptr);
  // SIDAttrIdx is the index of the attribute aliased SID; here that is the first attribute, and
  // the second test shows -1 when there is none.
  EXPECT_EQ(dao->SIDAttrIdx(), 0);
  ASSERT_TRUE(dao->Insert());
  EXPECT_NE(dao->SID(), 0);
  EXPECT_EQ(dao->RecordID(), common::Int64ToHex(dao->SID()));
  EXPECT_EQ(dao->GetRowValue(0), Variant(dao->SID()));
}

TEST_F(CachedTableDAOTest, WithoutASIDAliasNoAttributeReceivesTheSID) {
  auto dao = CreateDAO<TTestCustomerNoSID>(2, FWrapper.get(), nullptr);
  EXPECT_EQ(dao->SIDAttrIdx(), -1);
  ASSERT_TRUE(dao->Insert());
  EXPECT_TRUE(dao->GetRowValue(0).IsNull());
  EXPECT_TRUE(dao->GetRowValue(1).IsNull());
}

// Overrides RecordIDColumn, so SetRecordIDFromColumn reacts to the column named exactly "SID".
class TSIDColumnCustomers : public TTestCustomerCache {
 public:
  using TTestCustomerCache::TTestCustomerCache;
  std::string RecordIDColumn() const override { return "SID"; }
};

TEST_F(CachedTableDAOTest, RecordIDFromColumnBecomesHexDigits) {
  auto dao = CreateDAO<TSIDColumnCustomers>(2, FWrapper.get(), nullptr);
  // Each value becomes the SID, and the record id is its 16 hex digits, zero-padded. 255 gives FF
  // in the last two places, 2^40 gives 1 followed by ten zeros, and text that isn't a number gives
  // 0.
  const struct {
    const char* Column;
    Variant Value;
    int64_t SID;
    std::string RecordID;
  } cases[] = {
      {"SID", Variant("255"), 255, "00000000000000FF"},
      {"SID", Variant(int64_t{1} << 40), int64_t{1} << 40, "0000010000000000"},
      {"SID", Variant("abc"), 0, "0000000000000000"},
  };
  for (const auto& c : cases) {
    dao->SetRecordIDFromColumn(c.Column, c.Value);
    EXPECT_EQ(dao->SID(), c.SID);
    EXPECT_EQ(dao->RecordID(), c.RecordID);
  }
  // Another column, or the name in another case, leaves the id alone.
  dao->SetRecordIDFromColumn("sid", Variant("17"));
  // Still all zeros from the "abc" case, so the lower-case name was ignored.
  EXPECT_EQ(dao->RecordID(), "0000000000000000");
}

TEST_F(CachedTableDAOTest, LoadingARecordReplacesTheRowsOfItsReferenceChildren) {
  auto orders = CreateDAO<TTestOrders>(7, FWrapper.get(), nullptr);
  ASSERT_TRUE(orders->Open()) << orders->LastErrorMessage();
  const std::string image =
      "<ORDERS><ORDER><NOTE>held</NOTE><ORDERITEMS>"
      "<ORDERITEM><UPC>111</UPC><QTY>2</QTY></ORDERITEM><ORDERITEM><UPC>222</UPC><QTY>1</QTY></ORDERITEM>"
      "</ORDERITEMS></ORDER></ORDERS>";
  // An object in a connection's slot is reused: the same held order recalled twice.
  for (int load = 1; load <= 2; ++load) {
    SCOPED_TRACE(load);
    orders->SetAsString(image);
    // The reference DAO of the Items attribute is the child that holds the order's lines.
    auto* items = dynamic_cast<TTestOrderItems*>(orders->GetReferenceDAOForAttribute("Items"));
    ASSERT_NE(items, nullptr);
    const TRows& rows = items->RowTable()->Rows();
    // Two rows on both loads. If the second load had added to the first, there would be four.
    ASSERT_EQ(rows.Count(), 2);
    EXPECT_EQ(common::VariantToText(rows.Items(0)->Values(0)), "111");
    EXPECT_EQ(common::VariantToText(rows.Items(1)->Values(0)), "222");
  }
}

}  // namespace
}  // namespace tarvex::dataaccess::testing
