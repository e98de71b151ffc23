/*
 * Tests the inventory, inventory quantities and inventory prices objects against the seeded store
 * of RdaFixture. Quantities and prices can read their own columns only under an equality filter on
 * Store No or Price Level; any other filter leaves the store or level unchosen and reading throws.
 * The expected values follow the seed formula above, and further tests check how script names map
 * to field and index ids, and the item picture.
 */
#include "dataaccess/inventory_dao.h"

#include "common/variant_utils.h"
#include "dataaccess/customer_dao.h"
#include "rda_fixture.h"

#include <gtest/gtest.h>

namespace tarvex::dataaccess {
namespace {

using common::Variant;
using testing::RdaFixture;

// Seeded item i (1..12): Item Sid 20000000 + i, UPC 13 digits 4000000000000 + i, quantity in store s
// (i * 7 + s * 3) % 40, price at level l 9.99 + 5 * ((i - 1) % 12) less 10 % per level above 1.
constexpr int64_t kFirstItemSid = 20000001;

class InventoryDAOTest : public RdaFixture {
 protected:
  // AddFilter takes the filter by unique_ptr, so the object owns it until ClearFilters.
  void Filter(TTarvexV8DataAccessObject& ADAO, const std::string& AColumn, int32_t AOperation,
              Variant AValue) {
    ADAO.AddFilter(std::make_unique<TFilter>(AColumn, AOperation, std::move(AValue)));
  }
  // Opens the object on item 1.
  void OpenFirstItem(TTarvexV8DataAccessObject& ADAO) {
    // Matches the Item Sid given as text.
    Filter(ADAO, "Item Sid", foEqual, Variant(std::to_string(kFirstItemSid)));
    ASSERT_TRUE(ADAO.Open()) << ADAO.LastErrorMessage();
    ASSERT_TRUE(ADAO.First()) << ADAO.LastErrorMessage();
  }
};

TEST_F(InventoryDAOTest, QuantitiesOfTheStoreChosenByTheEqFilter) {
  auto& quantities = DAO<TInventoryQuantitiesDAO>(200);
  Filter(quantities, "Store No", foEqual, Variant("3"));
  OpenFirstItem(quantities);
  Variant value;
  ASSERT_TRUE(quantities.GetColumnValue("QTY", value)) << quantities.LastErrorMessage();
  // Item 1 in store 3: (1 * 7 + 3 * 3) % 40 = 16.
  EXPECT_EQ(value, Variant(16.0));
  ASSERT_TRUE(quantities.GetColumnValue("MAX_QTY", value));
  EXPECT_EQ(value, Variant(30.0));
  ASSERT_TRUE(quantities.GetColumnValue("Item Sid", value));
  EXPECT_EQ(value, Variant(kFirstItemSid));

  // A store number that is not a whole number reads store 1.
  quantities.ClearFilters();
  Filter(quantities, "Store No", foEqual, Variant("two"));
  OpenFirstItem(quantities);
  ASSERT_TRUE(quantities.GetColumnValue("qty", value));
  // Store 1 gives (7 + 3) % 40 = 10.
  EXPECT_EQ(value, Variant(10.0));
}

TEST_F(InventoryDAOTest, PricesOfTheLevelChosenByTheEqFilter) {
  auto& prices = DAO<TInventoryPricesDAO>(201);
  Filter(prices, "Price Level", foEqual, Variant(3));
  Filter(prices, "PRICE_LVL", foEqual, Variant(2));  // wins over Price Level
  OpenFirstItem(prices);
  Variant value;
  ASSERT_TRUE(prices.GetColumnValue("Price", value)) << prices.LastErrorMessage();
  // Level 2 of item 1 is 9.99 less 10 %, rounded to 8.99, so PRICE_LVL 2 was used and not Price
  // Level 3.
  EXPECT_EQ(value, Variant(8.99));
  ASSERT_TRUE(prices.GetColumnValue("StoredPrice", value));
  EXPECT_EQ(value, Variant(8.99));

  prices.ClearFilters();
  Filter(prices, "Price Level", foEqual, Variant(3));
  OpenFirstItem(prices);
  ASSERT_TRUE(prices.GetColumnValue("Price", value));
  EXPECT_EQ(value, Variant(7.99));
  // Field 208 is the item sid, as the quantities object also maps ITEM_SID.
  EXPECT_EQ(prices.GetAttributeIDList(), (std::vector<int32_t>{208, 11, 116, 185}));
}

TEST_F(InventoryDAOTest, WithoutTheEqFilterTheirOwnColumnsCannotBeRead) {
  auto& quantities = DAO<TInventoryQuantitiesDAO>(200);
  OpenFirstItem(quantities);
  Variant value;
  try {
    // Without a Store No equality filter the object opens and moves, but reading QTY throws.
    quantities.GetColumnValue("QTY", value);
    FAIL() << "read without a store";
  } catch (const EV8DAOEqualsFilterRequired& e) {
    EXPECT_STREQ(e.what(),
                 "A \"eq\" filter is required on the \"Store No\" attribute to access this resource");
  }
  // A filter on Store No that is no equality does not choose a store.
  Filter(quantities, "Store No", foGreater, Variant(1));
  EXPECT_THROW(quantities.GetColumnValue("QTY", value), EV8DAOEqualsFilterRequired);
  // Item Sid is not a column of a store, so it still reads.
  EXPECT_TRUE(quantities.GetColumnValue("Item Sid", value));

  auto& prices = DAO<TInventoryPricesDAO>(201);
  OpenFirstItem(prices);
  try {
    // Prices report the missing Price Level filter through another exception type.
    prices.GetColumnValue("PriceWT", value);
    FAIL() << "read without a price level";
  } catch (const EPassThruV8DAOException& e) {
    EXPECT_STREQ(e.what(),
                 "A \"eq\" filter is required on the \"Price Level\" attribute to access this resource");
  }
}

TEST_F(InventoryDAOTest, FiltersOnQuantitiesCompareTheChosenStore) {
  auto& quantities = DAO<TInventoryQuantitiesDAO>(200);
  // Filters are cleared first, so each count depends only on its own store.
  auto count = [&](const char* store) {
    quantities.ClearFilters();
    Filter(quantities, "Store No", foEqual, Variant(store));
    Filter(quantities, "QTY", foGreater, Variant(15));
    int n = 0;
    EXPECT_TRUE(quantities.Open());
    // First is false for an empty result, so the do-while counts nothing then.
    if (quantities.First()) do
        ++n;
      while (quantities.Next());
    return n;
  };
  // Store 3 gives (7i + 9) % 40 for i = 1..12: 16, 23, 30, 37, 4, 11, 18, 25, 32, 39, 6, 13, of
  // which 8 exceed 15; store 1 gives (7i + 3) % 40, and 7 of those exceed 15.
  EXPECT_EQ(count("3"), 8);
  EXPECT_EQ(count("1"), 7);
}

TEST_F(InventoryDAOTest, AStoreOrLevelNeverSetReadsAsZero) {
  // The seed sets stores 1 to 3 and price levels 1 to 3 only.
  auto& quantities = DAO<TInventoryQuantitiesDAO>(200);
  Filter(quantities, "Store No", foEqual, Variant(9));
  OpenFirstItem(quantities);
  Variant value;
  for (const char* column : {"QTY", "TRANSFER_IN_QTY", "Onorder_qty"}) {
    ASSERT_TRUE(quantities.GetColumnValue(column, value)) << column;
    EXPECT_EQ(value, Variant(0.0)) << column;
  }
  auto& prices = DAO<TInventoryPricesDAO>(201);
  Filter(prices, "Price Level", foEqual, Variant(7));
  OpenFirstItem(prices);
  ASSERT_TRUE(prices.GetColumnValue("Price", value));
  EXPECT_EQ(value, Variant(0.0));

  // So "QTY lt 1" lets every item through in such a store.
  quantities.ClearFilters();
  Filter(quantities, "Store No", foEqual, Variant(9));
  Filter(quantities, "QTY", foLess, Variant(1));
  ASSERT_TRUE(quantities.Open());
  int n = 0;
  for (; !quantities.Eof(); quantities.Next()) ++n;
  // All 12 seeded items read 0 in store 9.
  EXPECT_EQ(n, 12);
}

TEST_F(InventoryDAOTest, InventoryColumnsAndIds) {
  auto& inventory = DAO<TInventoryDAO>(4);
  OpenFirstItem(inventory);
  Variant upc;
  Variant local;
  ASSERT_TRUE(inventory.GetColumnValue("UPC", upc));
  ASSERT_TRUE(inventory.GetColumnValue("LocalUPC", local));
  EXPECT_EQ(local, upc);
  EXPECT_EQ(common::VariantToText(upc), "0400000000001");

  // Names are trimmed and matched regardless of case; an unknown name gives -1.
  EXPECT_EQ(inventory.ScriptAttributeNameToDAOFieldID("AUX 1 Value"), 78);
  EXPECT_EQ(inventory.ScriptAttributeNameToDAOFieldID(" aux 2 value "), 79);
  EXPECT_EQ(inventory.ScriptAttributeNameToDAOFieldID("No Such Attribute"), -1);
  EXPECT_EQ(inventory.ScriptAttributeNameToIndexID("Style Sid"), 6);
  EXPECT_EQ(inventory.ScriptAttributeNameToIndexID(" UPC"), 0);
  EXPECT_TRUE(inventory.IsImage(" item image1"));
  EXPECT_EQ(inventory.DatasetPluralName(), "INVENTORIES");

  auto& customers = DAO<TCustomerDAO>(2);
  // Mark1 and UDF1 Date map to the same index.
  EXPECT_EQ(customers.ScriptAttributeNameToIndexID("Mark1"), 10);
  EXPECT_EQ(customers.ScriptAttributeNameToIndexID("UDF1 Date"), 10);
  EXPECT_EQ(customers.ScriptAttributeNameToIndexID("udf 8 value"), 17);
  EXPECT_EQ(customers.ScriptAttributeNameToDAOFieldID("Customer Image"), 247);

  auto& quantities = DAO<TInventoryQuantitiesDAO>(200);
  EXPECT_EQ(quantities.ScriptAttributeNameToDAOFieldID("ITEM_SID"), 208);
  EXPECT_EQ(quantities.ScriptAttributeNameToDAOFieldID("Item Sid Val"), 208);
  EXPECT_EQ(quantities.ScriptAttributeNameToDAOFieldID("TRANSFER_OUT_QTY"), 189);
  EXPECT_EQ(quantities.ScriptAttributeNameToDAOFieldID("UPC"), 9);
  // Store Code is no attribute of quantities, even though it filters by store.
  EXPECT_EQ(quantities.ScriptAttributeNameToDAOFieldID("Store Code"), -1);
  EXPECT_FALSE(quantities.IsImage("Item Image1"));
}

TEST_F(InventoryDAOTest, ThePictureOfAnItemIsFoundByItsSid) {
  auto& inventory = DAO<TInventoryDAO>(4);
  OpenFirstItem(inventory);  // item 1 has a picture
  std::unique_ptr<std::istream> stream;
  // Fills the stream with the picture found for the current item's sid.
  EXPECT_TRUE(inventory.GetImageAsStream("Item Image1", stream));
  EXPECT_NE(stream, nullptr);
}

}  // namespace
}  // namespace tarvex::dataaccess
