#pragma once

#include "common/variant.h"
#include "promotions/promo_common.h"
#include "promotions/promo_schedule.h"
#include "promotions/promo_store.h"

#include <cstdint>
#include <memory>
#include <string>

// One reusable row object per rule table. Loading a row replaces everything the
// object held, the cached level set and the parsed schedule included.
namespace tarvex::promotions {

class TPromoDataObject {
 public:
  virtual ~TPromoDataObject() = default;
  // Resets every field.
  virtual void Init() = 0;
  // Loads the current row of a query over the object's own table.
  virtual void AssignFromQuery(const PromoQuery& AQuery) = 0;

 protected:
  TPromoDataObject() = default;
};

// A row of table Promos.
class TPromo : public TPromoDataObject {
 public:
  explicit TPromo(const PromoQuery* AQuery = nullptr);
  static const PromoTableDef& Table();

  void Init() override;
  void AssignFromQuery(const PromoQuery& AQuery) override;

  // RecurringDisc allows now; the schedule is parsed on the first call.
  bool IsScheduled();
  // The same at ANow in season ASeason, the moment and season of an engine run.
  bool IsScheduled(int ASeason, common::TDateTime ANow);
  // The row's levels; empty when PriceLevels is empty (the kind's defaults apply).
  const TPriceLevelSet& PriceLevelSet();

  int32_t ID() const { return FID; }
  const std::string& ItemFilter() const { return FItemFilter; }
  const std::string& PromoName() const { return FPromoName; }
  common::TDateTime StartDate() const { return FStartDate; }
  common::TDateTime EndDate() const { return FEndDate; }
  double Discount() const { return FDiscount; }
  const std::string& DiscountType() const { return FDiscountType; }
  bool CombineWithQtyDisc() const { return FCombineWithQtyDisc; }
  const std::string& FilterLevel() const { return FFilterLevel; }
  const std::string& PriceLevels() const { return FPriceLevels; }
  const std::string& DiscReason() const { return FDiscReason; }
  const std::string& RecurringDisc() const { return FRecurringDisc; }
  const std::string& CouponCode() const { return FCouponCode; }
  int32_t SBSNo() const { return FSBSNo; }
  int32_t Priority() const { return FPriority; }

 private:
  int32_t FID = 0;
  std::string FItemFilter;
  std::string FPromoName;
  common::TDateTime FStartDate = 0;
  common::TDateTime FEndDate = 0;
  double FDiscount = 0;
  std::string FDiscountType;
  bool FCombineWithQtyDisc = false;
  std::string FFilterLevel;
  std::string FPriceLevels;
  std::string FDiscReason;
  std::string FRecurringDisc;
  std::string FCouponCode;
  int32_t FSBSNo = 0;
  int32_t FPriority = 0;
  std::unique_ptr<TSchedule> FSchedule;
  TPriceLevelSet FPriceLevelSet;
};

// A row of table QtyDisc.
class TQtyDisc : public TPromoDataObject {
 public:
  explicit TQtyDisc(const PromoQuery* AQuery = nullptr);
  static const PromoTableDef& Table();

  void Init() override;
  void AssignFromQuery(const PromoQuery& AQuery) override;

  // True for an empty RecurringDisc; otherwise RecurringDisc is parsed on every call.
  bool IsScheduled();
  bool IsScheduled(int ASeason, common::TDateTime ANow);
  const TPriceLevelSet& PriceLevelSet();

  int32_t ID() const { return FID; }
  int32_t Group() const { return FGroup; }
  const std::string& ItemFilter() const { return FItemFilter; }
  const std::string& ApplyToFilter() const { return FApplyToFilter; }
  double FromQty() const { return FFromQty; }
  double ToQty() const { return FToQty; }
  double Discount() const { return FDiscount; }
  const std::string& DiscType() const { return FDiscType; }
  bool ComWPromos() const { return FComWPromos; }
  const std::string& PriceLevels() const { return FPriceLevels; }
  const std::string& PromoName() const { return FPromoName; }
  const std::string& DiscReason() const { return FDiscReason; }
  const std::string& RecurringDisc() const { return FRecurringDisc; }
  const std::string& CouponCode() const { return FCouponCode; }
  common::TDateTime StartDate() const { return FStartDate; }
  common::TDateTime EndDate() const { return FEndDate; }
  int32_t SBSNo() const { return FSBSNo; }
  int32_t Priority() const { return FPriority; }

