/*
 * Checks the numbering maps between table ids, slots and handles, script type numbers and table
 * names. Ids 0 to 29 keep their number as their slot, ids 100 to 111 fall on slots 18 to 29, and
 * ids 200 to 202 on slots 30 to 32. Each listed id outside those ranges raises ERangeError. A
 * script type without a table gives 0, and a table without a name gives an empty string.
 */
#include "dataaccess/bo_type_maps.h"

#include <gtest/gtest.h>

namespace tarvex::dataaccess {
namespace {

TEST(BOTypeMaps, TableIdsAndHandlesMapToTheirSlots) {
  struct Case {
    int32_t id;
    int32_t slot;
  };
  // Ids 100 to 111 are shifted down by 82 (100 gives 18, 111 gives 29). Every slot's handle must
  // map back to the same slot, so the handle and slot maps stay inverse over all listed slots.
  for (const Case& c : {Case{0, 0}, Case{5, 5}, Case{29, 29}, Case{100, 18}, Case{101, 19}, Case{111, 29},
                        Case{200, 30}, Case{201, 31}, Case{202, 32}}) {
    EXPECT_EQ(TableIDToSlot(c.id), c.slot) << c.id;
    EXPECT_EQ(TableIDToSlot(SlotToHandle(c.slot)), c.slot) << "the handle of slot " << c.slot << " maps back";
  }
}

TEST(BOTypeMaps, InventoryQuantitiesAndPricesDoNotShareSlotsWithChildTables) {
  // The child tables 101 to 103 and the groups 200 to 202 must land on different slots, so no two
  // of them overwrite each other's entry.
  for (int32_t child : {101, 102, 103})
    for (int32_t group : {200, 201, 202}) EXPECT_NE(TableIDToSlot(child), TableIDToSlot(group));
}

TEST(BOTypeMaps, NumbersWithoutSlotAreRangeErrors) {
  for (int32_t id : {-1, 30, 50, 99, 112, 199, 203, 10001})
    EXPECT_THROW(TableIDToSlot(id), ERangeError) << id;
}

TEST(BOTypeMaps, ScriptTypesGiveTheirTableIds) {
  struct Case {
    int32_t type;
    int32_t table;
  };
  for (const Case& c : {Case{1, 11}, Case{2, 106}, Case{5, 2}, Case{8, 5}, Case{24, 7}, Case{27, 4},
                        Case{29, 110}, Case{32, 101}, Case{42, 103}, Case{200, 200}, Case{201, 201},
                        Case{202, 202}, Case{12, 0}, Case{19, 0}, Case{30, 0}, Case{0, 0}})
    EXPECT_EQ(ScriptBOIDToV8TableID(c.type), c.table) << c.type;
}

TEST(BOTypeMaps, TableNames) {
  EXPECT_EQ(V8TableIDToV9TableName(2), "Customer");
  EXPECT_EQ(V8TableIDToV9TableName(9), "Voucher");
  EXPECT_EQ(V8TableIDToV9TableName(110), "TransferOrderItemBO");
  EXPECT_EQ(V8TableIDToV9TableName(201), "Prices");
  EXPECT_EQ(V8TableIDToV9TableName(111), "");
  EXPECT_EQ(V8TableIDToV9TableName(202), "");
}

}  // namespace
}  // namespace tarvex::dataaccess
