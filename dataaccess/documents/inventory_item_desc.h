#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What an invoice item's inventory look-up found.
namespace tarvex::dataaccess {

// Kinds of item kits (the inventory's kit type, an invoice item's "Kit Flag").
enum TKitType : int32_t {
  ktUndefined = 0,
  ktKit = 1,
  ktBrokenKit = 2,
  ktPackage = 3,
  ktKitItem = 4,
  ktPackageItem = 5,
};

class TInventoryPrice {
 public:
  TInventoryPrice() = default;
  TInventoryPrice(int32_t APriceLevel, double APrice, double AQtyReq, int32_t ASeasonID)
      : PriceLevel(APriceLevel), Price(APrice), QtyReq(AQtyReq), SeasonID(ASeasonID) {}

  int32_t PriceLevel = 0;
  double Price = 0;
  double QtyReq = 0;
  int32_t SeasonID = 0;

  bool operator==(const TInventoryPrice&) const = default;
};

using TInventoryPricesList = std::vector<TInventoryPrice>;

class TInventoryItemDesc {
 public:
  // Resets what a look-up fills (not StyleSID, DCSCode, VendCode, ItemNo,
  // ScaleNo and Flag) and empties the price list.
  void Clear();

  int64_t ItemSID = 0;
  int64_t StyleSID = 0;
  std::string UPC;
  std::string ALU;
  std::string LookupUPC;
  std::string Description1, Description2, Description3, Description4;
  std::string Attr, Size;
  std::string DCSCode;
  std::string VendCode, Style;
  int32_t ItemNo = 0;
  int32_t ScaleNo = 0;
  int32_t Flag = 0;
  int32_t GiftFlag = 0;
  int32_t ExtFlag = 0;
  int32_t TaxCode = 0;
  int32_t CommCode = 0;
  int32_t KitType = ktUndefined;
  double MaxDiscPerc1 = 0, MaxDiscPerc2 = 0;
  bool UseQtyDecimals = false;
  bool Active = false;  // every look-up that finds the item sets it
  // The non-zero prices by level, from level 1 up to the first without one.
  TInventoryPricesList Prices;
};

}  // namespace tarvex::dataaccess
