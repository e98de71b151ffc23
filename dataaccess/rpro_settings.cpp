/*
 * Builds TRProSettings from the preferences XML the connection returns. The constructor finds the
 * company node, and each Read function then fills one part of Company from a child node's
 * attributes and children. Nodes fetched through ListNode must exist, or ERProSettingsException is
 * raised; the others are fetched with FindChildNode and not checked. The list look-ups compare
 * with exact equality through FindLast. LoadSetup1 reads setup1.dat separately, after
 * construction.
 */
#include "dataaccess/rpro_settings.h"

#include <filesystem>

#include "common/text.h"
#include "common/xml_utils.h"

namespace tarvex::dataaccess {
namespace {

using common::DomNodeName;
using common::FindChildNode;
using common::GetAttrBool;
using common::GetAttrFloat;
using common::GetAttrInt;
using common::GetAttrStr;

// All text below the node, as the DOM's text property gives it.
void CollectText(const pugi::xml_node& node, std::string& text) {
  // Text and CDATA are taken at any depth, elements are descended into, and other node types add
  // nothing.
  for (auto child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
    else
      CollectText(child, text);
  }
}

std::string NodeText(const pugi::xml_node& node) {
  std::string text;
  CollectText(node, text);
  // Only the joined result is trimmed: " A", "B" and " " give " AB ", which becomes "AB".
  return common::Trim(text);
}

// A node a list is read from; its absence makes the settings unreadable.
pugi::xml_node ListNode(const pugi::xml_node& parent, const char* name, const std::string& path) {
  // Only list parents go through here; a missing single node such as INVENTORY is not checked.
  pugi::xml_node node = FindChildNode(parent, name);
  if (!node)
    throw ERProSettingsException("The Retail Pro preferences have no " + path +
                                 " node, so the settings cannot be read");
  return node;
}

void ReadInventory(const pugi::xml_node& company, TInventorySettings& s) {
  auto node = FindChildNode(company, "INVENTORY");
  // Each number defaults to 0 when its attribute is missing.
  s.NoOfPrices = GetAttrInt(node, "NO_OF_PRICES", 0);
  s.PriceCostDecimals = GetAttrInt(node, "PRICE_COST_DECIMALS", 0);
  s.PriceDecimals = GetAttrInt(node, "PRICE_DECIMALS", 0);
  s.CostDecimals = GetAttrInt(node, "COST_DECIMALS", 0);
  s.TaxDecimals = GetAttrInt(node, "TAX_DECIMALS", 0);
}

void ReadPointOfSale(const pugi::xml_node& company, TPOSSettings& s) {
  auto pos = FindChildNode(company, "POINT_OF_SALE");
  auto fees = ListNode(pos, "POS_FEE_TYPES_AND_SHIPPING", "POINT_OF_SALE/POS_FEE_TYPES_AND_SHIPPING");
  // Each child node is added as a fee, and its element name becomes FeeType.
  for (auto child : fees.children()) {
    auto& fee = s.FeeSettings.Add();
    fee.FeeType = DomNodeName(child);
    fee.Name = GetAttrStr(child, "NAME", "");
    fee.TaxPercent = GetAttrFloat(child, "TAX_PERCENT", 0);
    fee.TaxIncluded = GetAttrBool(child, "TAX_INCLUDED", false);
    fee.FeeClass = GetAttrInt(child, "CLASS", 0);
    fee.RequiresCustomer = GetAttrBool(child, "REQ.CUST", false);
    fee.IncludeTaxToCompute = GetAttrBool(child, "INCL_TAX_TO_COMPUTE", false);
    fee.UseDefaultPercent = GetAttrBool(child, "USE_DEFAULT_PERCENT", false);
    fee.DefaultPercent = GetAttrFloat(child, "DEFAULT_PERCENT", 0);
  }

  auto tax = ListNode(pos, "TAX", "POINT_OF_SALE/TAX");
  TTaxSettings& t = s.TaxSettings;
  t.UseVAT = GetAttrBool(tax, "USE_VAT", false);
  t.UseICM = GetAttrBool(tax, "USE_ICM", false);
  t.RoundExtTaxUp = GetAttrBool(tax, "ROUND_EXT_TAX_UP", false);
  t.TaxCodeSubtotalCalc = GetAttrBool(tax, "TAX_CODE_SUBTOTAL_CALC", false);
  t.MultiTax = GetAttrBool(tax, "MULTI_TAX", false);
  t.TaxAreaSpecTaxCodes = GetAttrBool(tax, "TAX_AREA_SPEC_TAX_CODES", false);
  t.Include1stTaxIn2nd = GetAttrBool(tax, "INCLUDE_1ST_TAX_IN_2ND", false);
  t.TaxCompatibilityMode = GetAttrBool(tax, "TAX_COMPATIBILITY_MODE", false);
  t.TaxThreshold1 = GetAttrInt(tax, "TAX_THRESHOLD1", 0);
  t.TaxThreshold2 = GetAttrInt(tax, "TAX_THRESHOLD2", 0);
  t.TaxRoundAtDocLevel = GetAttrBool(tax, "TAX_ROUND_AT_DOC_LEVEL", false);
  t.TaxRoundMethod = GetAttrStr(tax, "TAX_ROUND_METHOD", "");
  // Only TAX_CODE and TAX_AREA children are read; other child names are skipped.
  for (auto child : tax.children()) {
    std::string name = DomNodeName(child);
    if (common::SameText(name, "TAX_CODE")) {
      auto& code = t.TaxCodes.Add();
      code.TaxCodeNum = GetAttrInt(child, "TAX_CODE_NUM", 0);
      // The code is the element's trimmed text, and its number comes from an attribute.
      code.TaxCode = NodeText(child);
    } else if (common::SameText(name, "TAX_AREA")) {
      auto& area = t.TaxAreas.Add();
      area.Name = NodeText(child);
      // Every child counts, the area's name text included, so that an entry's position
      // within the area is the one the documents' tax codes count by.
      for (auto data : child.children()) {
        auto& d = area.TaxDataSettings.Add();
        d.TaxCode = GetAttrStr(data, "TAX_CODE", "");
        d.TaxCodeNum = GetAttrInt(data, "TAX_CODE_NUM", 0);
        d.AltCode = GetAttrStr(data, "ALT_TAX_CODE", "");
        d.Luxury = GetAttrBool(data, "LUXURY", false);
        d.Rebate = GetAttrBool(data, "TAX_REBATE", false);
        d.Condition = GetAttrStr(data, "CONDITION", "");
        d.Ref = GetAttrStr(data, "REF", "");
        d.Msg = GetAttrStr(data, "MESSAGE", "");
        d.At1 = GetAttrFloat(data, "AT1", 0);
        d.Rate1 = GetAttrFloat(data, "RATE1", 0);
        d.At2 = GetAttrFloat(data, "AT2", 0);
        d.Rate2 = GetAttrFloat(data, "RATE2", 0);
        d.At3 = GetAttrFloat(data, "AT3", 0);
        d.Rate3 = GetAttrFloat(data, "RATE3", 0);
      }
    }
  }
}

void ReadInternational(const pugi::xml_node& company, TInternationalSettings& s) {
  auto international = FindChildNode(company, "INTERNATIONAL");
  auto general = FindChildNode(international, "GENERAL");
  s.DateFormat = GetAttrStr(general, "DATE_FORMAT", "");
  // FourDigitYear defaults to true, unlike the other flags.
  s.FourDigitYear = GetAttrBool(general, "FOUR_DIGIT_YEAR", true);
  s.NumericPunctuation = GetAttrStr(general, "NUMERIC_PUNCTUATION", "");
  s.ZipPosition = GetAttrStr(general, "ZIP_POSTITION", "");

  auto currency = ListNode(international, "CURRENCY", "INTERNATIONAL/CURRENCY");
  s.CurrencySymbol = GetAttrStr(currency, "CURRENCY_SYMBOL", "");
  s.SymbolPosition = GetAttrStr(currency, "SYMBOL_POSITION", "");
  s.UseForeignCurrency = GetAttrBool(currency, "USE_FOREIGN_CURRENCY", false);
  s.BaseCurrency = GetAttrStr(currency, "BASE_CURRENCY", "");
  // Each child of CURRENCY becomes a rate. Take and Give default to 1, so a rate without them
  // leaves an amount unchanged.
  for (auto child : currency.children()) {
    auto& rate = s.ExchangeRateSettings.Add();
    rate.Name = GetAttrStr(child, "NAME", "");
    rate.Take = GetAttrFloat(child, "TAKE", 1);
    rate.Give = GetAttrFloat(child, "GIVE", 1);
  }

  // This node is fetched without a check, unlike CURRENCY above.
  auto rebate = FindChildNode(international, "TAX_REBATE");
  s.AllowTaxRebate = GetAttrBool(rebate, "ALLOW_TAX_REBATE", false);
  s.DefaultPercentage = GetAttrFloat(rebate, "DEFAULT_PERCENTAGE", 0);
  s.RebateThresholdAmount = GetAttrFloat(rebate, "REBATE_TRESHOLD_AMOUNT", 0);
}

void ReadStores(const pugi::xml_node& company, TStoreAndRegionSettings& s) {
  auto stores = ListNode(company, "STORES_AND_REGIONS", "STORES_AND_REGIONS");
  s.StoreNumber = GetAttrInt(stores, "STORE_NUMBER", 0);
  s.StationNumber = GetAttrInt(stores, "STATION_NUMBER", 0);
  // SbsNo defaults to 1, while the other numbers default to 0.
  s.SbsNo = GetAttrInt(stores, "SBS_NO", 1);
  for (auto child : stores.children()) {
    auto& store = s.Stores.Add();
    store.Number = GetAttrInt(child, "NUMBER", 0);
    store.Code = GetAttrStr(child, "CODE", "");
    store.Name = GetAttrStr(child, "NAME", "");
    store.Addr1 = GetAttrStr(child, "ADDR1", "");
    store.Addr2 = GetAttrStr(child, "ADDR2", "");
  }
}

void ReadDocsReps(const pugi::xml_node& company, TGeneralDocsRepsSettings& s) {
  auto node = FindChildNode(company, "GENERAL_DOCS_REPS");
  s.LookUpMode = GetAttrStr(node, "LOOK_UP_MODE", "");
  s.UserDecimalsInReps = GetAttrBool(node, "USE_DECIMALS_IN_REPS", false);
  s.DecimalsInReps = GetAttrInt(node, "DECIMALS_IN_REPS", 0);
  s.UppercaseReps = GetAttrBool(node, "UPPERCASE_REPS", false);
}

void ReadClerks(const pugi::xml_node& company, TClerkSettingsList& clerks) {
  auto employees = ListNode(company, "EMPLOYEES", "EMPLOYEES");
  // Each child of EMPLOYEES becomes a clerk, with code and name from its attributes.
  for (auto child : employees.children()) {
    auto& clerk = clerks.Add();
    clerk.Code = GetAttrStr(child, "CODE", "");
    clerk.Name = GetAttrStr(child, "NAME", "");
  }
}

}  // namespace

// Comparisons are exact std::string or integer equality, so they are case-sensitive and do not
// trim.
TFeeSettings* TFeeSettingsList::FeeByType(const std::string& AType) const {
  return FindLast([&](const TFeeSettings& f) { return f.FeeType == AType; });
}
TFeeSettings* TFeeSettingsList::FeeByName(const std::string& AName) const {
  return FindLast([&](const TFeeSettings& f) { return f.Name == AName; });
}
TTaxCodeSettings* TTaxCodeSettingsList::TaxByCode(const std::string& ACode) const {
  return FindLast([&](const TTaxCodeSettings& t) { return t.TaxCode == ACode; });
}
TTaxCodeSettings* TTaxCodeSettingsList::TaxByNum(int32_t ANum) const {
  return FindLast([&](const TTaxCodeSettings& t) { return t.TaxCodeNum == ANum; });
}
TTaxDataSettings* TTaxDataSettingsList::TaxByCode(const std::string& ACode) const {
  return FindLast([&](const TTaxDataSettings& t) { return t.TaxCode == ACode; });
}
TTaxDataSettings* TTaxDataSettingsList::TaxByNumber(int32_t ANumber) const {
  return FindLast([&](const TTaxDataSettings& t) { return t.TaxCodeNum == ANumber; });
}
TTaxAreaSettings* TTaxAreaSettingsList::TaxAreaByName(const std::string& AName) const {
  return FindLast([&](const TTaxAreaSettings& a) { return a.Name == AName; });
}
TExchangeRateSettings* TExchangeRateSettingsList::RateByName(const std::string& AName) const {
  return FindLast([&](const TExchangeRateSettings& r) { return r.Name == AName; });
}
TStoreSettings* TStoreSettingsList::StoreByNumber(int32_t ANumber) const {
  return FindLast([&](const TStoreSettings& s) { return s.Number == ANumber; });
}
TStoreSettings* TStoreSettingsList::StoreByCode(const std::string& ACode) const {
  return FindLast([&](const TStoreSettings& s) { return s.Code == ACode; });
}
TStoreSettings* TStoreSettingsList::StoreByName(const std::string& AName) const {
  return FindLast([&](const TStoreSettings& s) { return s.Name == AName; });
}
TClerkSettings* TClerkSettingsList::ClerkByCode(const std::string& ACode) const {
  return FindLast([&](const TClerkSettings& c) { return c.Code == ACode; });
}
TClerkSettings* TClerkSettingsList::ClerkByName(const std::string& AName) const {
  return FindLast([&](const TClerkSettings& c) { return c.Name == AName; });
}

TRProSettings::TRProSettings(const pugi::xml_document& XML) {
  // The company node is the first child of the document's second top-level node (the first
  // being the XML declaration).
  pugi::xml_node top = XML.first_child();
  // pugixml returns an empty node when a sibling or child is missing, so any missing level ends in
  // the exception below.
  pugi::xml_node company = top ? top.next_sibling().first_child() : pugi::xml_node();
  if (!company) throw ERProSettingsException("The Retail Pro preferences have no company node");
  // The parts are read in this order, and the first one that raises aborts the construction.
  ReadInventory(company, Company.InventorySettings);
  ReadPointOfSale(company, Company.POSSettings);
  ReadInternational(company, Company.InternationalSettings);
  ReadStores(company, Company.StoreAndRegionSettings);
  ReadDocsReps(company, Company.GeneralDocsRepsSettings);
  ReadClerks(company, Company.ClerkSettings);
}

void TRProSettings::LoadSetup1(const std::string& ARProDir) {
  // The file is read from ARProDir/RPro/setup1.dat; the constructor does not call this itself.
  Setup1.LoadFromFile(std::filesystem::path(ARProDir) / "RPro" / "setup1.dat");
}

}  // namespace tarvex::dataaccess
