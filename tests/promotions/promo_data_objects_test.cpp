/*
 * Builds a throwaway SQLite promotions database and fills its Pricing, Promos, QtyDisc and BOGO
 * tables with rows written the way a site's tools would. It then reads them through PromoStore
 * queries into the TPricing, TPromo, TQtyDisc and TBOGO row objects. Each row object is loaded
 * either by its constructor from a query or by AssignFromQuery on the query's current record. It
 * then exposes typed columns, a parsed price level set and a schedule check made against
 * TestClock. The tests also pin the failures: reading past the end or from another table, a
 * malformed schedule, and stored values that do not fit their column type.
 */
#include "promotions/promo_data_objects.h"

#include "promotions/promo_store.h"
#include "promotions/promo_tables.h"
#include "promotions/promotions_configuration.h"
#include "promotions/sqlite_promo_store.h"
#include "support/promo_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvex::promotions {
namespace {

using testing::DT;
using testing::ExecSql;
using testing::TempFolder;
using testing::TestClock;
using testing::TM;

// Every flag true, all day, except Saturdays (Weekly on).
constexpr const char* kNotOnSaturday =
    "True,True,True,True,True,True,True,True,True,True,True,True,True,True,True,True,"
    "True,True,True,True,True,False,True,00:00:00,00:00:00,True,True,True,True";

// Builds an expected level set from a list, for comparison with what rows parse from their
// PriceLevels text.
TPriceLevelSet Levels(std::initializer_list<int> levels) {
  TPriceLevelSet set;
  for (int level : levels) set.Include(level);
  return set;
}

// A promotions database made the way demo data makes it, with rows written
// as a site's own tools would write them: dates as text or day numbers, Nulls
// where a column was left empty, UTF-8 text.
class PromoRowsTest : public ::testing::Test {
 protected:
  // Order matters: the database is created and filled before OpenPromoStore, so the store reads
  // the finished rows. Day numbers carry dates, and their fraction carries the time: 45292 must
  // read as DT(2024, 1, 1), and the .5 of 45657.5 adds noon. In BOGO, 0.5833333333333334 is 14/24
  // of a day, so EndTime equals TM(14, 0). 'Caf' || char(233) stores é as UTF-8, which rows hand
  // back as the CP1252 byte 0xE9.
  void SetUp() override {
    path_ = folder_.File("RProProm.mdb");
    CreateSQLitePromoDatabase(path_);
    ExecSql(path_, std::string(R"sql(
      INSERT INTO Pricing VALUES (1, 'ALU = 1001;', '2024-01-01 15:00:00', NULL, 19.99, '1,3', 'Spring Sale',
                                  'R1', ')sql") +
                       kNotOnSaturday + R"sql(', 'CPN', 2, 7);
      INSERT INTO Pricing VALUES (2, ' DCSCODE = A ', 45292, 45657.5, 5, NULL, 'Caf' || char(233), NULL, '',
                                  NULL, NULL, NULL);
      INSERT INTO Promos VALUES (10, '  ALU = 1001;  ', ' Ten Off ', '2024-05-01', '2024-05-31 23:59:59', 10,
                                 ' % ', 1, ' Item ', ' 01101 ', ' Promo reason ', '', ' C1 ', 3, 4);
      INSERT INTO Promos ("ID") VALUES (11);
      INSERT INTO QtyDisc VALUES (20, 5, 'DCSCODE = A', 'ALU = 2', 2.5, 9.75, 12.5, '%', 1, '2,4', 'Buy More',
                                  'Qty', ')sql" +
                       kNotOnSaturday + R"sql(', 'Q', '2024-01-01', '2024-12-31', 1, 8);
      INSERT INTO QtyDisc ("ID") VALUES (21);
      INSERT INTO BOGO VALUES (30, 'ALU = 1', 'Lowest Prices', 2, 'ALU = 2', 1, '$', 2.50, 1, '2024-05-10',
                               NULL, '1899-12-30 10:00:00', 0.5833333333333334, 'High', 'B1', 'Two For One',
                               'Bogo', 0, 10.12345, 4, 9);
      INSERT INTO BOGO ("ID") VALUES (31);
    )sql");
    store_ = OpenPromoStore(path_);
    // Schedules read the season from the process-wide configuration; the first
    // test of the program makes it, and every season flag here is true.
    InitPromotionsConfiguration(folder_.Path());
  }

  // Holds the database file for the life of the test.
  TempFolder folder_;
  std::string path_;
  // The store the tests query; opened in SetUp after all rows are inserted.
  std::unique_ptr<PromoStore> store_;
};

// Rows come back in insertion order. A NULL date reads as 0, a NULL number as 0 and NULL text as
// an empty string.
TEST_F(PromoRowsTest, PricingRowsInColumnOrderAndTypes) {
  PromoQuery query = store_->Query(TPricing::Table());
  ASSERT_EQ(query.RecordCount(), 2u);
  TPricing row;
  row.AssignFromQuery(query);
  EXPECT_EQ(row.ID(), 1);
  EXPECT_EQ(row.ItemFilter(), "ALU = 1001;");
  EXPECT_EQ(row.StartDate(), DT(2024, 1, 1, 15));
  EXPECT_EQ(row.EndDate(), 0);
  EXPECT_EQ(row.Price(), 19.99);
  EXPECT_EQ(row.PriceLevels(), "1,3");
  EXPECT_EQ(row.PromoName(), "Spring Sale");
  EXPECT_EQ(row.DiscReason(), "R1");
  EXPECT_EQ(row.RecurringDisc(), kNotOnSaturday);
  EXPECT_EQ(row.CouponCode(), "CPN");
  EXPECT_EQ(row.SBSNo(), 2);
  EXPECT_EQ(row.Priority(), 7);

  query.Next();
  row.AssignFromQuery(query);
  EXPECT_EQ(row.ID(), 2);
  // Pricing text keeps its surrounding blanks; only Promos rows trim them.
  EXPECT_EQ(row.ItemFilter(), " DCSCODE = A ");  // only Promos rows are trimmed
  EXPECT_EQ(row.StartDate(), DT(2024, 1, 1));
  EXPECT_EQ(row.EndDate(), DT(2024, 12, 31, 12));
  EXPECT_EQ(row.Price(), 5);
  EXPECT_EQ(row.PromoName(), "Caf\xE9");
  EXPECT_EQ(row.PriceLevels(), "");
  EXPECT_EQ(row.DiscReason(), "");
  EXPECT_EQ(row.SBSNo(), 0);
  EXPECT_EQ(row.Priority(), 0);
  query.Next();
  EXPECT_TRUE(query.Eof());
  // Once the query is at Eof there is no record to load, and AssignFromQuery throws instead of
  // keeping the old values.
  EXPECT_THROW(row.AssignFromQuery(query), EPromoDatabaseError);
}

// The level set and schedule always follow the row last assigned, not the first one loaded.
// IsScheduled reads the clock on each call, so the same row turns scheduled once the clock moves
// back a day, off Saturday.
TEST_F(PromoRowsTest, NextRowBringsItsOwnLevelsAndSchedule) {
  TestClock clock(DT(2024, 5, 11, 12));  // a Saturday
  PromoQuery query = store_->Query(TPricing::Table());
  TPricing row(&query);
  EXPECT_EQ(row.PriceLevelSet(), Levels({1, 3}));
  // Row 1's RecurringDisc is kNotOnSaturday and the clock is on a Saturday.
  EXPECT_FALSE(row.IsScheduled());
  query.Next();
  row.AssignFromQuery(query);
  EXPECT_TRUE(row.PriceLevelSet().IsEmpty());
  // Row 2 has a NULL RecurringDisc, which counts as always scheduled.
  EXPECT_TRUE(row.IsScheduled());
  // The first row again, with a schedule made afresh.
  query.First();
  row.AssignFromQuery(query);
  EXPECT_FALSE(row.IsScheduled());
  clock.Set(DT(2024, 5, 10, 12));
  EXPECT_TRUE(row.IsScheduled());
}

// Every Promos text column is trimmed on both ends, e.g. "  ALU = 1001;  " to "ALU = 1001;". The
// trimmed " 01101 " then parses as a flag string to levels 2, 3 and 5. A row holding only its ID
// reads as zeros, false, empty text and an empty level set.
TEST_F(PromoRowsTest, PromosRowsAreTrimmedAndNullSafe) {
  PromoQuery query = store_->Query(TPromo::Table());
  TPromo row(&query);
  EXPECT_EQ(row.ID(), 10);
  EXPECT_EQ(row.ItemFilter(), "ALU = 1001;");
  EXPECT_EQ(row.PromoName(), "Ten Off");
  EXPECT_EQ(row.StartDate(), DT(2024, 5, 1));
  EXPECT_EQ(row.EndDate(), DT(2024, 5, 31, 23, 59, 59));
  EXPECT_EQ(row.Discount(), 10);
  EXPECT_EQ(row.DiscountType(), "%");
  EXPECT_TRUE(row.CombineWithQtyDisc());
  EXPECT_EQ(row.FilterLevel(), "Item");
  EXPECT_EQ(row.PriceLevels(), "01101");
  EXPECT_EQ(row.PriceLevelSet(), Levels({2, 3, 5}));
  EXPECT_EQ(row.DiscReason(), "Promo reason");
  EXPECT_EQ(row.RecurringDisc(), "");
  // An empty RecurringDisc schedules the row at any time.
  EXPECT_TRUE(row.IsScheduled());
  EXPECT_EQ(row.CouponCode(), "C1");
  EXPECT_EQ(row.SBSNo(), 3);
  EXPECT_EQ(row.Priority(), 4);

  query.Next();
  row.AssignFromQuery(query);
  EXPECT_EQ(row.ID(), 11);
  EXPECT_EQ(row.ItemFilter(), "");
  EXPECT_EQ(row.StartDate(), 0);
  EXPECT_EQ(row.EndDate(), 0);
  EXPECT_EQ(row.Discount(), 0);
  EXPECT_FALSE(row.CombineWithQtyDisc());
  EXPECT_EQ(row.FilterLevel(), "");
  EXPECT_TRUE(row.PriceLevelSet().IsEmpty());
}

// The Saturday clock makes the weekly schedule fail even though the row's date range covers the
// day. That is why the test checks IsScheduled and IsDateRangeActive separately.
TEST_F(PromoRowsTest, QtyDiscRowsParseTheirScheduleOnEveryCall) {
  TestClock clock(DT(2024, 5, 11, 12));  // a Saturday
  PromoQuery query = store_->Query(TQtyDisc::Table());
  TQtyDisc row(&query);
  EXPECT_EQ(row.ID(), 20);
  EXPECT_EQ(row.Group(), 5);
  EXPECT_EQ(row.ItemFilter(), "DCSCODE = A");
  EXPECT_EQ(row.ApplyToFilter(), "ALU = 2");
  EXPECT_EQ(row.FromQty(), 2.5);
  EXPECT_EQ(row.ToQty(), 9.75);
  EXPECT_EQ(row.Discount(), 12.5);
  EXPECT_EQ(row.DiscType(), "%");
  EXPECT_TRUE(row.ComWPromos());
  EXPECT_EQ(row.PriceLevelSet(), Levels({2, 4}));
  EXPECT_EQ(row.PromoName(), "Buy More");
  EXPECT_EQ(row.DiscReason(), "Qty");
  EXPECT_EQ(row.CouponCode(), "Q");
  EXPECT_EQ(row.StartDate(), DT(2024, 1, 1));
  EXPECT_EQ(row.EndDate(), DT(2024, 12, 31));
  EXPECT_EQ(row.SBSNo(), 1);
  EXPECT_EQ(row.Priority(), 8);
  EXPECT_FALSE(row.IsScheduled());
  EXPECT_TRUE(IsDateRangeActive(row.StartDate(), row.EndDate()));

  query.Next();
  row.AssignFromQuery(query);
  EXPECT_EQ(row.ID(), 21);
  EXPECT_EQ(row.Group(), 0);
  EXPECT_FALSE(row.ComWPromos());
  EXPECT_EQ(row.FromQty(), 0);
  // Row 21 has no RecurringDisc at all, so it is scheduled whatever the clock says.
  EXPECT_TRUE(row.IsScheduled());  // empty RecurringDisc
}

// BOGO rows split their period into separate date and time-of-day columns. A NULL EndDate reads as
// 0 and leaves the period open-ended.
TEST_F(PromoRowsTest, BOGORowsKeepCurrencyDecimals) {
  PromoQuery query = store_->Query(TBOGO::Table());
  TBOGO row(&query);
  EXPECT_EQ(row.ID(), 30);
  EXPECT_EQ(row.BuyItemFilter(), "ALU = 1");
  EXPECT_EQ(row.AppliesToRule(), "Lowest Prices");
  EXPECT_EQ(row.BuyQty(), 2);
  EXPECT_EQ(row.GetItemFilter(), "ALU = 2");
  EXPECT_TRUE(row.ApplyOnce());
  EXPECT_EQ(row.DiscType(), "$");
  EXPECT_EQ(row.Amount(), 2.5);
  EXPECT_EQ(row.GetQty(), 1);
  EXPECT_EQ(row.StartDate(), DT(2024, 5, 10));
  EXPECT_EQ(row.EndDate(), 0);
  EXPECT_EQ(row.StartTime(), TM(10, 0));
  // EXPECT_DOUBLE_EQ because a fraction of a day such as 14/24 is not exact in floating point.
  EXPECT_DOUBLE_EQ(row.EndTime(), TM(14, 0));
  EXPECT_EQ(row.ApplyHighLow(), "High");
  EXPECT_EQ(row.CouponCode(), "B1");
  EXPECT_EQ(row.PromoName(), "Two For One");
  EXPECT_EQ(row.DiscReason(), "Bogo");
  EXPECT_FALSE(row.UseSubTotal());
  // Stored as 10.12345, read back rounded to four decimals.
  EXPECT_EQ(row.BuyThreshold(), 10.1235);  // four decimals
  EXPECT_EQ(row.SBSNo(), 4);
  EXPECT_EQ(row.Priority(), 9);

  // The end time is inclusive to the second: active at exactly 14:00:00, inactive one second
  // later.
  TestClock clock(DT(2024, 5, 10, 14));
  EXPECT_TRUE(IsBOGOPeriodActive(row.StartDate(), row.StartTime(), row.EndDate(), row.EndTime()));
  clock.Set(DT(2024, 5, 10, 14, 0, 1));
  EXPECT_FALSE(IsBOGOPeriodActive(row.StartDate(), row.StartTime(), row.EndDate(), row.EndTime()));

  query.Next();
  row.AssignFromQuery(query);
  EXPECT_EQ(row.ID(), 31);
  EXPECT_EQ(row.Amount(), 0);
  EXPECT_EQ(row.BuyItemFilter(), "");
  EXPECT_FALSE(row.ApplyOnce());
}

// A schedule with too few fields throws EConvertError each time it is asked, rather than failing
// once and then answering.
TEST_F(PromoRowsTest, MalformedScheduleRaisesOnEveryAsk) {
  ExecSql(path_, "UPDATE Pricing SET RecurringDisc = 'True,False' WHERE ID = 1");
  PromoQuery query = store_->Query(TPricing::Table());
  TPricing row(&query);
  EXPECT_THROW(row.IsScheduled(), EConvertError);
  EXPECT_THROW(row.IsScheduled(), EConvertError);
}

// A row type checks which table the query reads, so loading a Pricing record into a TPromo throws.
TEST_F(PromoRowsTest, RowsOnlyLoadFromTheirOwnTable) {
  PromoQuery pricing = store_->Query(TPricing::Table());
  TPromo promo;
  EXPECT_THROW(promo.AssignFromQuery(pricing), EPromoDatabaseError);
}

// Each case breaks exactly one value: text in an integer or float column, a date in a form not
// accepted, a non-boolean flag, a fraction or a value above the 32-bit range in an integer column,
// and a blob where text is expected. The error comes from Query itself, before any row is
// assigned.
TEST_F(PromoRowsTest, ValuesThatAreNotOfTheColumnTypeRaise) {
  struct Case {
    const char* update;
    const PromoTableDef* table;
  } cases[] = {
      {"UPDATE Pricing SET SBSNo = 'one' WHERE ID = 2", &kPricingTable},
      {"UPDATE Pricing SET StartDate = '10/05/2024' WHERE ID = 2", &kPricingTable},
      {"UPDATE Pricing SET Price = 'cheap' WHERE ID = 2", &kPricingTable},
      {"UPDATE QtyDisc SET ComWPromos = 'sometimes' WHERE ID = 21", &kQtyDiscTable},
      {"UPDATE BOGO SET BuyQty = 2.5 WHERE ID = 31", &kBOGOTable},
      {"UPDATE BOGO SET GetQty = 3000000000 WHERE ID = 31", &kBOGOTable},
      {"UPDATE Promos SET PromoName = x'00ff' WHERE ID = 11", &kPromosTable},
  };
  for (const Case& c : cases) {
    // A new database per case, so each query meets only its own bad value.
    TempFolder folder;
    std::string path = folder.File("RProProm.mdb");
    CreateSQLitePromoDatabase(path);
    ExecSql(path,
            "INSERT INTO Pricing (ID) VALUES (2); INSERT INTO QtyDisc (ID) VALUES (21);"
            "INSERT INTO BOGO (ID) VALUES (31); INSERT INTO Promos (ID) VALUES (11);");
    ExecSql(path, c.update);
    // The store is opened and discarded within this expression; only the Query call is expected to
    // throw.
    EXPECT_THROW(OpenPromoStore(path)->Query(*c.table), EPromoDatabaseError) << c.update;
  }
}

}  // namespace
}  // namespace tarvex::promotions