 private:
  int32_t FID = 0;
  int32_t FGroup = 0;
  std::string FItemFilter;
  std::string FApplyToFilter;
  double FFromQty = 0;
  double FToQty = 0;
  double FDiscount = 0;
  std::string FDiscType;
  bool FComWPromos = false;
  std::string FPriceLevels;
  std::string FPromoName;
  std::string FDiscReason;
  std::string FRecurringDisc;
  std::string FCouponCode;
  common::TDateTime FStartDate = 0;
  common::TDateTime FEndDate = 0;
  int32_t FSBSNo = 0;
  int32_t FPriority = 0;
  std::unique_ptr<TSchedule> FSchedule;
  TPriceLevelSet FPriceLevelSet;
};

// A row of table Pricing.
class TPricing : public TPromoDataObject {
 public:
  explicit TPricing(const PromoQuery* AQuery = nullptr);
  static const PromoTableDef& Table();

  void Init() override;
  void AssignFromQuery(const PromoQuery& AQuery) override;

  // RecurringDisc allows now; the schedule is parsed on the first call.
  bool IsScheduled();
  // The same at ANow in season ASeason, the moment and season of an engine run.
  bool IsScheduled(int ASeason, common::TDateTime ANow);
  const TPriceLevelSet& PriceLevelSet();

  int32_t ID() const { return FID; }
  const std::string& ItemFilter() const { return FItemFilter; }
  common::TDateTime StartDate() const { return FStartDate; }
  common::TDateTime EndDate() const { return FEndDate; }
  double Price() const { return FPrice; }
  const std::string& PriceLevels() const { return FPriceLevels; }
  const std::string& PromoName() const { return FPromoName; }
  const std::string& DiscReason() const { return FDiscReason; }
  const std::string& RecurringDisc() const { return FRecurringDisc; }
  const std::string& CouponCode() const { return FCouponCode; }
  int32_t SBSNo() const { return FSBSNo; }
  int32_t Priority() const { return FPriority; }

 private:
  int32_t FID = 0;
  std::string FItemFilter;
  common::TDateTime FStartDate = 0;
  common::TDateTime FEndDate = 0;
  double FPrice = 0;
  std::string FPriceLevels;
  std::string FPromoName;
  std::string FDiscReason;
  std::string FRecurringDisc;
  std::string FCouponCode;
  int32_t FSBSNo = 0;
  int32_t FPriority = 0;
  std::unique_ptr<TSchedule> FSchedule;
  TPriceLevelSet FPriceLevelSet;
};

// A row of table BOGO. Buy-and-get rows have no schedule and no level set.
class TBOGO : public TPromoDataObject {
 public:
  explicit TBOGO(const PromoQuery* AQuery = nullptr);
  static const PromoTableDef& Table();

  void Init() override;
  void AssignFromQuery(const PromoQuery& AQuery) override;

  int32_t ID() const { return FID; }
  const std::string& BuyItemFilter() const { return FBuyItemFilter; }
  const std::string& AppliesToRule() const { return FAppliesToRule; }
  int32_t BuyQty() const { return FBuyQty; }
  const std::string& GetItemFilter() const { return FGetItemFilter; }
  bool ApplyOnce() const { return FApplyOnce; }
  const std::string& DiscType() const { return FDiscType; }
  double Amount() const { return FAmount; }  // currency, four decimals
  int32_t GetQty() const { return FGetQty; }
  common::TDateTime StartDate() const { return FStartDate; }
  common::TDateTime EndDate() const { return FEndDate; }
  common::TDateTime StartTime() const { return FStartTime; }
  common::TDateTime EndTime() const { return FEndTime; }
  const std::string& ApplyHighLow() const { return FApplyHighLow; }
  const std::string& CouponCode() const { return FCouponCode; }
  const std::string& PromoName() const { return FPromoName; }
  const std::string& DiscReason() const { return FDiscReason; }
  bool UseSubTotal() const { return FUseSubTotal; }
  double BuyThreshold() const { return FBuyThreshold; }  // currency
  int32_t SBSNo() const { return FSBSNo; }
  int32_t Priority() const { return FPriority; }

 private:
  int32_t FID = 0;
  std::string FBuyItemFilter;
  std::string FAppliesToRule;
  int32_t FBuyQty = 0;
  std::string FGetItemFilter;
  bool FApplyOnce = false;
  std::string FDiscType;
  double FAmount = 0;
  int32_t FGetQty = 0;
  common::TDateTime FStartDate = 0;
  common::TDateTime FEndDate = 0;
  common::TDateTime FStartTime = 0;
  common::TDateTime FEndTime = 0;
  std::string FApplyHighLow;
  std::string FCouponCode;
  std::string FPromoName;
  std::string FDiscReason;
  bool FUseSubTotal = false;
  double FBuyThreshold = 0;
  int32_t FSBSNo = 0;
  int32_t FPriority = 0;
};

}  // namespace tarvex::promotions
