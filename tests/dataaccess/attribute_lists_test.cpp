/*
 * Checks the fixed attribute name lists. Each list is one text of names separated by dots,
 * starting and ending with a dot, so the name count is the dot count less one.
 * AttributeListPosition trims the name, compares it without regard to case and matches only a
 * whole dot-bounded entry. It returns the offset of the entry's first character, or 0 when there
 * is no match, which is free because the first name starts at 1.
 */
#include "dataaccess/attribute_lists.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvex::dataaccess {
namespace {

using L = TRProAttributeList;

TEST(AttributeListsTest, EachListHasTheStatedNamesAndLength) {
  struct Case {
    L List;
    size_t Names;
    size_t Chars;
  };
  // Name counts and character lengths are fixed for each list, so any change to a list text
  // changes them.
  const Case cases[] = {
      {L::Customer, 273, 3966},          {L::Inventory, 343, 4485},       {L::InventoryPrices, 14, 131},
      {L::InventoryQuantities, 21, 244}, {L::Invoice, 312, 4483},         {L::InvoiceItems, 237, 2873},
      {L::SalesOrder, 217, 3040},        {L::SalesOrderItems, 173, 2217}, {L::SalesOrderDeposits, 59, 729},
  };
  for (const Case& c : cases) {
    const std::string_view text = AttributeListText(c.List);
    SCOPED_TRACE(static_cast<int>(c.List));
    EXPECT_EQ(text.size(), c.Chars);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.front(), '.');
    EXPECT_EQ(text.back(), '.');
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '.')) - 1, c.Names);
    EXPECT_EQ(text.find(".."), std::string_view::npos) << "no empty names";
    // The upper-case copy has the same length as the text.
    EXPECT_EQ(UpperAttributeListText(c.List).size(), text.size());
  }
}

TEST(AttributeListsTest, SearchMatchesWholeEntriesOnly) {
  const std::string_view quantities = AttributeListText(L::InventoryQuantities);
  // ".QTY." sits after ".MIN_QTY." and ".MAX_QTY.", which must not match it.
  const size_t qtyEntry = quantities.find(".QTY.");
  ASSERT_NE(qtyEntry, std::string_view::npos);
  ASSERT_LT(quantities.find("MIN_QTY"), qtyEntry);

  struct Case {
    L List;
    const char* Name;
    int32_t Want;
  };
  // Committed and IN occur only inside longer entries, and an empty name matches nothing.
  const Case cases[] = {
      {L::InventoryQuantities, "QTY", static_cast<int32_t>(qtyEntry) + 1},
      {L::InventoryQuantities, " qty ", static_cast<int32_t>(qtyEntry) + 1},
      {L::InventoryQuantities, "ITEM_SID", 1},
      {L::InventoryQuantities, "min_qty", static_cast<int32_t>(quantities.find(".MIN_QTY.")) + 1},
      {L::InventoryQuantities, "Committed", 0},  // only "Committed IN" and "Committed OUT"
      {L::InventoryQuantities, "IN", 0},
      {L::InventoryQuantities, "", 0},
      {L::Invoice, "Invoice SID", 1},
      {L::Invoice, "Buttons", static_cast<int32_t>(AttributeListText(L::Invoice).find(".Buttons.")) + 1},
      {L::SalesOrderDeposits, "modified date + time zone", 703},
  };
  for (const Case& c : cases) EXPECT_EQ(AttributeListPosition(c.List, c.Name), c.Want) << c.Name;
}

}  // namespace
}  // namespace tarvex::dataaccess
