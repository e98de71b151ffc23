/*
 * Describes the 36 promotion values that follow the 105 attribute values in an invoice item row,
 * giving each value's name and kind, and gives each row its starting values. Compile-time checks
 * tie the table's length to kPromotionValueCount and each entry's position to its Index. The
 * table, the enum and the row layout can therefore only change together. The constructor copies
 * one shared vector of starting values into each row, and ClearValues brings an existing row back
 * to that same state.
 */
#include "dataaccess/documents/invoice_item_row.h"

#include <iterator>
#include <vector>

namespace tarvex::dataaccess {

using common::Variant;

namespace {

using K = TPromotionValueKind;

// clang-format off
constexpr TPromotionValueRow kPromotionValues[] = {
    {pvPromoFound,              "PromoFound",              K::Boolean},
    {pvCustPricingPromoName,    "CustPricingPromoName",    K::Text},
    {pvCustPricingDiscType,     "CustPricingDiscType",     K::Text},
    {pvCustPricingDiscAmt,      "CustPricingDiscAmt",      K::Number},
    {pvPromoPromoName,          "PromoPromoName",          K::Text},
    {pvPromoDiscType,           "PromoDiscType",           K::Text},
    {pvPromoDiscAmt,            "PromoDiscAmt",            K::Number},
    {pvQtyDiscPromoName,        "QtyDiscPromoName",        K::Text},
    {pvQtyDiscDiscType,         "QtyDiscDiscType",         K::Text},
    {pvQtyDiscAmt,              "QtyDiscAmt",              K::Number},
    {pvPricingPromoName,        "PricingPromoName",        K::Text},
    {pvPricingDiscType,         "PricingDiscType",         K::Text},
    {pvPricingDiscAmt,          "PricingDiscAmt",          K::Number},
    {pvBogoPromoName,           "BogoPromoName",           K::Text},
    {pvBogoDiscType,            "BogoDiscType",            K::Text},
    {pvBogoDiscAmt,             "BogoDiscAmt",             K::Number},
    {pvPKFULLCASELIWIPromoName, "PKFULLCASELIWIPromoName", K::Text},
    {pvPKFULLCASELIWIDiscType,  "PKFULLCASELIWIDiscType",  K::Text},
    {pvPKFULLCASEBRDiscAmt,     "PKFULLCASEBRDiscAmt",     K::Number},
    {pvPKFULLCASEBRPromoName,   "PKFULLCASEBRPromoName",   K::Text},
    {pvPKFULLCASEBRDiscType,    "PKFULLCASEBRDiscType",    K::Text},
    {pvPKFULLCASELIWIDiscAmt,   "PKFULLCASELIWIDiscAmt",   K::Number},
    {pvPromoPrice,              "PromoPrice",              K::Number},
    {pvOriginalPrice,           "OriginalPrice",           K::Number},
    {pvQtyWeight,               "QtyWeight",               K::Number},
    {pvWeightedQty,             "WeightedQty",             K::Number},
    {pvBogoGetQtyMatched,       "BogoGetQtyMatched",       K::Boolean},
    {pvBogoPassedGetFilter,     "BogoPassedGetFilter",     K::Boolean},
    {pvBogoGetApplied,          "BogoGetApplied",          K::Boolean},
    {pvBogoBuyQtyMatched,       "BogoBuyQtyMatched",       K::Boolean},
    {pvBogoPassedBuyFilter,     "BogoPassedBuyFilter",     K::Boolean},
    {pvBogoBuyApplied,          "BogoBuyApplied",          K::Boolean},
    {pvPriceAscIx,              "PriceAscIx",              K::Integer},
    {pvPriceDescIx,             "PriceDescIx",             K::Integer},
    {pvBogoGetApproved,         "BogoGetApproved",         K::Boolean},
    {pvBogoBuyApproved,         "BogoBuyApproved",         K::Boolean},
};
// clang-format on

static_assert(std::size(kPromotionValues) == TInvoiceItemRow::kPromotionValueCount);

// Entry i must carry Index kAttributeCount + i. The first entry, pvPromoFound, is 105 and the
// last, pvBogoBuyApproved, is 140. The constructor relies on this because it appends the values in
// table order after the attributes. ClearValues relies on it because it writes each value at
// FValues[Index].
constexpr bool InRowOrder() {
  for (size_t i = 0; i < std::size(kPromotionValues); ++i)
    if (kPromotionValues[i].Index != TInvoiceItemRow::kAttributeCount + static_cast<int32_t>(i)) return false;
  return true;
}
static_assert(InRowOrder());

}  // namespace

std::span<const TPromotionValueRow> PromotionValueRows() {
  return kPromotionValues;
}

// Each kind starts as the empty value of its type: false, an empty string, 0.0 as a double, or 0
// as a 32-bit integer. A kind value outside the four enumerators falls past the switch and gives
// Null.
Variant InitialPromotionValue(TPromotionValueKind AKind) {
  switch (AKind) {
    case K::Boolean:
      return Variant(false);
    case K::Text:
      return Variant(std::string());
    case K::Number:
      return Variant(0.0);
    case K::Integer:
      return Variant(int32_t{0});
  }
  return Variant::Null();
}

TInvoiceItemRow::TInvoiceItemRow(const TAttributes& AAttributes) : TRow(AAttributes) {
  // Rows are made by the hundred when an invoice is read: one copy each.
  static const std::vector<Variant> kInitial = [] {
    // Built once, on the first construction, and copied into every row after that. It holds 105
    // Nulls followed by the 36 starting values, 141 values in all.
    std::vector<Variant> values(kAttributeCount, Variant::Null());
    for (const TPromotionValueRow& value : kPromotionValues)
      values.push_back(InitialPromotionValue(value.Kind));
    return values;
  }();
  FValues = kInitial;
}

void TInvoiceItemRow::ClearValues() {
  // The resize comes first so that every position up to 140 exists whatever size FValues had, and
  // anything past 140 is dropped. Each attribute then becomes Null and each promotion value its
  // kind's starting value, just as the constructor leaves them.
  FValues.resize(kAttributeCount + kPromotionValueCount, Variant::Null());
  for (int32_t i = 0; i < kAttributeCount; ++i) FValues[static_cast<size_t>(i)] = Variant::Null();
  for (const TPromotionValueRow& value : kPromotionValues)
    FValues[static_cast<size_t>(value.Index)] = InitialPromotionValue(value.Kind);
}

}  // namespace tarvex::dataaccess
