#pragma once

#include "common/duration_histogram.h"
#include "common/variant.h"
#include "dataaccess/documents/promotion_engine.h"
#include "promotions/promo_common.h"
#include "promotions/promo_filter.h"
#include "promotions/promo_store.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvex::dataaccess {
class TInvoiceItemDAO;
class TPromotionFlags;
class TPromotionFlagsList;
}  // namespace tarvex::dataaccess

// The promotions engine: prices the items of one invoice from the rule tables
// of the promotions database. One run builds a promotion flags entry per item,
// runs the active kinds in priority order (fixed prices, buy-and-get offers and
// quantity discounts, promotions), each recording its discount per item, and
// writes price and discount into every item that a rule touched.
namespace tarvex::promotions {

class TPromotionsConfiguration;
class TPromo;
class TPricing;
class TQtyDisc;
class TBOGO;

using dataaccess::TPromoOperation;

// The promotions runs of the process (calls of ApplyPromotions that price an
// invoice's items) and how long each took; the server's metrics read it.
common::TDurationHistogram& PromotionRunDurations();

// The order in which a buy-and-get offer visits items, from its AppliesToRule.
enum class TPriceOrder : int32_t { None = 0, Highest = 1, Lowest = 2 };

class TPromotions : public dataaccess::IPromotions {
 public:
  // Runs by AConfiguration (not owned); nullptr takes the process's promotions
  // configuration, which must exist by the time the engine opens.
  explicit TPromotions(const TPromotionsConfiguration* AConfiguration = nullptr);
  ~TPromotions() override;
  TPromotions(const TPromotions&) = delete;
  TPromotions& operator=(const TPromotions&) = delete;

  // The promotions database, read-only; raises "Promotions configuration "<path>"
  // not found" or "Connection to "<path>" could not be made".
  void Open() override;
  void Close() override;
  // Prices every item of the invoice; the item list's events are off meanwhile
  // and its position is kept. Items are written only when every kind has run.
  void ApplyPromotions(dataaccess::TInvoiceDAO& AInvoiceDAO, TPromoOperation AOperation,
                       int32_t AItemPos) override;

  // Set by the pool, under its lock.
  bool InUse() const { return FInUse.load(std::memory_order_relaxed); }
  void SetInUse(bool AValue) { FInUse.store(AValue, std::memory_order_relaxed); }
  const std::string& DbDir() const { return FDbDir; }

  // ---- Filters, on the current item of the item list ----

  // The item list filters are evaluated on outside a run (a run takes its invoice's).
  void SetItemList(dataaccess::TInvoiceItemDAO* AItems) { FItems = AItems; }
  // Whether the current item satisfies AFilter; AItemNo only numbers the log lines.
  bool MatchFilter(const std::string& AFilter, int32_t AItemNo);
  // The current item's text of a filter attribute; empty for an unknown one.
  std::string GetItemAttributeValue(const std::string& AAttribute);
  // What the last run gathered of its global offers; no part of the system
  // applies it to the invoice.
  bool GlobalDiscPromoExists() const { return FGlobalDiscPromoExists; }
  double GlobalDiscValue() const { return FGlobalDiscValue; }

  // Filters matched against an item since the object was made (for the benchmark).
  uint64_t FilterEvaluations() const { return FFilterEvaluations; }

  // ---- Pieces of the buy-and-get offers ----

  static TPriceOrder PriceOrderFromText(std::string_view AText);
  // The discount per unit of a buy-and-get offer on an item of APrice.
  static double CalcDiscountAmount(std::string_view ADiscType, double AAmount, double APrice);
  // Deals the quantity AShared, that passed both filters of an offer, out to
  // the buy side AL and the get side AM one unit at a time: to the get side
  // while AL / AM is at least ABuyQty / AGetQty, else to the buy side.
  // ABuyQty and AGetQty are at least 1.
  static void ShareQuantity(int64_t& AL, int64_t& AM, int64_t AShared, int32_t ABuyQty, int32_t AGetQty);

 private:
  // What a kind step was doing when it failed, formatted only for the log.
  struct TContext {
    const char* Text = "";
    int32_t Number = -1;
    const char* Tail = "";
    std::string Format() const;
  };

  // The rows sharing a PromoName are tiers of one promotion: once one applied,
  // another of a different priority is skipped. An empty name is no tier.
  struct TTier {
    std::string Name;
    int32_t Priority = -1;
    bool Skips(const std::string& AName, int32_t APriority) const;
    void Applied(const std::string& AName, int32_t APriority);
  };

  // What a run reads of each item, fixed while the flags are.
  struct TItemFacts {
    int64_t Qty = 0;  // "Qty" rounded down
    bool Eligible = true;
    int32_t PriceLevel = -1;  // -1: no whole number
  };

