/*
 * Covers the basic DAO types. The state set keeps each TDataObjectState as one bit, so adding a
 * state twice or removing an absent one changes nothing. A row starts with one null value per
 * attribute, and Assign copies the other row's values by position. A row table holds a shared
 * pointer to its attributes, so they outlive the caller's pointer until the table goes.
 */
#include "dataaccess/dao_types.h"

#include <gtest/gtest.h>

namespace tarvex::dataaccess {
namespace {

using common::Variant;
using S = TDataObjectState;

// Three attributes named A, B and C, with default properties, shared so a row table can hold them.
std::shared_ptr<TAttributes> ThreeAttributes() {
  auto list = std::make_shared<TAttributes>();
  for (const char* name : {"A", "B", "C"}) list->Add(name, std::make_unique<TAttributeProperties>());
  return list;
}

TEST(DaoTypesTest, StateSetKeepsElementNAtBitN) {
  struct Case {
    S State;
    uint16_t Bit;
  };
  const Case cases[] = {{S::dosActive, 0x0001},  {S::dosInitializing, 0x0002}, {S::dosLoading, 0x0004},
                        {S::dosSaving, 0x0008},  {S::dosInsert, 0x0010},       {S::dosEdit, 0x0020},
                        {S::dosPosting, 0x0040}, {S::dosCached, 0x0080},       {S::dosWriteToDB, 0x0100}};
  // State n sits at bit n, so dosWriteToDB, the ninth, gives 0x0100.
  for (const Case& c : cases) EXPECT_EQ(TDataObjectStates{c.State}.Bits(), c.Bit);

  // Adding dosInsert twice sets bit 4 once: 0x0001 | 0x0010 = 0x0011.
  TDataObjectStates states = TDataObjectStates{S::dosActive} + S::dosInsert + S::dosInsert;
  EXPECT_EQ(states.Bits(), 0x0011);
  // Removing dosEdit, which was never set, changes nothing.
  states = states - S::dosActive - S::dosEdit;
  EXPECT_EQ(states, TDataObjectStates{S::dosInsert});
  EXPECT_TRUE((states - S::dosInsert).Empty());
}

TEST(DaoTypesTest, RowStartsNullAndAssignCopiesEveryValueOfTheOther) {
  const auto attributes = ThreeAttributes();
  TRow row(*attributes);
  ASSERT_EQ(row.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(row.Values(i).IsNull());

  TAttributes two;
  two.Add("A", std::make_unique<TAttributeProperties>());
  two.Add("B", std::make_unique<TAttributeProperties>());
  TRow shorter(two);
  shorter.Values(0) = Variant(int32_t{7});
  shorter.Values(1) = Variant("x");
  row.Values(2) = Variant(true);
  // Assign from a two-value row overwrites positions 0 and 1 only.
  row.Assign(shorter);
  EXPECT_EQ(row.Values(0), Variant(int32_t{7}));
  EXPECT_EQ(row.Values(1), Variant("x"));
  EXPECT_EQ(row.Values(2), Variant(true));  // beyond the other row: untouched

  shorter.Assign(row);  // the longer row's values all arrive
  // The shorter row grows to three values, so Assign takes on the other row's length as well as
  // its values.
  ASSERT_EQ(shorter.Count(), 3);
  EXPECT_EQ(shorter.Values(2), Variant(true));

  row.ClearValues();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(row.Values(i).IsNull());
}

TEST(DaoTypesTest, RowTableKeepsItsAttributesAliveAndClearsItsRows) {
  std::weak_ptr<TAttributes> watch;
  {
    auto attributes = ThreeAttributes();
    watch = attributes;
    TRowTable table(attributes);
    attributes.reset();  // the table is now the only holder
    table.Rows().Add(table.Rows().New());
    table.Rows().Insert(0, table.Rows().New());
    EXPECT_EQ(table.Rows().Count(), 2);
    EXPECT_EQ(table.Rows().Items(1)->Count(), 3);
    // Insert took index 0 on a one-row list, but 5 on a two-row list is past the end and throws
    // std::out_of_range.
    EXPECT_THROW(table.Rows().Insert(5, table.Rows().New()), std::out_of_range);
    table.Clear();
    EXPECT_EQ(table.Rows().Count(), 0);
    // Clear drops the rows but not the attributes; they go only when the table itself is
    // destroyed.
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tarvex::dataaccess
