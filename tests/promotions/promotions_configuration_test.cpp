/*
 * Tests how TPromotionsConfiguration::Init reads RProProm.ini from a folder: the defaults when the
 * file is missing or empty, every key read with section and key names in any letter case, numbers
 * that fall back to defaults, validation of decimals and field names, and the level text forms. A
 * TestClock fixes the current moment. Season dates are built in the clock's year, and Season is
 * worked out once, at Init, from the moment of loading, so each moment tested needs a new
 * configuration.
 */
#include "promotions/promotions_configuration.h"

#include "common/date_time.h"
#include "support/promo_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvex::promotions {
namespace {

using testing::DT;
using testing::TempFolder;
using testing::TestClock;
using testing::WriteFile;

// The level set that every kind gets when no level text is given.
TPriceLevelSet OneToFive() {
  TPriceLevelSet set;
  for (int level = 1; level <= 5; ++level) set.Include(level);
  return set;
}

// Loads the configuration from a folder holding the given RProProm.ini text.
TPromotionsConfiguration Load(const TempFolder& folder, const std::string& ini) {
  // Each call writes the ini into the folder before Init reads it, so a test can reload one folder
  // with new text.
  WriteFile(folder.File("RProProm.ini"), ini);
  TPromotionsConfiguration configuration;
  configuration.Init(folder.Path());
  return configuration;
}

// The defaults that Init fills in for every key the file lacks. The season dates fall in the
// clock's year, 2023 in the tests that call this.
void ExpectDefaults(const TPromotionsConfiguration& c) {
  EXPECT_EQ(c.ControllerType, "Main");
  EXPECT_FALSE(c.EnablePlugin);
  EXPECT_FALSE(c.ShowDiscountDebug);
  // Field names come upper-cased out of the validation.
  EXPECT_EQ(c.QtyDiscWeightField, "AUX1");
  EXPECT_EQ(c.CustListNameField, "INFO1");
  EXPECT_EQ(c.InvenExcludeField, "AUX6");
  EXPECT_EQ(c.InvenExcludeVal, "NoDisc");
  EXPECT_EQ(c.ManDiscField, "Item Note5");
  EXPECT_EQ(c.CustListV9AttrName, "");
  EXPECT_EQ(c.PricingPriority, 3);
  EXPECT_EQ(c.CustPricingPriority, 0);
  EXPECT_EQ(c.PromosPricingPriority, 1);
  EXPECT_EQ(c.QtyDiscPriority, 2);
  EXPECT_EQ(c.PKFULLCASELIWIPriority, 5);
  EXPECT_EQ(c.PKFULLCASEBRPriority, 6);
  // Both the raw level text and the set parsed from it have defaults.
  for (const std::string* levels : {&c.PricingLevels, &c.CustPricingLevels, &c.PromosLevels, &c.QtyDiscLevels,
                                    &c.PKFULLCASELIWILevels, &c.PKFULLCASEBRLevels})
    EXPECT_EQ(*levels, "1,2,3,4,5");
  for (const TPriceLevelSet* set : {&c.PricingLevelSet, &c.CustPricingLevelSet, &c.PromosLevelSet,
                                    &c.QtyDiscLevelSet, &c.PKFULLCASELIWILevelSet, &c.PKFULLCASEBRLevelSet})
    EXPECT_EQ(*set, OneToFive());
  EXPECT_TRUE(c.PricingActive);
  EXPECT_TRUE(c.CustPricingActive);
  EXPECT_TRUE(c.PromosActive);
  EXPECT_TRUE(c.QtyDiscActive);
  EXPECT_FALSE(c.PKFULLCASEBRActive);
  EXPECT_FALSE(c.PKFULLCASELIWIActive);
  EXPECT_FALSE(c.SubtotalActive);
  EXPECT_EQ(c.PKFullCaseLIWIPercent, 15);
  EXPECT_EQ(c.ChooseEditItemsSbsNo, -1);
  EXPECT_EQ(c.PriceDecimals, 2);
  EXPECT_EQ(c.SpringStart, DT(2023, 3, 21));
  EXPECT_EQ(c.SpringEnd, DT(2023, 6, 20));
  EXPECT_EQ(c.SummerStart, DT(2023, 6, 21));
  EXPECT_EQ(c.SummerEnd, DT(2023, 9, 21));
  EXPECT_EQ(c.FallStart, DT(2023, 9, 22));
  EXPECT_EQ(c.FallEnd, DT(2023, 12, 20));
  EXPECT_EQ(c.WinterStart, DT(2023, 12, 21));
  // The winter end lies before the winter start in the same year, so that window runs across the
  // year end.
  EXPECT_EQ(c.WinterEnd, DT(2023, 3, 20));
}

TEST(TPromotionsConfiguration, ConstructorGivesZeroValues) {
  TPromotionsConfiguration c;
  // Until Init runs, the fields hold plain zero values, not the file defaults: priority 0, an
  // empty level set, an empty controller type. ChooseEditItemsSbsNo is already -1.
  EXPECT_FALSE(c.Enabled);
  EXPECT_EQ(c.ChooseEditItemsSbsNo, -1);
  EXPECT_EQ(c.PricingPriority, 0);
  EXPECT_EQ(c.Season, 0);
  EXPECT_TRUE(c.PricingLevelSet.IsEmpty());
  EXPECT_EQ(c.ControllerType, "");
}

TEST(TPromotionsConfiguration, MissingOrEmptySettingsFileGivesEveryDefault) {
  TestClock clock(DT(2023, 4, 1, 12));
  // Runs the same checks twice, once with no ini file and once with an empty one, and expects the
  // same result from both.
  for (bool writeEmptyFile : {false, true}) {
    TempFolder folder;
    if (writeEmptyFile) WriteFile(folder.File("RProProm.ini"), "");
    TPromotionsConfiguration c;
    c.Init(folder.Path());
    SCOPED_TRACE(writeEmptyFile ? "empty file" : "no file");
    // Init enables promotions even when there is no settings file.
    EXPECT_TRUE(c.Enabled);
    EXPECT_EQ(c.DBDir, folder.Path());
    // The database path is the folder path, which here already ends in a separator, followed by
    // the file name.
    EXPECT_EQ(c.PromoPath, folder.Path() + "RProProm.mdb");
    // April 1 2023 lies inside the default spring window, March 21 to June 20.
    EXPECT_EQ(c.Season, 1);
    ExpectDefaults(c);
  }
}

TEST(TPromotionsConfiguration, ReadsEveryKey) {
  // The clock's year, 2022, is the year every season date below is given.
  TestClock clock(DT(2022, 1, 15, 9));
  TempFolder folder;
  // Section and key names in odd letter case, as hand-edited files have them.
  TPromotionsConfiguration c = Load(folder,
                                    "[main]\n"
                                    "CONTROLLERTYPE=Backup\n"
                                    "[Plugin]\n"
                                    "EnablePlugin=1\n"
                                    "ShowDiscountDebug=-1\n"
                                    "QtyDiscWeightField=aux2\n"
                                    "CustListNameField=info3\n"
                                    "InvenExcludeField=aux7\n"
                                    "InvenExcludeVal=Excluded\n"
                                    "ManDiscField=Item Note1\n"
                                    "[DiscountPriority]\n"
                                    "Pricing=0\nCustPricing=4\nPromosPricing=3\nQtyDisc=1\n"
                                    "PKFULLCASELIWI=2\nPKFULLCASEBR=9\n"
                                    "[PriceLevels]\n"
                                    "Pricing=2,4\nCustPricing=11\nPromos=01101\nQtyDisc=0\n"
                                    "PKFULLCASELIWI=\nPKFULLCASEBR=1,9\n"
                                    "[Activation]\n"
                                    "Pricing=0\nCustPricing=0\nPromos=0\nQtyDisc=0\n"
                                    "PKFULLCASEBR=1\nPKFULLCASELIWI=2\nSubtotal=1\n"
                                    "[BuiltInOptions]\nPKFullCaseLIWIPercent=20\n"
                                    "[UI]\nChooseEditItemsSbsNo=3\nPriceDecimals=4\n"
                                    "[DiscountSched]\n"
                                    "SpringStart=04/01\nSpringEnd=06/30\nSummerStart=07/01\nSummerEnd=9/30\n"
                                    "FallStart=10/01\nFallEnd=12/31\nWinterStart=01/01\nWinterEnd=03/31\n");
  // The controller type is read from the lower-case section name [main], and its value keeps its
  // own letter case.
  EXPECT_EQ(c.ControllerType, "Backup");
  EXPECT_TRUE(c.EnablePlugin);
  // Any non-zero number counts as true, -1 included.
  EXPECT_TRUE(c.ShowDiscountDebug);
  // Field names are upper-cased, aux2 becoming AUX2, but values such as InvenExcludeVal and
  // ManDiscField keep their letter case.
  EXPECT_EQ(c.QtyDiscWeightField, "AUX2");
  EXPECT_EQ(c.CustListNameField, "INFO3");
  EXPECT_EQ(c.CustListV9AttrName, "");
  EXPECT_EQ(c.InvenExcludeField, "AUX7");
  EXPECT_EQ(c.InvenExcludeVal, "Excluded");
  EXPECT_EQ(c.ManDiscField, "Item Note1");
  // A priority of 0 from the file is kept and is not replaced by the default 3.
  EXPECT_EQ(c.PricingPriority, 0);
  EXPECT_EQ(c.CustPricingPriority, 4);
  EXPECT_EQ(c.PromosPricingPriority, 3);
  EXPECT_EQ(c.QtyDiscPriority, 1);
  EXPECT_EQ(c.PKFULLCASELIWIPriority, 2);
  EXPECT_EQ(c.PKFULLCASEBRPriority, 9);

  // The level text has two forms. A comma list gives the levels named, "2,4" giving {2,4}. A digit
  // string is read position by position, a 1 including that level, so "01101" gives {2,3,5}, "11"
  // gives {1,2} and "0" gives an empty set.
  TPriceLevelSet twoFour, oneTwo, twoThreeFive, oneNine;
  twoFour.Include(2), twoFour.Include(4);
  oneTwo.Include(1), oneTwo.Include(2);
  twoThreeFive.Include(2), twoThreeFive.Include(3), twoThreeFive.Include(5);
  oneNine.Include(1), oneNine.Include(9);
  EXPECT_EQ(c.PricingLevels, "2,4");
  EXPECT_EQ(c.PricingLevelSet, twoFour);
  EXPECT_EQ(c.CustPricingLevelSet, oneTwo);
  EXPECT_EQ(c.PromosLevelSet, twoThreeFive);
  EXPECT_TRUE(c.QtyDiscLevelSet.IsEmpty());
  // An empty level text stays empty and gives an empty set, not the default 1 to 5.
  EXPECT_EQ(c.PKFULLCASELIWILevels, "");
  EXPECT_TRUE(c.PKFULLCASELIWILevelSet.IsEmpty());
  EXPECT_EQ(c.PKFULLCASEBRLevelSet, oneNine);

  EXPECT_FALSE(c.PricingActive);
  EXPECT_FALSE(c.CustPricingActive);
  EXPECT_FALSE(c.PromosActive);
  EXPECT_FALSE(c.QtyDiscActive);
  EXPECT_TRUE(c.PKFULLCASEBRActive);
  // PKFULLCASELIWI=2 is non-zero, so it counts as active like a 1.
  EXPECT_TRUE(c.PKFULLCASELIWIActive);
  EXPECT_TRUE(c.SubtotalActive);
  EXPECT_EQ(c.PKFullCaseLIWIPercent, 20);
  EXPECT_EQ(c.ChooseEditItemsSbsNo, 3);
  EXPECT_EQ(c.PriceDecimals, 4);
  EXPECT_EQ(c.SpringStart, DT(2022, 4, 1));
  EXPECT_EQ(c.SpringEnd, DT(2022, 6, 30));
  EXPECT_EQ(c.SummerStart, DT(2022, 7, 1));
  // A single-digit month, as in "9/30", is read like "09/30".
  EXPECT_EQ(c.SummerEnd, DT(2022, 9, 30));
  EXPECT_EQ(c.FallStart, DT(2022, 10, 1));
  EXPECT_EQ(c.FallEnd, DT(2022, 12, 31));
  EXPECT_EQ(c.WinterStart, DT(2022, 1, 1));
  EXPECT_EQ(c.WinterEnd, DT(2022, 3, 31));
  // January 15 lies in the winter window, January 1 to March 31.
  EXPECT_EQ(c.Season, 4);
}

TEST(TPromotionsConfiguration, FolderWithoutTrailingSeparator) {
  TestClock clock(DT(2023, 4, 1, 12));
  TempFolder folder;
  WriteFile(folder.File("RProProm.ini"), "[UI]\nPriceDecimals=1\n");
  // Removes the folder path's trailing separator to show that Init adds one where needed.
  std::string dir = folder.Path().substr(0, folder.Path().size() - 1);
  TPromotionsConfiguration c;
  c.Init(dir);
  // DBDir keeps the text as given, while PromoPath puts a separator before the file name.
  EXPECT_EQ(c.DBDir, dir);
  EXPECT_EQ(c.PromoPath, folder.File("RProProm.mdb"));
  EXPECT_EQ(c.PriceDecimals, 1);
}

TEST(TPromotionsConfiguration, BadNumbersGiveTheirDefaults) {
  TestClock clock(DT(2023, 4, 1, 12));
  TempFolder folder;
  TPromotionsConfiguration c = Load(folder,
                                    "[Activation]\nPricing=yes\nSubtotal=true\n"
                                    "[DiscountPriority]\nPricing=high\n"
                                    "[UI]\nChooseEditItemsSbsNo=\n");
  // Text that is not a number, such as "yes", "true", "high" or an empty value, leaves the default
  // in place: Pricing stays active and Subtotal stays off.
  EXPECT_TRUE(c.PricingActive);
  EXPECT_FALSE(c.SubtotalActive);
  EXPECT_EQ(c.PricingPriority, 3);
  EXPECT_EQ(c.ChooseEditItemsSbsNo, -1);
}

TEST(TPromotionsConfiguration, ValidateSettings) {
  TestClock clock(DT(2023, 4, 1, 12));
  struct Case {
    const char* decimals;
    int32_t expected;
  } decimals[] = {{"7", 2}, {"0", 0}, {"4", 4}, {"5", 2}, {"-1", 2}, {"3", 3}};
  for (const Case& d : decimals) {
    TempFolder folder;
    EXPECT_EQ(Load(folder, std::string("[UI]\nPriceDecimals=") + d.decimals + "\n").PriceDecimals, d.expected)
        << d.decimals;
  }

  TempFolder folder;
  TPromotionsConfiguration c = Load(folder, "[Plugin]\nCustListNameField=cust_id\nQtyDiscWeightField=\n");
  EXPECT_EQ(c.CustListNameField, "CUST_ID");
  // The attribute name is made from the field name: cust_id gives "Cust Id", the underscore
  // becoming a space and each word capitalised.
  EXPECT_EQ(c.CustListV9AttrName, "Cust Id");
  // An empty weight field stays empty and is not replaced by the default AUX1.
  EXPECT_EQ(c.QtyDiscWeightField, "");
}

TEST(TPromotionsConfiguration, SeasonOfTheMomentOfLoading) {
  struct Case {
    common::TDateTime now;
    int32_t season;
  } cases[] = {
      {DT(2024, 1, 10, 8), 4},
      {DT(2024, 2, 29, 12), 4},
      {DT(2024, 3, 19, 23, 59, 59), 4},
      // The end days of the default windows belong to no window: the season
      // ending that day is kept.
      {DT(2024, 3, 20, 12), 4},
      {DT(2024, 3, 21, 0), 4},
      {DT(2024, 3, 21, 0, 0, 1), 1},
      {DT(2024, 4, 1, 9), 1},
      {DT(2024, 6, 20, 12), 1},
      {DT(2024, 6, 21, 12), 2},
      {DT(2024, 9, 21, 12), 2},
      {DT(2024, 9, 22, 12), 3},
      {DT(2024, 12, 1, 12), 3},
      {DT(2024, 12, 20, 12), 3},
      // Winter runs across the year end.
      {DT(2024, 12, 21, 0, 0, 1), 4},
      {DT(2024, 12, 25, 18), 4},
      {DT(2024, 12, 31, 23, 59, 59), 4},
  };
  TempFolder folder;
  TestClock clock;
  // Season is fixed when Init runs, so each moment needs a new configuration loaded after the
  // clock is set.
  for (const Case& c : cases) {
    clock.Set(c.now);
    TPromotionsConfiguration configuration;
    configuration.Init(folder.Path());
    EXPECT_EQ(configuration.Season, c.season) << common::FormatDateTime("yyyy-mm-dd hh:nn:ss", c.now);
  }
}

TEST(TPromotionsConfiguration, MalformedSeasonDateGivesAWindowWithNoMoment) {
  struct Case {
    const char* springStart;
    common::TDateTime expected;
  } dates[] = {
      {"3/21", DT(2024, 3, 21)}, {"03-21", 0}, {"02/30", 0}, {"13/01", 0}, {"03/", 0}, {"/21", 0}, {"", 0},
      {"March 21", 0},
  };
  TestClock clock(DT(2024, 1, 10, 12));
  for (const Case& d : dates) {
    TempFolder folder;
    TPromotionsConfiguration c =
        Load(folder, std::string("[DiscountSched]\nSpringStart=") + d.springStart + "\n");
    EXPECT_EQ(c.SpringStart, d.expected) << d.springStart;
    // With a start of 0 the spring window would hold all of January; it holds
    // nothing, and winter is found.
    EXPECT_EQ(c.Season, 4) << d.springStart;
  }

  // A season whose end is bad holds nothing either, even where its start says so.
  TempFolder folder;
  // A bad end date gives a WinterEnd of 0, so the winter window holds no moment and the season is
  // chosen by month.
  TPromotionsConfiguration c = Load(folder, "[DiscountSched]\nWinterEnd=xx\n");
  EXPECT_EQ(c.WinterEnd, 0);
  EXPECT_EQ(c.Season, 4);  // January 10, in no window: the month says winter
  clock.Set(DT(2024, 12, 25, 12));
  TPromotionsConfiguration december;
  december.Init(folder.Path());
  // With no window holding December 25, the month decides, and it gives fall, not winter.
  EXPECT_EQ(december.Season, 3);  // the month says fall
}

TEST(TPromotionsConfiguration, OverlongLevelTextFailsTheLoad) {
  TestClock clock(DT(2024, 1, 10, 12));
  TempFolder folder;
  // 256 characters is one more than the longest level text allowed, 255.
  WriteFile(folder.File("RProProm.ini"), "[PriceLevels]\nPricing=" + std::string(256, '1') + "\n");
  TPromotionsConfiguration c;
  EXPECT_THROW(c.Init(folder.Path()), ERangeError);
  // The load that throws leaves Enabled false, as the constructor set it.
  EXPECT_FALSE(c.Enabled);
}

}  // namespace
}  // namespace tarvex::promotions
