/*
 * Reads and writes the promotion values of invoice item rows through TPromotionFlags entries, and
 * orders and ranks those entries for a promotions run. Each entry reaches its row through its
 * list's item object and its OrigSeqNo. An entry must therefore be added to a list before any of
 * its properties is used, and Add also seeds its price and quantity values. The list owns its
 * entries and can reorder them without moving the rows they view.
 */
#include "dataaccess/documents/promotion_flags.h"

#include "common/non_visual_utils.h"
#include "common/variant_utils.h"
#include "dataaccess/documents/document_helpers.h"
#include "dataaccess/documents/invoice_item_dao.h"
#include "dataaccess/list_dao.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tarvex::dataaccess {

using common::Variant;
using documents::LenientNumber;

namespace {

// The seven discount amounts, in the order TotalDiscount adds them.
constexpr TPromotionValue kDiscountAmounts[] = {
    pvCustPricingDiscAmt,  pvPromoDiscAmt,          pvQtyDiscAmt, pvPricingDiscAmt, pvBogoDiscAmt,
    pvPKFULLCASEBRDiscAmt, pvPKFULLCASELIWIDiscAmt,
};

// What a new run starts from: every name, type and amount cleared, every
// buy-and-get flag down.
constexpr TPromotionValue kRunValues[] = {
    pvCustPricingPromoName,    pvCustPricingDiscType,    pvCustPricingDiscAmt,
    pvPromoPromoName,          pvPromoDiscType,          pvPromoDiscAmt,
    pvQtyDiscPromoName,        pvQtyDiscDiscType,        pvQtyDiscAmt,
    pvPricingPromoName,        pvPricingDiscType,        pvPricingDiscAmt,
    pvBogoPromoName,           pvBogoDiscType,           pvBogoDiscAmt,
    pvPKFULLCASELIWIPromoName, pvPKFULLCASELIWIDiscType, pvPKFULLCASEBRDiscAmt,
    pvPKFULLCASEBRPromoName,   pvPKFULLCASEBRDiscType,   pvPKFULLCASELIWIDiscAmt,
    pvBogoGetQtyMatched,       pvBogoPassedGetFilter,    pvBogoGetApplied,
    pvBogoBuyQtyMatched,       pvBogoPassedBuyFilter,    pvBogoBuyApplied,
    pvBogoGetApproved,         pvBogoBuyApproved,
};

}  // namespace

// ---- TPromotionFlags ----

Variant& TPromotionFlags::Value(TPromotionValue AIndex) const {
  // Every getter and setter passes through here. An entry not yet in a list, or a list without
  // items, raises here instead of reaching a row.
  if (!FList || !FList->Items()) throw EListError("The promotion flags belong to no list");
  return FList->Items()->ItemRow(FOrigSeqNo).Values(AIndex);
}

bool TPromotionFlags::GetBoolean(TPromotionValue AIndex) const {
  const Variant& value = Value(AIndex);
  // A stored boolean is read directly. Anything else is converted, and the result is false when
  // the conversion fails.
  if (value.IsBoolean()) return value.BoolValue();
  return common::VariantToBoolDef(value, false);
}

std::string TPromotionFlags::GetText(TPromotionValue AIndex) const {
  const Variant& value = Value(AIndex);
  // A Null or empty value gives an empty string without any conversion.
  return value.IsNullOrEmpty() ? std::string() : common::VariantToText(value);
}

double TPromotionFlags::GetNumber(TPromotionValue AIndex) const {
  return LenientNumber(Value(AIndex));
}

int32_t TPromotionFlags::GetInteger(TPromotionValue AIndex) const {
  const Variant& value = Value(AIndex);
  return value.IsInteger() ? static_cast<int32_t>(value.IntValue()) : common::VariantToIntDef(value, 0);
}

void TPromotionFlags::SetBoolean(TPromotionValue AIndex, bool AValue) {
  Value(AIndex) = Variant(AValue);
}

void TPromotionFlags::SetText(TPromotionValue AIndex, const std::string& AValue) {
  Value(AIndex) = Variant(AValue);
}

void TPromotionFlags::SetNumber(TPromotionValue AIndex, double AValue) {
  Value(AIndex) = Variant(AValue);
}

void TPromotionFlags::SetInteger(TPromotionValue AIndex, int32_t AValue) {
  Value(AIndex) = Variant(AValue);
}

double TPromotionFlags::TotalDiscount() const {
  long double sum = 0;
  for (TPromotionValue amount : kDiscountAmounts) sum += GetNumber(amount);
  return static_cast<double>(sum);
}

void TPromotionFlags::ResetRunValues() {
  // For each of the 29 run values, the kind is found by scanning the table, and the value gets
  // that kind's starting value. PromoFound, the two prices, QtyWeight, WeightedQty and the price
  // ranks are not in kRunValues, so they keep their values.
  for (TPromotionValue index : kRunValues) {
    for (const TPromotionValueRow& row : PromotionValueRows())
      if (row.Index == index) Value(index) = InitialPromotionValue(row.Kind);
  }
  // Done last, so that each run's PromoPrice starts equal to the OriginalPrice that Add stored.
  SetPromoPrice(OriginalPrice());
}

