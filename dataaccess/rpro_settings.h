#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/exception.h"
#include "dataaccess/setup1_record.h"

// The Retail Pro settings a connection reads once at log-in: the company
// preferences document the data server hands out, and RPro/setup1.dat of the
// Retail folder. Plain objects with public fields; lists own their entries and
// keep document order.
namespace tarvex::dataaccess {

// Settings that cannot be read: a list node missing from the preferences document, an
// unreadable setup1.dat.
class ERProSettingsException : public common::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ERProSettingsException"; }
};

// An ordered list of owned entries. Look-ups search from the last entry to the first and
// give the last entry that matches exactly; nullptr when none does.
template <class T>
class TSettingsList {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  T* Items(int index) const {
    if (index < 0 || index >= Count()) throw std::out_of_range("List index out of bounds");
    return FItems[index].get();
  }
  T& Add() { return *FItems.emplace_back(std::make_unique<T>()); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 protected:
  template <class Match>
  T* FindLast(Match match) const {
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
      if (match(**it)) return it->get();
    return nullptr;
  }

 private:
  std::vector<std::unique_ptr<T>> FItems;
};

struct TInventorySettings {
  int32_t NoOfPrices = 0;
  int32_t PriceCostDecimals = 0;
  int32_t PriceDecimals = 0;
  int32_t CostDecimals = 0;
  int32_t TaxDecimals = 0;
};

struct TFeeSettings {
  std::string FeeType;
  std::string Name;
  double TaxPercent = 0;
  bool TaxIncluded = false;
  int32_t FeeClass = 0;
  bool RequiresCustomer = false;
  bool IncludeTaxToCompute = false;
  bool UseDefaultPercent = false;
  double DefaultPercent = 0;
};

class TFeeSettingsList : public TSettingsList<TFeeSettings> {
 public:
  TFeeSettings* FeeByType(const std::string& AType) const;
  TFeeSettings* FeeByName(const std::string& AName) const;
};

struct TTaxCodeSettings {
  int32_t TaxCodeNum = 0;
  std::string TaxCode;
};

class TTaxCodeSettingsList : public TSettingsList<TTaxCodeSettings> {
 public:
  TTaxCodeSettings* TaxByCode(const std::string& ACode) const;
  TTaxCodeSettings* TaxByNum(int32_t ANum) const;
};

struct TTaxDataSettings {
  std::string TaxCode;
  int32_t TaxCodeNum = 0;
  std::string AltCode;
  bool Luxury = false;
  bool Rebate = false;
  std::string Condition;
  std::string Ref;
  std::string Msg;
  double At1 = 0, Rate1 = 0, At2 = 0, Rate2 = 0, At3 = 0, Rate3 = 0;
};

class TTaxDataSettingsList : public TSettingsList<TTaxDataSettings> {
 public:
  TTaxDataSettings* TaxByCode(const std::string& ACode) const;
  TTaxDataSettings* TaxByNumber(int32_t ANumber) const;
};

struct TTaxAreaSettings {
  std::string Name;
  TTaxDataSettingsList TaxDataSettings;
};

class TTaxAreaSettingsList : public TSettingsList<TTaxAreaSettings> {
 public:
  TTaxAreaSettings* TaxAreaByName(const std::string& AName) const;
};

struct TTaxSettings {
  bool UseVAT = false;
  bool UseICM = false;
  bool RoundExtTaxUp = false;
  bool TaxCodeSubtotalCalc = false;
  bool MultiTax = false;
  bool TaxAreaSpecTaxCodes = false;
  bool Include1stTaxIn2nd = false;
  bool TaxCompatibilityMode = false;
  int32_t TaxThreshold1 = 0;
  int32_t TaxThreshold2 = 0;
  bool TaxRoundAtDocLevel = false;
  std::string TaxRoundMethod;
  TTaxCodeSettingsList TaxCodes;
  TTaxAreaSettingsList TaxAreas;
};

struct TPOSSettings {
  TFeeSettingsList FeeSettings;
  TTaxSettings TaxSettings;
};

struct TExchangeRateSettings {
  std::string Name;
  double Take = 1.0;
  double Give = 1.0;
};

class TExchangeRateSettingsList : public TSettingsList<TExchangeRateSettings> {
 public:
  TExchangeRateSettings* RateByName(const std::string& AName) const;
};

struct TInternationalSettings {
  std::string DateFormat;
  bool FourDigitYear = false;
  std::string NumericPunctuation;
  std::string ZipPosition;
  std::string CurrencySymbol;
  std::string SymbolPosition;
  bool UseForeignCurrency = false;
  std::string BaseCurrency;
  TExchangeRateSettingsList ExchangeRateSettings;
  bool AllowTaxRebate = false;
  double DefaultPercentage = 0;
  double RebateThresholdAmount = 0;
};

struct TStoreSettings {
  int32_t Number = 0;
  std::string Code;
  std::string Name;
  std::string Addr1;
  std::string Addr2;
};

class TStoreSettingsList : public TSettingsList<TStoreSettings> {
 public:
  TStoreSettings* StoreByNumber(int32_t ANumber) const;
  TStoreSettings* StoreByCode(const std::string& ACode) const;
  TStoreSettings* StoreByName(const std::string& AName) const;
  int NumberOfStores() const { return Count(); }
};

struct TStoreAndRegionSettings {
  TStoreSettingsList Stores;
  int32_t StoreNumber = 0;
  int32_t StationNumber = 0;
  int32_t SbsNo = 0;
};

struct TGeneralDocsRepsSettings {
  std::string LookUpMode;
  bool UserDecimalsInReps = false;
  int32_t DecimalsInReps = 0;
  bool UppercaseReps = false;
};

struct TClerkSettings {
  std::string Code;
  std::string Name;
};

class TClerkSettingsList : public TSettingsList<TClerkSettings> {
 public:
  TClerkSettings* ClerkByCode(const std::string& ACode) const;
  TClerkSettings* ClerkByName(const std::string& AName) const;
};

struct TCompanySettings {
  TInventorySettings InventorySettings;
  TPOSSettings POSSettings;
  TInternationalSettings InternationalSettings;
  TStoreAndRegionSettings StoreAndRegionSettings;
  TGeneralDocsRepsSettings GeneralDocsRepsSettings;
  TClerkSettingsList ClerkSettings;
};

// Holds nothing.
struct TWorkstationSettings {};

class TRProSettings {
 public:
  // Reads Company from the preferences document. Raises ERProSettingsException for a document
  // without its company node or one of its list nodes (POS_FEE_TYPES_AND_SHIPPING, TAX, CURRENCY,
  // STORES_AND_REGIONS, EMPLOYEES), and EKSException for an attribute that does not convert.
  explicit TRProSettings(const pugi::xml_document& XML);

  // Reads Setup1 from ARProDir/RPro/setup1.dat; a missing or short file is no error.
  void LoadSetup1(const std::string& ARProDir);

  TCompanySettings Company;
  TWorkstationSettings Workstation;
  TSetup1Record Setup1;
};

}  // namespace tarvex::dataaccess
