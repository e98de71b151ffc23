/*
 * Builds the one process-wide promotions configuration. InitPromotionsConfiguration creates it
 * only when the database file lies in the given folder, publishes it through an atomic pointer and
 * initialises it, then checks the rule tables. Init reads the settings file with a default for
 * every key, derives the season windows, the current season and the six price-level sets, then
 * validates. Enabled is set last, so it stays false if loading or validation throws.
 * PromotionsConfigured and GetPromotionsConfiguration read the published pointer without taking
 * the lock.
 */
#include "promotions/promotions_configuration.h"

#include "common/date_time.h"
#include "common/ini_file.h"
#include "common/non_visual_utils.h"
#include "common/text.h"
#include "promotions/promo_clock.h"
#include "promotions/promo_table_faults.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>

namespace tarvex::promotions {
namespace {

using common::TDateTime;

constexpr const char* kDatabaseFileName = "RProProm.mdb";
constexpr const char* kSettingsFileName = "RProProm.ini";

// Serialises creation; gConfiguration owns the object, and nothing here ever resets it.
std::mutex gUnitLock;
std::unique_ptr<TPromotionsConfiguration> gConfiguration;
// Published for the threads that read the configuration without the lock.
std::atomic<TPromotionsConfiguration*> gPublished{nullptr};

// Month and day "MM/DD" of AYear at midnight; 0 when the text is no such date.
TDateTime SeasonDate(const std::string& AText, int AYear) {
  // Text with no slash is no date and gives 0.
  size_t slash = AText.find('/');
  if (slash == std::string::npos) return 0;
  common::DateParts parts;
  parts.year = AYear;
  TDateTime date = 0;
  // A non-numeric part, or a day the month lacks such as "02/30", makes TryEncodeDateTime or the
  // parse fail, giving 0.
  if (!common::TryParseInt32(std::string_view(AText).substr(0, slash), parts.month) ||
      !common::TryParseInt32(std::string_view(AText).substr(slash + 1), parts.day) ||
      !common::TryEncodeDateTime(parts, date))
    return 0;
  return date;
}

int64_t ToMs(TDateTime v) {
  // TDateTime counts days as a double; scaling by 86,400,000 and rounding gives whole
  // milliseconds, so the window tests compare integers.
  return std::llround(v * 86400000.0);
}

// Both ends are exclusive. A window whose end lies before its start spans the
// year end. A window with a date the file got wrong (0) contains no moment.
bool WindowContains(TDateTime AStart, TDateTime AEnd, TDateTime ANow) {
  if (AStart == 0 || AEnd == 0) return false;
  int64_t start = ToMs(AStart), end = ToMs(AEnd), now = ToMs(ANow);
  // Both ends lie in the same year, so a winter window from "12/21" to "03/20" has end below
  // start; a January moment is below end and a late-December one above start, so both count.
  if (end < start) return now > start || now < end;
  return now > start && now < end;
}

// The season of a month, for a moment that falls in no window (with the default
// windows: their four end days). Each quarter takes the season that ends in it,
// so an end day keeps the season that is ending.
constexpr int32_t kSeasonOfMonth[12] = {
    4, 4, 4,  // Jan Feb Mar: Winter
    1, 1, 1,  // Apr May Jun: Spring
    2, 2, 2,  // Jul Aug Sep: Summer
    3, 3, 3,  // Oct Nov Dec: Fall
};

}  // namespace

// Cleared here because ValidateSettings sets it only for one field value, so a reload must not
// keep an old name.
void TPromotionsConfiguration::Init(const std::string& ADbDir) {
  DBDir = ADbDir;
  CustListV9AttrName.clear();
  PromoPath = common::BuildPath({ADbDir, kDatabaseFileName});
  LoadRProPromINIFile();
  ValidateSettings();
  Enabled = true;
}

void TPromotionsConfiguration::LoadRProPromINIFile() {
  common::IniFile ini = common::IniFile::Load(common::BuildPath({DBDir, kSettingsFileName}));

  ControllerType = ini.ReadString("MAIN", "ControllerType", "Main");

  EnablePlugin = ini.ReadBool("Plugin", "EnablePlugin", false);
  ShowDiscountDebug = ini.ReadBool("Plugin", "ShowDiscountDebug", false);
  QtyDiscWeightField = ini.ReadString("Plugin", "QtyDiscWeightField", "Aux1");
  CustListNameField = ini.ReadString("Plugin", "CustListNameField", "Info1");
  InvenExcludeField = ini.ReadString("Plugin", "InvenExcludeField", "Aux6");
  InvenExcludeVal = ini.ReadString("Plugin", "InvenExcludeVal", "NoDisc");
  ManDiscField = ini.ReadString("Plugin", "ManDiscField", "Item Note5");

  PricingPriority = ini.ReadInteger("DiscountPriority", "Pricing", 3);
  CustPricingPriority = ini.ReadInteger("DiscountPriority", "CustPricing", 0);
  PromosPricingPriority = ini.ReadInteger("DiscountPriority", "PromosPricing", 1);
  QtyDiscPriority = ini.ReadInteger("DiscountPriority", "QtyDisc", 2);
  PKFULLCASELIWIPriority = ini.ReadInteger("DiscountPriority", "PKFULLCASELIWI", 5);
  PKFULLCASEBRPriority = ini.ReadInteger("DiscountPriority", "PKFULLCASEBR", 6);

  PricingLevels = ini.ReadString("PriceLevels", "Pricing", "1,2,3,4,5");
  CustPricingLevels = ini.ReadString("PriceLevels", "CustPricing", "1,2,3,4,5");
  PromosLevels = ini.ReadString("PriceLevels", "Promos", "1,2,3,4,5");
  QtyDiscLevels = ini.ReadString("PriceLevels", "QtyDisc", "1,2,3,4,5");
  PKFULLCASELIWILevels = ini.ReadString("PriceLevels", "PKFULLCASELIWI", "1,2,3,4,5");
  PKFULLCASEBRLevels = ini.ReadString("PriceLevels", "PKFULLCASEBR", "1,2,3,4,5");

  PricingActive = ini.ReadBool("Activation", "Pricing", true);
  CustPricingActive = ini.ReadBool("Activation", "CustPricing", true);
  PromosActive = ini.ReadBool("Activation", "Promos", true);
  QtyDiscActive = ini.ReadBool("Activation", "QtyDisc", true);
  PKFULLCASEBRActive = ini.ReadBool("Activation", "PKFULLCASEBR", false);
  PKFULLCASELIWIActive = ini.ReadBool("Activation", "PKFULLCASELIWI", false);
  SubtotalActive = ini.ReadBool("Activation", "Subtotal", false);

  PKFullCaseLIWIPercent = ini.ReadInteger("BuiltInOptions", "PKFullCaseLIWIPercent", 15);
  ChooseEditItemsSbsNo = ini.ReadInteger("UI", "ChooseEditItemsSbsNo", -1);
  PriceDecimals = ini.ReadInteger("UI", "PriceDecimals", 2);

  // Windows use the year of loading and Season is computed only here, so both stay as loaded until
  // Init runs again.
  TDateTime now = PromoNow();
  int year = common::DecodeDateTime(now).year;
  SpringStart = SeasonDate(ini.ReadString("DiscountSched", "SpringStart", "03/21"), year);
  SpringEnd = SeasonDate(ini.ReadString("DiscountSched", "SpringEnd", "06/20"), year);
  SummerStart = SeasonDate(ini.ReadString("DiscountSched", "SummerStart", "06/21"), year);
  SummerEnd = SeasonDate(ini.ReadString("DiscountSched", "SummerEnd", "09/21"), year);
  FallStart = SeasonDate(ini.ReadString("DiscountSched", "FallStart", "09/22"), year);
  FallEnd = SeasonDate(ini.ReadString("DiscountSched", "FallEnd", "12/20"), year);
  WinterStart = SeasonDate(ini.ReadString("DiscountSched", "WinterStart", "12/21"), year);
  WinterEnd = SeasonDate(ini.ReadString("DiscountSched", "WinterEnd", "03/20"), year);

  // The first window that holds the moment wins, so overlapping windows resolve in the order
  // Spring, Summer, Fall, Winter.
  if (WindowContains(SpringStart, SpringEnd, now))
    Season = 1;
  else if (WindowContains(SummerStart, SummerEnd, now))
    Season = 2;
  else if (WindowContains(FallStart, FallEnd, now))
    Season = 3;
  else if (WindowContains(WinterStart, WinterEnd, now))
    Season = 4;
  else
    Season = kSeasonOfMonth[common::DecodeDateTime(now).month - 1];

  // The two arrays are parallel: index i pairs each level text with the set parsed from it.
  TPriceLevelSet* sets[] = {&PricingLevelSet, &CustPricingLevelSet,    &PromosLevelSet,
                            &QtyDiscLevelSet, &PKFULLCASELIWILevelSet, &PKFULLCASEBRLevelSet};
  const std::string* texts[] = {&PricingLevels, &CustPricingLevels,    &PromosLevels,
                                &QtyDiscLevels, &PKFULLCASELIWILevels, &PKFULLCASEBRLevels};
  for (size_t i = 0; i < std::size(sets); ++i) {
    // Cleared first so that a reload does not merge new levels into old ones.
    sets[i]->Clear();
    ParsePriceLevels(*texts[i], *sets[i]);
  }
}

void TPromotionsConfiguration::ValidateSettings() {
  // Anything outside 0 to 4 falls back to 2 decimals.
  if (PriceDecimals < 0 || PriceDecimals > 4) PriceDecimals = 2;
  if (!QtyDiscWeightField.empty()) QtyDiscWeightField = common::UpperCase(QtyDiscWeightField);
  if (!CustListNameField.empty()) {
    CustListNameField = common::UpperCase(CustListNameField);
    // Compared after uppercasing, so "cust_id" in the file matches as well.
    if (CustListNameField == "CUST_ID") CustListV9AttrName = "Cust Id";
  }
  if (!InvenExcludeField.empty()) InvenExcludeField = common::UpperCase(InvenExcludeField);
}

void InitPromotionsConfiguration(const std::string& ADbDir) {
  // Fast path without the lock once a configuration has been published.
  if (PromotionsConfigured()) return;
  std::error_code ec;
  // An error from exists counts as no file, so promotions stay off.
  if (!std::filesystem::exists(common::BuildPath({ADbDir, kDatabaseFileName}), ec)) return;
  std::lock_guard lock(gUnitLock);
  // Checked again under the lock, since another thread may have created it after the first check.
  if (gConfiguration) return;
  gConfiguration = std::make_unique<TPromotionsConfiguration>();
  gPublished.store(gConfiguration.get(), std::memory_order_release);
  gConfiguration->Init(ADbDir);
  // A site whose offers or quantity discounts cannot be read learns it at
  // start-up, not from discounts that never come.
  ClearPromoTableFaults();
  CheckPromoTables(gConfiguration->PromoPath);
}

bool PromotionsConfigured() {
  return gPublished.load(std::memory_order_acquire) != nullptr;
}

TPromotionsConfiguration& GetPromotionsConfiguration() {
  TPromotionsConfiguration* configuration = gPublished.load(std::memory_order_acquire);
  // Callers that may run before initialisation should ask PromotionsConfigured first.
  if (configuration == nullptr) throw common::Exception("Promotions configuration not yet instantiated");
  return *configuration;
}

}  // namespace tarvex::promotions
