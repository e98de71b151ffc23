#pragma once

#include "common/variant.h"
#include "promotions/promo_common.h"

#include <cstdint>
#include <string>

namespace tarvex::promotions {

// The process-wide promotions settings: whether promotions run, which kinds run
// in which order, the price levels of each kind and the season of the year.
// Read from RProProm.ini beside the promotions database.
class TPromotionsConfiguration {
 public:
  TPromotionsConfiguration() = default;
  virtual ~TPromotionsConfiguration() = default;

  // Takes ADbDir as the promotions folder, reads RProProm.ini there and validates it.
  void Init(const std::string& ADbDir);
  // Reads the settings file (every key has a default), computes the season for
  // the moment of loading and parses the six level texts.
  void LoadRProPromINIFile();
  void ValidateSettings();

  bool Enabled = false;
  std::string DBDir;
  std::string PromoPath;
  std::string QtyDiscWeightAttrName;
  std::string CustListV9AttrName;
  std::string InvenExcludeAttrName;
  std::string ControllerType;
  bool EnablePlugin = false;
  bool ShowDiscountDebug = false;
  std::string QtyDiscWeightField;
  std::string CustListNameField;
  std::string InvenExcludeField;
  std::string InvenExcludeVal;
  std::string ManDiscField;
  int32_t PricingPriority = 0;
  int32_t CustPricingPriority = 0;
  int32_t PromosPricingPriority = 0;
  int32_t QtyDiscPriority = 0;
  int32_t PKFULLCASELIWIPriority = 0;
  int32_t PKFULLCASEBRPriority = 0;
  std::string PricingLevels;
  std::string CustPricingLevels;
  std::string PromosLevels;
  std::string QtyDiscLevels;
  std::string PKFULLCASELIWILevels;
  std::string PKFULLCASEBRLevels;
  bool PricingActive = false;
  bool CustPricingActive = false;
  bool PromosActive = false;
  bool QtyDiscActive = false;
  bool PKFULLCASEBRActive = false;
  bool PKFULLCASELIWIActive = false;
  bool SubtotalActive = false;
  int32_t PKFullCaseLIWIPercent = 0;
  int32_t ChooseEditItemsSbsNo = -1;
  int32_t PriceDecimals = 0;
  // Season windows of the year of loading, at midnight; 0 for a date the file
  // got wrong, and a window with such an end contains no moment.
  common::TDateTime SpringStart = 0, SpringEnd = 0;
  common::TDateTime SummerStart = 0, SummerEnd = 0;
  common::TDateTime FallStart = 0, FallEnd = 0;
  common::TDateTime WinterStart = 0, WinterEnd = 0;
  int32_t Season = 0;  // 1 Spring, 2 Summer, 3 Fall, 4 Winter
  TPriceLevelSet PricingLevelSet;
  TPriceLevelSet CustPricingLevelSet;
  TPriceLevelSet PromosLevelSet;
  TPriceLevelSet QtyDiscLevelSet;
  TPriceLevelSet PKFULLCASELIWILevelSet;
  TPriceLevelSet PKFULLCASEBRLevelSet;
};

// Creates the configuration once, with ADbDir as the promotions folder, when
// RProProm.mdb lies there; otherwise promotions stay off for the whole run.
void InitPromotionsConfiguration(const std::string& ADbDir);
bool PromotionsConfigured();
// Raises "Promotions configuration not yet instantiated" while none exists.
TPromotionsConfiguration& GetPromotionsConfiguration();

}  // namespace tarvex::promotions