  // Closes the query however a kind step ends.
  class TQueryHold {
   public:
    explicit TQueryHold(std::optional<PromoQuery>& AQuery) : FQuery(AQuery) {}
    ~TQueryHold() { FQuery.reset(); }
    TQueryHold(const TQueryHold&) = delete;
    TQueryHold& operator=(const TQueryHold&) = delete;

   private:
    std::optional<PromoQuery>& FQuery;
  };

  // The kinds whose rule name, discount type and amount the flags keep.
  enum class TKind { CustPricing, Promo, QtyDisc, Pricing, Bogo, PKFullCaseLIWI, PKFullCaseBR };
  // Clears the name, discount type and amount of each kind on an item.
  void ClearKinds(int32_t AItem, std::initializer_list<TKind> AKinds);
  // A Promos or QtyDisc discount per unit: "%" of the original price, "$" an
  // amount, "P$" down to a price; any other type none.
  static double RuleDiscountAmount(std::string_view AType, double ADiscount, double AOriginalPrice);

  const TPromotionsConfiguration& Config() const;
  PromoStore& Store();
  void OpenQuery(const PromoTableDef& ATable);
  void PromoLog(int32_t ALevel, const std::string& AText) const;

  // ---- The run ----
  // The flags of ACount items; at the start of a run their values are reset first.
  void BuildPromotionFlags(int32_t ACount, bool AResetRunValues);
  void FreePromotionFlags();
  void CalcPricing();
  void CalcPromoPricing();
  void CalcPromoRow(TPromo& ARow, TContext& AContext);
  void CalcGlobalPromo(TPromo& ARow, TContext& AContext);
  // The lines of one group of a global promotion, and whether line l fits item
  // i (at l * items + i: -1 not yet known, 0 no, 1 yes) for the row's passes.
  struct TGlobalGroup {
    std::vector<const TItemFilter*> Lines;
    std::vector<int8_t> Matches;
  };
  bool GlobalLineMatches(TPromo& ARow, TGlobalGroup& AGroup, size_t ALine, int32_t AItem, TContext& AContext);
  // ATaken: an item for each line of the group, none of them in AUsed; false when there is none.
  bool MatchGroupLines(TPromo& ARow, TGlobalGroup& AGroup, const std::vector<bool>& AUsed, TContext& AContext,
                       std::vector<int32_t>& ATaken);
  void ApplyPromoDiscount(int32_t AItem, const TPromo& ARow);
  void ClearGlobalDiscounts();
  // A discount applies to the price that the line's other discounts left:
  // the original price less all of them but AOwnAmount, the amount of the kind
  // being set, which the new one replaces.
  double PriceLeft(int32_t AItem, double AOwnAmount) const;
  // A discount never takes the line below 0.
  static double WithinPriceLeft(double AAmount, double APriceLeft);
  // The line's discounts together, never more than its original price.
  static double LineDiscount(const dataaccess::TPromotionFlags& AFlag);
  void UpdatePromoPrices();
  void CommitPromotions();
  bool IsItemEligible(int32_t AItem) const { return FFacts[static_cast<size_t>(AItem)].Eligible; }
  // PromoDiscAmt of an item, kept beside the flags as the buy-and-get state is.
  double PromoDiscAmt(int32_t AItem) const { return FPromoDiscAmts[static_cast<size_t>(AItem)]; }
  void SetPromoDiscAmt(int32_t AItem, double AValue);
  bool PriceLevelAllowed(int32_t AItem, const TPriceLevelSet& ARuleLevels,
                         const TPriceLevelSet& ADefaults) const;
  // A rule row's levels and schedule; a fault in them names the row and the column.
  template <class Row>
  const TPriceLevelSet& RuleLevels(Row& ARow);
  template <class Row>
  bool RuleScheduled(Row& ARow);

