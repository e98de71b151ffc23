#pragma once

#include "common/variant.h"
#include "dataaccess/documents/invoice_item_row.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the promotions engine has decided so far for each line of the invoice it
// prices. The values live in the item rows themselves (TInvoiceItemRow); a
// TPromotionFlags is a view of one row, bound to it by its position.
namespace tarvex::dataaccess {

class TInvoiceItemDAO;
class TPromotionFlagsList;

class TPromotionFlags {
 public:
  // Belongs to no list yet: the properties can be used once it is added to one.
  TPromotionFlags() = default;
  TPromotionFlags(const TPromotionFlags&) = delete;
  TPromotionFlags& operator=(const TPromotionFlags&) = delete;
  virtual ~TPromotionFlags() = default;

  TPromotionFlagsList* List() const { return FList; }
  void SetList(TPromotionFlagsList* AList) { FList = AList; }
  // The position, in the item object's row table, of the row this entry views.
  int32_t OrigSeqNo() const { return FOrigSeqNo; }
  void SetOrigSeqNo(int32_t AValue) { FOrigSeqNo = AValue; }

  // The seven discount amounts summed in this order, in extended precision,
  // rounded to double once.
  double TotalDiscount() const;

  // Every property reads or writes the value of row OrigSeqNo; a position that
  // names no row raises EListError.
#define TARVEX_PROMOTION_FLAG(Type, Kind, Name) \
  Type Name() const {                           \
    return Get##Kind(pv##Name);                 \
  }                                             \
  void Set##Name(const Type& AValue) {          \
    Set##Kind(pv##Name, AValue);                \
  }

  // clang-format off
  TARVEX_PROMOTION_FLAG(bool,        Boolean, PromoFound)
  TARVEX_PROMOTION_FLAG(std::string, Text,    CustPricingPromoName)
  TARVEX_PROMOTION_FLAG(std::string, Text,    CustPricingDiscType)
  TARVEX_PROMOTION_FLAG(double,      Number,  CustPricingDiscAmt)
  TARVEX_PROMOTION_FLAG(std::string, Text,    PromoPromoName)
  TARVEX_PROMOTION_FLAG(std::string, Text,    PromoDiscType)
  TARVEX_PROMOTION_FLAG(double,      Number,  PromoDiscAmt)
  TARVEX_PROMOTION_FLAG(std::string, Text,    QtyDiscPromoName)
  TARVEX_PROMOTION_FLAG(std::string, Text,    QtyDiscDiscType)
  TARVEX_PROMOTION_FLAG(double,      Number,  QtyDiscAmt)
  TARVEX_PROMOTION_FLAG(std::string, Text,    PricingPromoName)
  TARVEX_PROMOTION_FLAG(std::string, Text,    PricingDiscType)
  TARVEX_PROMOTION_FLAG(double,      Number,  PricingDiscAmt)
  TARVEX_PROMOTION_FLAG(std::string, Text,    BogoPromoName)
  TARVEX_PROMOTION_FLAG(std::string, Text,    BogoDiscType)
  TARVEX_PROMOTION_FLAG(double,      Number,  BogoDiscAmt)
  TARVEX_PROMOTION_FLAG(std::string, Text,    PKFULLCASELIWIPromoName)
  TARVEX_PROMOTION_FLAG(std::string, Text,    PKFULLCASELIWIDiscType)
  TARVEX_PROMOTION_FLAG(double,      Number,  PKFULLCASEBRDiscAmt)
  TARVEX_PROMOTION_FLAG(std::string, Text,    PKFULLCASEBRPromoName)
  TARVEX_PROMOTION_FLAG(std::string, Text,    PKFULLCASEBRDiscType)
  TARVEX_PROMOTION_FLAG(double,      Number,  PKFULLCASELIWIDiscAmt)
  TARVEX_PROMOTION_FLAG(double,      Number,  PromoPrice)
  TARVEX_PROMOTION_FLAG(double,      Number,  OriginalPrice)
  TARVEX_PROMOTION_FLAG(double,      Number,  QtyWeight)
  TARVEX_PROMOTION_FLAG(double,      Number,  WeightedQty)
  TARVEX_PROMOTION_FLAG(bool,        Boolean, BogoGetQtyMatched)
  TARVEX_PROMOTION_FLAG(bool,        Boolean, BogoPassedGetFilter)
  TARVEX_PROMOTION_FLAG(bool,        Boolean, BogoGetApplied)
  TARVEX_PROMOTION_FLAG(bool,        Boolean, BogoBuyQtyMatched)
  TARVEX_PROMOTION_FLAG(bool,        Boolean, BogoPassedBuyFilter)
  TARVEX_PROMOTION_FLAG(bool,        Boolean, BogoBuyApplied)
  TARVEX_PROMOTION_FLAG(int32_t,     Integer, PriceAscIx)
  TARVEX_PROMOTION_FLAG(int32_t,     Integer, PriceDescIx)
  TARVEX_PROMOTION_FLAG(bool,        Boolean, BogoGetApproved)
  TARVEX_PROMOTION_FLAG(bool,        Boolean, BogoBuyApproved)
  // clang-format on
#undef TARVEX_PROMOTION_FLAG

