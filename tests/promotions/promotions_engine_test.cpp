/*
 * Tests TPromotions on invoices built by EngineFixture: rules go into a SQLite promotions
 * database, and lines made with Lines or Add are repriced by the invoice through the fixture's
 * pool. The tests cover which runs are refused, the order the rule kinds run in, the discount
 * types, price levels, tiers, global promotions matched across lines, logging, and the errors a
 * broken database raises. A TPriced triple is price, discount and discount percent: {40,10,20} is
 * a 50 line priced at 40, 10 off, 20 %.
 */
#include "promotions/promotions_engine.h"

#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace tarvex::promotions::testing {
namespace {

using dataaccess::TPromoOperation;

// Runs a step and returns the message of the std::exception it throws, or "no exception" when it
// throws none.
std::string Message(const std::function<void()>& AStep) {
  try {
    AStep();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

class EngineTest : public EngineFixture {
 protected:
  // One engine run on the invoice of AItems, outside the pool.
  void Run(TInvoiceItemDAO& AItems, TPromoOperation AOperation, int32_t APosition) {
    // Builds its own engine on the fixture's configuration, so the run does not take an engine
    // from the invoice's pool; Open must come before ApplyPromotions.
    TPromotions engine(&Configuration());
    engine.Open();
    engine.ApplyPromotions(*AItems.Invoice(), AOperation, APosition);
    engine.Close();
  }
  // The run the invoice makes after a post.
  static void Reprice(TInvoiceItemDAO& AItems) {
    // Goes through the invoice, which takes its engine from whatever pool is set at the time.
    AItems.Invoice()->ApplyPromotions(TPromoOperation::poModifyInvoiceItem);
  }
};

// ---- The run's checks ----

TEST_F(EngineTest, TheOperationAndThePositionAreChecked) {
  AddPricing(1, "ALU = 1001;", 40);
  // With no pool set, adding lines starts no runs, so every price stays as given until the test
  // runs the engine itself.
  dataaccess::SetPromotionObjectsPool(nullptr);
  TInvoiceItemDAO& items = Lines(NewItems(), {TLine("1001", 50), TLine("", 7), TLine("", 8)});
  const std::string invalid = "Invalid operation specified on call to TPromotions.ApplyPromotions";
  const std::string outOfRange = "Invoice item position out of range on call to TPromotions.ApplyPromotions";
  // 0 and 7 lie outside the operations the engine accepts, so both are refused with the same
  // message.
  for (int32_t operation : {0, 7})
    EXPECT_EQ(Message([&] { Run(items, static_cast<TPromoOperation>(operation), 0); }), invalid);
  // With three lines the valid positions are 0 to 2, so 3 is out of range, and so is -2.
  EXPECT_EQ(Message([&] { Run(items, TPromoOperation::poAddInvoiceItem, 3); }), outOfRange);
  EXPECT_EQ(Message([&] { Run(items, TPromoOperation::poAddInvoiceItem, -2); }), outOfRange);
  EXPECT_EQ(Priced(items, 0).Price, 50) << "nothing is written by a refused run";
  // A refused run still writes the reason to the log, named with the method it failed in.
  EXPECT_NE(AllLog().find("Exception in TPromotions.ApplyPromotions: " + invalid), std::string::npos);

  items.SetCurrentPos(2);
  Run(items, TPromoOperation::poRemoveCoupon, -1);
  EXPECT_EQ(items.CurrentPos(), 2) << "the run keeps the list's position";
  EXPECT_TRUE(items.GetEventsEnabled());
  ExpectPriced(items, 0, {40, 10, 20});

  TInvoiceItemDAO& empty = NewItems();
  // On an empty list, -1 is out of range for poAddInvoiceItem, where the same position is accepted
  // for poRemoveCoupon.
  EXPECT_EQ(Message([&] { Run(empty, TPromoOperation::poAddInvoiceItem, -1); }), outOfRange);
}

TEST_F(EngineTest, ARemovedDatabaseFailsEachRunWhenItOpens) {
  TInvoiceItemDAO& items = Lines(NewItems(), {TLine("1001", 50)});
  std::filesystem::remove(DbPath());
  const std::string notFound = "Promotions configuration \"" + DbPath() + "\" not found";
  // The missing database is found when Open runs, before any line is priced.
  EXPECT_EQ(Message([&] { TPromotions(&Configuration()).Open(); }), notFound);
  EXPECT_EQ(Message([&] { Reprice(items); }), notFound);
  // The failed run gave its engine back: the pool has the one it made for the post.
  TPromotions* engine = FPool->Allocate();
  EXPECT_EQ(FPool->Count(), 1u);
  FPool->Deallocate(engine);
}

// ---- Fixed prices and promotions ----

TEST_F(EngineTest, KindsRunInPriorityOrderAndTheLastOneDecides) {
  struct Case {
    const char* Ini;
    TPriced Expected;
  } cases[] = {
      // Pricing records 10, then the promotion replaces it with 5.
      {"", {45, 5, 10}},
      // The promotion runs first; the fixed price clears it.
      {"[DiscountPriority]\nPromosPricing=4\n", {40, 10, 20}},
      // With the subtotal kind on, fixed prices never run.
      {"[Activation]\nSubtotal=1\nPromos=0\n", {50, 0, 0}},
      {"[Activation]\nPricing=0\nPromos=0\n", {50, 0, 0}},
  };
  // One fixed price of 40 and one 10 % promotion, both on ALU 1001; each case changes only the
  // ini.
  AddPricing(1, "ALU = 1001;", 40, "Fixed");
  AddPromo(1, "ALU = 1001;", 10, "%");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ini);
    Configure(c.Ini);
    TInvoiceItemDAO& items = Lines(NewItems(), {TLine("1001", 50)});
    ExpectPriced(items, 0, c.Expected);
  }
}

TEST_F(EngineTest, FixedPricesAndPromotionTypes) {
  AddPricing(1, "ALU = HIGH;", 60);
  AddPromo(1, "ALU = PD;", 30, "P$");
  AddPromo(2, "ALU = D;", 7.5, "$");
  AddPromo(3, "ALU = X;", 10, "?");
  TInvoiceItemDAO& items = Lines(
      NewItems(), {TLine("HIGH", 50), TLine("PD", 50), TLine("D", 50), TLine("X", 50), TLine("NONE", 33)});
  // A fixed price can be above the line's price: 60 on a 50 line gives a discount of -10, which is
  // -20 %.
  ExpectPriced(items, 0, {60, -10, -20});
  // P$ sets the price itself, so 30 on a 50 line is 20 off, 40 %; $ takes the amount off, so 7.5
  // off 50 gives 42.5, 15 %.
  ExpectPriced(items, 1, {30, 20, 40});
  ExpectPriced(items, 2, {42.5, 7.5, 15});
  ExpectPriced(items, 3, {50, 0, 0});  // an unknown type matches and discounts nothing
  EXPECT_EQ(Priced(items, 4).Price, 33) << "a line no rule matches keeps its price";
}

TEST_F(EngineTest, AKitLineWithoutQuantityIsNeverDiscounted) {
  AddPromo(1, "DCSCODE = KIT;", 10, "%");
  TInvoiceItemDAO& items = Lines(NewItems(), {TLine("A", 50).WithQty(0).WithDCS("KIT").WithKitFlag(5),
                                              TLine("B", 50).WithQty(1).WithDCS("KIT").WithKitFlag(5),
                                              TLine("C", 50).WithQty(0).WithDCS("KIT").WithKitFlag(4)});
  // Of the three lines matching the promotion, only the one with kit flag 5 and quantity 0 is left
  // undiscounted; quantity 1 with flag 5, or flag 4 with quantity 0, gets 10 % off.
  ExpectPriced(items, 0, {50, 0, 0});
  ExpectPriced(items, 1, {45, 5, 10});
  ExpectPriced(items, 2, {45, 5, 10});
}

TEST_F(EngineTest, PriceLevelsOfTheRuleOrOfTheKind) {
  // The rule carries its own levels, 2 and 3; the promotion has none of its own and uses the
  // kind's levels from the ini.
  AddPricing(1, "DCSCODE = L;", 40, "", 0, "", "2,3");
  AddPromo(1, "DCSCODE = P;", 10, "%");
  // "01" gives the Promos kind only level 2.
  Configure("[PriceLevels]\nPromos=01\n");
  TInvoiceItemDAO& items = NewItems();
  for (const std::string dcs : {"L", "P"})
    for (int32_t level : {1, 2}) {
      Add(items, TLine(dcs + std::to_string(level), 50).WithDCS(dcs));
      // Sets the level on the line just added, which is the list's current line.
      items.SetItemValue("Price Level", Variant(level));
    }
  // One run prices all four lines after their levels are set. L2 gets 40 and P2 gets 45, while the
  // level 1 lines keep 50.
  Reprice(items);
  EXPECT_EQ(Priced(items, 0).Price, 50);
  EXPECT_EQ(Priced(items, 1).Price, 40);
  EXPECT_EQ(Priced(items, 2).Price, 50);
  EXPECT_EQ(Priced(items, 3).Price, 45);
}

TEST_F(EngineTest, TiersOfOneNameApplyOnceAndAnEmptyNameIsNoTier) {
  // Two rows of the tier named Spring: only the first one applies, and the second is logged as
  // skipped.
  AddPricing(1, "ALU = 1001;", 40, "Spring", 1);
  AddPricing(2, "ALU = 1001;", 30, "Spring", 2);
  AddPricing(3, "ALU = 2002;", 40, "", 1);
  AddPricing(4, "ALU = 2002;", 35, "", 2);
  // Level 2 is enough for the skip lines and the coupon search lines checked below.
  SetPromoLoggingLevel(2);
  TInvoiceItemDAO& items = Lines(NewItems(), {TLine("1001", 50), TLine("2002", 50)});
  ExpectPriced(items, 0, {40, 10, 20});
  // Unnamed rows are no tiers: the later row overwrites the earlier.
  ExpectPriced(items, 1, {35, 15, 30});
  const std::vector<std::string> log = EngineLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "  Pricing Spring(2) skipped -- already applied."), log.end());
  // A rule with no coupon code searches for the empty code.
  EXPECT_NE(std::find(log.begin(), log.end(), "     Matching promotion found, searching for coupon \"\""),
            log.end());
  // The unnamed rows are never reported as a skipped tier.
  for (const std::string& line : log) EXPECT_EQ(line.find("Pricing (2) skipped"), std::string::npos);
}