  // ---- Quantity discounts and buy-and-get offers ----
  void CalcQtyPricing(bool& ARestart);
  // Opens the query over a buy-and-get or quantity table; false, reported,
  // when the table cannot be read.
  bool OpenRuleTable(const PromoTableDef& ATable);
  void CalcBogoOffers(bool& ARestart);
  void CalcBogoRow(const TBOGO& ARow, const std::string& AName, TTier& ATier, bool& ARestart);
  void CalcGlobalBogo(const TBOGO& ARow, const std::string& AName, int64_t ABuyQty, TTier& ATier,
                      bool& ARestart);
  // One selection pass of a buy-and-get offer; false when it split a line.
  bool SelectQuantity(TPriceOrder AOrder, bool ABuySide, bool AOnlyOneFilter, int64_t ANeed, int64_t& ATaken);
  // Splits the current line to keep AKeep; true when a line was split.
  bool SplitLine(int32_t AOrderPosition, int32_t AItem, int64_t AKeep);
  void ClearBogoMatchState();
  // The buy-and-get state of an item, kept beside the flags so that the many
  // reads of a row cost no item row access; every change goes to the flags too.
  enum TBogoState : uint8_t {
    bsPassedBuyFilter,
    bsBuyQtyMatched,
    bsPassedGetFilter,
    bsGetQtyMatched,
    bsBuyApproved,
    bsGetApproved,
    bsCount
  };
  bool Bogo(int32_t AItem, TBogoState AState) const {
    return FBogoStates[static_cast<size_t>(AItem)][AState];
  }
  void SetBogo(int32_t AItem, TBogoState AState, bool AValue);
  bool BogoApproved(int32_t AItem) const { return Bogo(AItem, bsBuyApproved) || Bogo(AItem, bsGetApproved); }
  void MarkGetItemsFound(const TItemFilter& AGetFilter);
  void CalcQtyDiscounts();
  void CalcQtyDiscRow(TQtyDisc& ARow, const std::string& AName, TTier& ATier);
  void CalcGlobalQtyDisc(const TQtyDisc& ARow, const std::string& AName, TTier& ATier);
  // Refuses a global offer of the other type than one that already fired; false when refused.
  bool GlobalTypeAllowed(bool APercent, const char* AKindText);
  int32_t FindItemByPriceOrder(TPriceOrder AOrder, int32_t APosition, bool ABuySide) const;
  void GetFilterTotals();
  void ClearGroupTotals();
  void AddToGroupTotal(int32_t AItemIndex, int32_t AKey);
  double GetGroupTotal(int32_t AKey) const;

  // ---- Filters ----
  // Whether item AItem of the list satisfies a parsed filter; AItemNo numbers
  // the log lines. A failure is logged and raised.
  bool MatchFilterAt(const TItemFilter& AFilter, int32_t AItem, int32_t AItemNo);
  // The same during a run, where an item's number is its position.
  bool MatchFilterAt(const TItemFilter& AFilter, int32_t AItem) {
    return MatchFilterAt(AFilter, AItem, AItem);
  }
  bool CriterionHolds(const TFilterCriterion& ACriterion, int32_t AItem, int32_t AItemNo, bool ALog);
  // A filter parsed; a filter text is parsed once while the runs that read it last.
  const TItemFilter& Filter(const std::string& AText);
  // The upper-cased text of a filter attribute slot of an item; cached during a
  // run. Defined inline where the filters are matched, its only callers.
  inline const std::string& ItemText(int32_t AItem, int32_t ASlot);
  const std::string& ReadAndKeepItemText(int32_t AItem, int32_t ASlot);
  std::string ReadItemText(int32_t AItem, int32_t ASlot) const;

  dataaccess::TPromotionFlags& Flag(int32_t AItem) const;
  int32_t ItemCount() const { return static_cast<int32_t>(FFacts.size()); }
  void Position(int32_t AItem);

  const TPromotionsConfiguration* FConfiguration;
  std::unique_ptr<PromoStore> FStore;
  // The one query every kind uses in turn: all rows of its table, by ascending ID.
  std::optional<PromoQuery> FQuery;
  std::string FDbDir;
  bool FInApplyPromotions = false;
  std::atomic<bool> FInUse{false};
  std::unique_ptr<dataaccess::TPromotionFlagsList> FPromoFlags;
  dataaccess::TInvoiceDAO* FInvoiceDAO = nullptr;
  dataaccess::TInvoiceItemDAO* FItems = nullptr;
  int32_t FCurrItemPos = -1;
  // Quantity per QtyDisc row ID, for every row.
  std::unordered_map<int32_t, double> FGroupTotals;
  bool FGlobalDiscPromoExists = false;
  double FGlobalDiscValue = 0;
  bool FGlobalDiscAmtPromoFired = false;
  bool FGlobalDiscPercPromoFired = false;
  // The moment every date, time and schedule test of the run is made at.
  common::TDateTime FNow = 0;
  // What CalcQtyPricing was doing, for its log.
  std::string FQtyContext;

  // Built with the flags: the facts of each item, the items by ascending and
  // descending price rank, and the filter attribute texts read so far.
  std::vector<TItemFacts> FFacts;
  std::vector<int32_t> FAscOrder;
  std::vector<int32_t> FDescOrder;
  std::vector<std::optional<std::string>> FValueCache;
  std::vector<std::array<bool, bsCount>> FBogoStates;
  std::vector<double> FPromoDiscAmts;
  // The filters parsed in this run and in the one before: the rules of one
  // database, so the memory they take stays that of two runs at most.
  std::unordered_map<std::string, TItemFilter> FFilters;
  std::unordered_map<std::string, TItemFilter> FPreviousFilters;
  uint64_t FFilterEvaluations = 0;
};

}  // namespace tarvex::promotions