// ---- TPromotionFlagsList ----

TPromotionFlags& TPromotionFlagsList::Flags(int32_t APos) const {
  if (APos < 0 || APos >= Count())
    throw EListError("List index out of bounds (" + std::to_string(APos) + ")");
  return *FEntries[static_cast<size_t>(APos)];
}

TPromotionFlags& TPromotionFlagsList::Add(std::unique_ptr<TPromotionFlags> AEntry) {
  if (!AEntry) throw EListError("No promotion flags to add");
  // SetList must come before the setters below, because they reach the row through the list.
  TPromotionFlags& entry = *FEntries.emplace_back(std::move(AEntry));
  entry.SetList(this);
  // The entry added n-th, counting from 0, views row n, whatever order the entries are later
  // sorted into.
  entry.SetOrigSeqNo(Count() - 1);
  const TInvoiceItemRow& row = FItems->ItemRow(entry.OrigSeqNo());
  entry.SetOriginalPrice(LenientNumber(row.Values(TInvoiceItemDAO::AttributeIndex("Orig P$"))));
  // QtyWeight is set before WeightedQty reads it: a row with Qty 3 gets WeightedQty 3 × 1 = 3.
  entry.SetQtyWeight(1);
  entry.SetWeightedQty(LenientNumber(row.Values(TInvoiceItemDAO::AttributeIndex("Qty"))) * entry.QtyWeight());
  return entry;
}

double TPromotionFlagsList::TotalDiscount(int32_t APos) const {
  return Flags(APos).TotalDiscount();
}

double TPromotionFlagsList::RowPrice(const TPromotionFlags& AEntry) const {
  return LenientNumber(FItems->ItemRow(AEntry.OrigSeqNo()).Values(TInvoiceItemDAO::AttributeIndex("Price")));
}

// Passes from the first entry on, exchanging neighbours out of order, each one
// pair shorter than the last, until a pass exchanges nothing.
template <class OutOfOrder>
void TPromotionFlagsList::ExchangeSort(OutOfOrder AOutOfOrder) {
  // After each pass the last entry of the range is in its final place, so the next pass stops one
  // pair earlier. A pass with no exchange means the list is sorted. Only neighbours that are
  // strictly out of order are exchanged, so equal entries keep their order.
  for (size_t end = FEntries.size(); end > 1; --end) {
    bool exchanged = false;
    for (size_t i = 0; i + 1 < end; ++i) {
      if (AOutOfOrder(*FEntries[i], *FEntries[i + 1])) {
        std::swap(FEntries[i], FEntries[i + 1]);
        exchanged = true;
      }
    }
    if (!exchanged) break;
  }
}

void TPromotionFlagsList::SortByPrice() {
  // Neighbours swap when the first has the lower price. Prices 5, 9, 7 become 9, 5, 7 and then 9,
  // 7, 5 within the first pass.
  ExchangeSort(
      [this](const TPromotionFlags& A, const TPromotionFlags& B) { return RowPrice(A) < RowPrice(B); });
}

void TPromotionFlagsList::SortByPos() {
  ExchangeSort(
      [](const TPromotionFlags& A, const TPromotionFlags& B) { return A.OrigSeqNo() > B.OrigSeqNo(); });
}

void TPromotionFlagsList::AssignPriceRanks() {
  // Prices are read once into a vector instead of through the row on every comparison. std::sort
  // does not keep equal elements in order, so ties fall back on OrigSeqNo to make the ranks fixed.
  // For example, prices 4, 2, 4 at OrigSeqNo 0, 1, 2 rank 1, 0, 2 ascending and 0, 2, 1
  // descending.
  std::vector<size_t> order(FEntries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::vector<double> prices;
  prices.reserve(FEntries.size());
  for (const auto& entry : FEntries) prices.push_back(entry->OriginalPrice());
  const auto rowOrder = [&](size_t A, size_t B) {
    return FEntries[A]->OrigSeqNo() < FEntries[B]->OrigSeqNo();
  };
  std::sort(order.begin(), order.end(), [&](size_t A, size_t B) {
    return prices[A] != prices[B] ? prices[A] < prices[B] : rowOrder(A, B);
  });
  for (size_t rank = 0; rank < order.size(); ++rank)
    FEntries[order[rank]]->SetPriceAscIx(static_cast<int32_t>(rank));
  std::sort(order.begin(), order.end(), [&](size_t A, size_t B) {
    return prices[A] != prices[B] ? prices[A] > prices[B] : rowOrder(A, B);
  });
  for (size_t rank = 0; rank < order.size(); ++rank)
    FEntries[order[rank]]->SetPriceDescIx(static_cast<int32_t>(rank));
}

void TPromotionFlagsList::ResetRunValues() {
  for (const auto& entry : FEntries) entry->ResetRunValues();
}

}  // namespace tarvex::dataaccess