TEST_F(EngineTest, AnItemLevelPromotionLeavesItemsAnotherOneDiscounted) {
  AddPromo(1, "DCSCODE = SHOE;", 10, "%", "Item", "First");
  AddPromo(2, "DCSCODE = SHOE;", 50, "%", "Item", "Second");
  TInvoiceItemDAO& items = Lines(NewItems(), {TLine("1", 50).WithDCS("SHOE")});
  // The first promotion gives 10 % off, and the 50 % promotion leaves the already discounted line
  // alone, so the price is 45, not 25 or 22.5.
  ExpectPriced(items, 0, {45, 5, 10});
}

TEST_F(EngineTest, AGlobalPromotionFiresOncePerSetOfItemsOneItemALine) {
  // Each filter line of a global promotion needs an item of its own, so one firing takes one ALU 1
  // and one ALU 2.
  AddPromo(1, "ALU = 1\r\nALU = 2", 10, "%", "Global");
  struct Case {
    std::vector<std::string> ALUs;
    std::vector<double> Prices;
  } cases[] = {
      {{"1", "2"}, {9, 18}},
      {{"1", "2", "1", "2"}, {9, 18, 9, 18}},
      {{"1", "1", "2"}, {9, 10, 18}},
      {{"1", "1"}, {10, 10}},
  };
  for (const Case& c : cases) {
    TInvoiceItemDAO& items = NewItems();
    for (const std::string& alu : c.ALUs) Add(items, TLine(alu, alu == "1" ? 10.0 : 20.0));
    for (size_t i = 0; i < c.Prices.size(); ++i)
      EXPECT_EQ(Priced(items, static_cast<int32_t>(i)).Price, c.Prices[i])
          << c.ALUs.size() << " lines, " << i;
  }
}