  // The start of a run: the discount amounts, promotion names, discount types
  // and buy-and-get flags of the row are cleared and PromoPrice is the
  // original price again, so that nothing of an earlier run decides this one.
  // PromoFound keeps its value.
  void ResetRunValues();

  // The stored value as the property's type (a Null or foreign value as false, "" or 0).
  bool GetBoolean(TPromotionValue AIndex) const;
  std::string GetText(TPromotionValue AIndex) const;
  double GetNumber(TPromotionValue AIndex) const;
  int32_t GetInteger(TPromotionValue AIndex) const;
  void SetBoolean(TPromotionValue AIndex, bool AValue);
  void SetText(TPromotionValue AIndex, const std::string& AValue);
  void SetNumber(TPromotionValue AIndex, double AValue);
  void SetInteger(TPromotionValue AIndex, int32_t AValue);

 private:
  common::Variant& Value(TPromotionValue AIndex) const;

  TPromotionFlagsList* FList = nullptr;
  int32_t FOrigSeqNo = -1;
};

// The flags of one promotions run, one entry per item row; owns its entries.
class TPromotionFlagsList {
 public:
  explicit TPromotionFlagsList(TInvoiceItemDAO* AItems) : FItems(AItems) {}
  TPromotionFlagsList(const TPromotionFlagsList&) = delete;
  TPromotionFlagsList& operator=(const TPromotionFlagsList&) = delete;
  virtual ~TPromotionFlagsList() = default;

  TInvoiceItemDAO* Items() const { return FItems; }
  int32_t Count() const { return static_cast<int32_t>(FEntries.size()); }
  // Raises EListError for a position without an entry.
  TPromotionFlags& Flags(int32_t APos) const;

  // Appends the entry and binds it to the item row of its new position:
  // OriginalPrice := the row's "Orig P$", QtyWeight := 1, WeightedQty := "Qty".
  TPromotionFlags& Add(std::unique_ptr<TPromotionFlags> AEntry);
  double TotalDiscount(int32_t APos) const;

  // Highest "Price" first; equal prices keep their order.
  void SortByPrice();
  // Lowest OrigSeqNo first.
  void SortByPos();

  // Ranks the entries by OriginalPrice, 0 to Count-1 in each direction, one
  // rank per entry; entries of the same price rank in row order.
  void AssignPriceRanks();
  // ResetRunValues of every entry.
  void ResetRunValues();

 private:
  template <class OutOfOrder>
  void ExchangeSort(OutOfOrder AOutOfOrder);
  double RowPrice(const TPromotionFlags& AEntry) const;

  TInvoiceItemDAO* FItems;
  std::vector<std::unique_ptr<TPromotionFlags>> FEntries;
};

}  // namespace tarvex::dataaccess
