/*
 * Checks that a collection DAO reads its source collection into one row per item, in the
 * collection's order. It uses its own row class both for the rows it reads and for the rows Insert
 * makes. A second Read replaces the rows and leaves no current row.
 */
#include "dataaccess/collection_dao.h"

#include "layers_fixture.h"

#include <gtest/gtest.h>

namespace tarvex::dataaccess::testing {
namespace {

using common::Variant;

class CollectionDAOTest : public LayersFixture {};

TEST_F(CollectionDAOTest, ReadMakesOneRowOfTheRowClassPerItem) {
  std::vector<std::pair<Variant, Variant>> items;
  // The expected values are taken straight from the tender collection, property by property,
  // before the DAO reads it.
  OnConnection([&] {
    for (int32_t i = 0; i < FTenders->Count(); ++i)
      items.emplace_back(FTenders->Item(i)->GetProperty("TenderType"),
                         FTenders->Item(i)->GetProperty("Amount"));
  });
  ASSERT_FALSE(items.empty());
  auto tenders = CreateDAO<TTestTenders>(FTenders, 111, FWrapper.get(), nullptr);
  tenders->Read();
  const TRows& rows = tenders->RowTable()->Rows();
  ASSERT_EQ(rows.Count(), static_cast<int32_t>(items.size()));
  for (int32_t i = 0; i < rows.Count(); ++i) {
    EXPECT_NE(dynamic_cast<TTestTenderRow*>(rows.Items(i)), nullptr);
    // Column 0 holds TenderType and column 1 holds Amount, at the same index as the item they came
    // from.
    EXPECT_EQ(rows.Items(i)->Values(0), items[i].first);
    EXPECT_EQ(rows.Items(i)->Values(1), items[i].second);
  }
  // Rows made for an insert are of the row class too.
  ASSERT_TRUE(tenders->Insert());
  EXPECT_NE(dynamic_cast<TTestTenderRow*>(tenders->Row()), nullptr);
  // A second read replaces the rows.
  tenders->Read();
  EXPECT_EQ(tenders->RowTable()->Rows().Count(), static_cast<int32_t>(items.size()));
  // After the new read no row is current, so the position is -1.
  EXPECT_EQ(tenders->CurrentPos(), -1);
  // The DAO is destroyed here, while the fixture still holds FTenders.
  tenders.reset();
}

}  // namespace
}  // namespace tarvex::dataaccess::testing
