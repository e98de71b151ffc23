// The process-wide configuration exists at most once per process, so its whole
// life is one test here, in a program of its own.

#include "promotions/promo_schedule.h"
#include "promotions/promotions_configuration.h"
#include "promotions/sqlite_promo_store.h"
#include "support/promo_test_support.h"

#include <gtest/gtest.h>

namespace tarvex::promotions {
namespace {

using testing::DT;
using testing::TempFolder;
using testing::TestClock;
using testing::WriteFile;

void ExpectNotInstantiated() {
  try {
    GetPromotionsConfiguration();
    ADD_FAILURE() << "no exception";
  } catch (const common::Exception& e) {
    EXPECT_STREQ(e.what(), "Promotions configuration not yet instantiated");
  }
}

TEST(PromotionsConfigurationSingleton, ExistsOnlyWhenTheDatabaseDoes) {
  TestClock clock(DT(2024, 1, 10, 12));
  EXPECT_FALSE(PromotionsConfigured());
  ExpectNotInstantiated();

  // A schedule that asks for the season needs the configuration.
  TSchedule seasonal;
  EXPECT_THROW(seasonal.IsScheduled(), common::Exception);

  // No RProProm.mdb: promotions stay off, even with a settings file there.
  TempFolder empty;
  WriteFile(empty.File("RProProm.ini"), "[UI]\nPriceDecimals=3\n");
  InitPromotionsConfiguration(empty.Path());
  EXPECT_FALSE(PromotionsConfigured());
  ExpectNotInstantiated();

  TempFolder folder;
  CreateSQLitePromoDatabase(folder.File("RProProm.mdb"));
  WriteFile(folder.File("RProProm.ini"), "[UI]\nPriceDecimals=3\n");
  InitPromotionsConfiguration(folder.Path());
  ASSERT_TRUE(PromotionsConfigured());
  TPromotionsConfiguration& configuration = GetPromotionsConfiguration();
  EXPECT_TRUE(configuration.Enabled);
  EXPECT_EQ(configuration.DBDir, folder.Path());
  EXPECT_EQ(configuration.PromoPath, folder.File("RProProm.mdb"));
  EXPECT_EQ(configuration.PriceDecimals, 3);
  EXPECT_EQ(configuration.Season, 4);

  // Schedules take the season of the configuration: winter, on January 10.
  TSchedule noWinter;
  noWinter.Winter = false;
  EXPECT_FALSE(noWinter.IsScheduled());
  noWinter.Seasonally = false;
  EXPECT_TRUE(noWinter.IsScheduled());
  EXPECT_TRUE(TSchedule().IsScheduled());

  // Created once: a later call, with another folder and another moment, changes nothing.
  TempFolder other;
  CreateSQLitePromoDatabase(other.File("RProProm.mdb"));
  clock.Set(DT(2024, 7, 1, 12));
  InitPromotionsConfiguration(other.Path());
  EXPECT_EQ(&GetPromotionsConfiguration(), &configuration);
  EXPECT_EQ(configuration.DBDir, folder.Path());
  EXPECT_EQ(configuration.Season, 4);
}

}  // namespace
}  // namespace tarvex::promotions