TEST_F(EngineTest, AGlobalGroupOfAnOrLineIsAnAlternativeSet) {
  // A line starting with OR begins another group, so ALU 3 alone is a complete set, while ALU 1
  // still needs an ALU 2.
  AddPromo(1, "ALU = 1\r\nALU = 2\r\nOR ALU = 3", 50, "%", "Global");
  TInvoiceItemDAO& items = Lines(NewItems(), {TLine("3", 10), TLine("1", 10)});
  EXPECT_EQ(Priced(items, 0).Price, 5);
  EXPECT_EQ(Priced(items, 1).Price, 10);
}

TEST_F(EngineTest, AGlobalPromotionFindsAnItemForEveryLineWheneverThereIsOne) {
  struct Case {
    const char* Filter;
    std::vector<std::string> DCS;
    std::vector<double> Prices;
  } cases[] = {
      // The first line must leave SHOE to the second and take SHOES.
      {"DCSCODE CONTAINS SHO\r\nDCSCODE = SHOE", {"SHOE", "SHOES"}, {9, 18}},
      {"DCSCODE CONTAINS SHO\r\nDCSCODE = SHOE", {"SHOES", "SHOE"}, {9, 18}},
      // Where each line finds an item of its own in turn, those are the items.
      {"DCSCODE CONTAINS SHO\r\nDCSCODE = SHOE", {"SHOE", "SHOE", "SHOES"}, {9, 18, 30}},
      // Two lines give up their first choice, down a chain.
      {"DCSCODE CONTAINS S\r\nDCSCODE CONTAINS SHO\r\nDCSCODE = SHOE",
       {"SHOE", "SHOES", "SOCK"},
       {9, 18, 27}},
      {"DCSCODE CONTAINS SHO\r\nDCSCODE = SHOE", {"SHOES", "SHOES"}, {10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Filter + (" over " + std::to_string(c.DCS.size()) + " lines"));
    // Each case replaces the promotion with its own filter.
    Sql("DELETE FROM Promos");
    AddPromo(1, c.Filter, 10, "%", "Global");
    std::vector<TLine> lines;
    for (size_t i = 0; i < c.DCS.size(); ++i) lines.push_back(TLine("", 10.0 * (i + 1)).WithDCS(c.DCS[i]));
    TInvoiceItemDAO& items = Lines(NewItems(), lines);
    for (size_t i = 0; i < c.Prices.size(); ++i)
      EXPECT_EQ(Priced(items, static_cast<int32_t>(i)).Price, c.Prices[i]) << "line " << i;
  }
}

// ---- Faults of earlier designs ----

TEST_F(EngineTest, AGlobalRowThatDiscountsNothingEnds) {
  // A 0 % row and a P$ 20 row on a line already at 20 each match and leave the price as it was.
  // The runs still finish, with no discount recorded.
  AddPromo(1, "ALU = 1", 0, "%", "Global");
  AddPromo(2, "ALU = 2", 20, "P$", "Global");
  TInvoiceItemDAO& items = Lines(NewItems(), {TLine("1", 10), TLine("2", 20)});
  ExpectPriced(items, 0, {10, 0, 0});
  ExpectPriced(items, 1, {20, 0, 0});
}

TEST_F(EngineTest, ADiscountEndsWithItsRule) {
  AddPricing(1, "AUX1 = SALE;", 40);
  TInvoiceItemDAO& items = Lines(NewItems(), {TLine("1", 50).WithAux1("SALE")});
  ExpectPriced(items, 0, {40, 10, 20});
  // Deleting the rule and repricing takes the line back to 50, so no discount from the deleted
  // rule stays on it.
  Sql("DELETE FROM Pricing");
  Reprice(items);
  ExpectPriced(items, 0, {50, 0, 0});
}

// ---- Logging ----

TEST_F(EngineTest, LevelNineLogsTheRunInOrderAndLevelZeroNothing) {
  AddPricing(1, "ALU = 1001;", 40, "Spring");
  TInvoiceItemDAO& items = Lines(NewItems(), {TLine("1001", 50)});
  // Reading the log here empties it, so the next read holds only the run at level 9.
  EngineLog();
  SetPromoLoggingLevel(9);
  Reprice(items);
  EXPECT_EQ(EngineLog(), (std::vector<std::string>{
                             "ApplyPromotions: BEGIN",
                             "ApplyPromotions: Sanity checks",
                             "ApplyPromotions: Item count = 1",
                             "CalcPricing: BEGIN",
                             "        #0: value=[1001] criteria=[ALU = 1001] - Passed",
                             "     Matching promotion found, searching for coupon \"\"",
                             "     Committing discounts on promotion flags",
                             "CalcPricing: END",
                             "CalcQtyPricing: BEGIN",
                             "##Applying Qty Discounts",
                             "    -Now applying qty discs to items array",
                             "     committing promo",
                             "CalcQtyPricing: END",
                             "CalcPromoPricing: BEGIN",
                             "     Committing discounts on promotion flags",
                             "CalcPromoPricing: END",
                             "ApplyPromotions: END",
                         }));
  SetPromoLoggingLevel(0);
  Reprice(items);
  EXPECT_TRUE(EngineLog().empty());
  // At level 0 nothing is logged, but the discount is still applied.
  ExpectPriced(items, 0, {40, 10, 20});
}

// ---- A wrong database ----

TEST_F(EngineTest, AWrongRowNamesItsTableRowAndColumn) {
  struct Case {
    const char* Setup;
    std::string Expected;
  } cases[] = {
      {"UPDATE Pricing SET RecurringDisc = 'True,True,maybe' WHERE ID = 7",
       "EConvertError: Table \"Pricing\", row ID 7, column \"RecurringDisc\": '"},
      {"UPDATE Pricing SET PriceLevels = replace(hex(zeroblob(150)), '0', '1') WHERE ID = 7",
       "ERangeError: Table \"Pricing\", row ID 7, column \"PriceLevels\": Price level text longer than 255 "
       "characters"},
      {"UPDATE Pricing SET Price = 'cheap' WHERE ID = 7",
       "EPromoDatabaseError: The value \"cheap\" in column \"Price\" of table \"Pricing\", row ID 7, is not "
       "a "
       "number"},
      {"UPDATE Pricing SET StartDate = 'soon' WHERE ID = 7",
       "EPromoDatabaseError: The value \"soon\" in column \"StartDate\" of table \"Pricing\", row ID 7, is "
       "not a "
       "date"},
      {"ALTER TABLE Pricing DROP COLUMN CouponCode",
       "EPromoDatabaseError: Column \"CouponCode\" not found in table \"Pricing\""},
      {"DROP TABLE Promos", "EPromoDatabaseError: Table \"Promos\" not found in \"" + DbPath() + "\""},
  };
  TInvoiceItemDAO& items = Lines(NewItems(), {TLine("1001", 50)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Setup);
    // Each case starts from a new database holding only row 7, so one break does not carry into
    // the next case.
    std::filesystem::remove(DbPath());
    CreateSQLitePromoDatabase(DbPath());
    AddPricing(7, "ALU = 1001;", 40);
    Sql(c.Setup);
    std::string got;
    try {
      Reprice(items);
    } catch (const common::Exception& e) {
      got = std::string(e.ClassName()) + ": " + e.what();
    }
    EXPECT_EQ(got.substr(0, c.Expected.size()), c.Expected);
    EXPECT_EQ(Priced(items, 0).Price, 50) << "a failed run writes nothing";
  }
}

TEST_F(EngineTest, AScheduleFaultNamesTheItemAndItsPosition) {
  std::string tokens = "True";
  // Builds 29 items with "25:00" at index 23 and "17:00" at index 24; the message counts from 1,
  // so index 23 is item 24.
  for (int i = 1; i < 29; ++i) tokens += i == 23 ? ",25:00" : i == 24 ? ",17:00" : ",True";
  AddPricing(7, "ALU = 1001;", 40, "", 0, tokens);
  std::string short28 = "True";
  for (int i = 1; i < 28; ++i) short28 += ",True";
  AddPromo(8, "ALU = 1001;", 10, "%");
  Sql("UPDATE Promos SET RecurringDisc = " + Quote(short28));
  TInvoiceItemDAO& items = NewItems();
  // No pool while the line is added, so adding it starts no run; the pool is set again so Reprice
  // runs the broken schedule.
  dataaccess::SetPromotionObjectsPool(nullptr);
  Add(items, TLine("1001", 50));
  dataaccess::SetPromotionObjectsPool(FPool);
  EXPECT_EQ(
      Message([&] { Reprice(items); }),
      "Table \"Pricing\", row ID 7, column \"RecurringDisc\": item 24 of the schedule, '25:00', is not a "
      "valid time");
  // The log names the method, CalcPricing, in which the conversion failed.
  EXPECT_NE(AllLog().find("EConvertError in TPromotions.CalcPricing: Table \"Pricing\", row ID 7"),
            std::string::npos);
  Sql("DELETE FROM Pricing");
  // With the pricing row gone, the promotion row's schedule is read next, and it has 28 items
  // where 29 are needed.
  EXPECT_EQ(Message([&] { Reprice(items); }),
            "Table \"Promos\", row ID 8, column \"RecurringDisc\": '" + short28 +
                "' is not a valid schedule: 28 items where 29 are expected");
  EXPECT_NE(AllLog().find("EConvertError in TPromotions.CalcPromoPricing while checking dates on promo: "),
            std::string::npos);
}

TEST_F(EngineTest, AnUnreadableOfferOrQuantityTableIsToldOnceAndTheOtherKindsStillApply) {
  struct Case {
    const char* Setup;
    const char* Table;
    std::string Reason;
    TPriced Priced;
  } cases[] = {
      // The quantity discount replaces the fixed price: 10 % of 50.
      {"DROP TABLE BOGO", "BOGO", "Table \"BOGO\" not found in \"" + DbPath() + "\"", {45, 5, 10}},
      {"ALTER TABLE QtyDisc DROP COLUMN ToQty",
       "QtyDisc",
       "Column \"ToQty\" not found in table \"QtyDisc\"",
       {40, 10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Setup);
    std::filesystem::remove(DbPath());
    CreateSQLitePromoDatabase(DbPath());
    AddPricing(1, "ALU = 1001;", 40);
    AddQtyDisc(1, "ALU = 1001;", 1, 999, 10, "%");
    Sql(c.Setup);
    EngineLog();
    const std::string told = "The promotions table \"" + std::string(c.Table) +
                             "\" cannot be read, so its rules give no discounts: " + c.Reason;
    // Written whatever the logger's level.
    common::SetLogLevel(0);
    TInvoiceItemDAO& items = Lines(NewItems(), {TLine("1001", 50)});
    ExpectPriced(items, 0, c.Priced);
    // Two runs, one when the line is added and one here, and the fault is still told only once.
    Reprice(items);
    common::SetLogLevel(9);
    const std::vector<std::string> log = EngineLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), told), 1) << "told once, not at every post";
    EXPECT_EQ(UnreadablePromoTables(), (std::vector<TPromoTableFault>{{c.Table, c.Reason}}));

    // Mended, the fault is over; broken again, it is told again.
    std::filesystem::remove(DbPath());
    CreateSQLitePromoDatabase(DbPath());
    // A run on the new, readable database removes the fault from the list.
    Reprice(items);
    EXPECT_TRUE(UnreadablePromoTables().empty());
    Sql(c.Setup);
    EngineLog();
    Reprice(items);
    const std::vector<std::string> again = EngineLog();
    EXPECT_EQ(std::count(again.begin(), again.end(), told), 1);
    // Clears the faults so the next case starts with none.
    ClearPromoTableFaults();
  }
}

TEST_F(EngineTest, TheTablesAreCheckedWhenThePromotionsAreLoaded) {
  Sql("DROP TABLE QtyDisc");
  AllLog();
  // The check on load finds the dropped table without any run, records it and logs it.
  CheckPromoTables(DbPath());
  EXPECT_EQ(
      UnreadablePromoTables(),
      (std::vector<TPromoTableFault>{{"QtyDisc", "Table \"QtyDisc\" not found in \"" + DbPath() + "\""}}));
  EXPECT_NE(AllLog().find("The promotions table \"QtyDisc\" cannot be read"), std::string::npos);
  // A file that is no database is left to the runs, whose posts fail with it.
  ClearPromoTableFaults();
  // A file that is not a database records no table fault here; the runs fail with it instead.
  WriteFile(DbPath(), "not a database");
  CheckPromoTables(DbPath());
  EXPECT_TRUE(UnreadablePromoTables().empty());
}

}  // namespace
}  // namespace tarvex::promotions::testing
