#pragma once

#include "dataaccess/dao_types.h"

#include <cstdint>
#include <span>
#include <string_view>

// An invoice item row: the 105 attribute values of an item, followed by the 36
// values the promotions engine keeps for the item (never written to Retail Pro).
namespace tarvex::dataaccess {

// The positions of the promotion values in an item row.
enum TPromotionValue : int32_t {
  pvPromoFound = 105,
  pvCustPricingPromoName = 106,
  pvCustPricingDiscType = 107,
  pvCustPricingDiscAmt = 108,
  pvPromoPromoName = 109,
  pvPromoDiscType = 110,
  pvPromoDiscAmt = 111,
  pvQtyDiscPromoName = 112,
  pvQtyDiscDiscType = 113,
  pvQtyDiscAmt = 114,
  pvPricingPromoName = 115,
  pvPricingDiscType = 116,
  pvPricingDiscAmt = 117,
  pvBogoPromoName = 118,
  pvBogoDiscType = 119,
  pvBogoDiscAmt = 120,
  pvPKFULLCASELIWIPromoName = 121,
  pvPKFULLCASELIWIDiscType = 122,
  pvPKFULLCASEBRDiscAmt = 123,
  pvPKFULLCASEBRPromoName = 124,
  pvPKFULLCASEBRDiscType = 125,
  pvPKFULLCASELIWIDiscAmt = 126,
  pvPromoPrice = 127,
  pvOriginalPrice = 128,
  pvQtyWeight = 129,
  pvWeightedQty = 130,
  pvBogoGetQtyMatched = 131,
  pvBogoPassedGetFilter = 132,
  pvBogoGetApplied = 133,
  pvBogoBuyQtyMatched = 134,
  pvBogoPassedBuyFilter = 135,
  pvBogoBuyApplied = 136,
  pvPriceAscIx = 137,
  pvPriceDescIx = 138,
  pvBogoGetApproved = 139,
  pvBogoBuyApproved = 140,
};

enum class TPromotionValueKind : uint8_t { Boolean, Text, Number, Integer };

struct TPromotionValueRow {
  TPromotionValue Index;
  std::string_view Name;
  TPromotionValueKind Kind;
};

// The 36 promotion values in row order.
std::span<const TPromotionValueRow> PromotionValueRows();
// The value a row starts with: False, empty text, 0 or 0.
common::Variant InitialPromotionValue(TPromotionValueKind AKind);

class TInvoiceItemRow : public TRow {
 public:
  static constexpr int32_t kAttributeCount = 105;
  static constexpr int32_t kPromotionValueCount = 36;

  // Null for each of the 105 attributes, then the promotion values' initial values.
  explicit TInvoiceItemRow(const TAttributes& AAttributes);

  // Attribute values Null, promotion values as a new row has them.
  void ClearValues() override;
};

}  // namespace tarvex::dataaccess
