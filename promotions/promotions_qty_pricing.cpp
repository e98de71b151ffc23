// Buy-and-get offers (table BOGO) and quantity discounts (table QtyDisc): the
// engine step of the quantity-discount slot.

#include "common/logging.h"
#include "common/text.h"
#include "dataaccess/documents/invoice_item_dao.h"
#include "dataaccess/documents/promotion_flags.h"
#include "promotions/promo_data_objects.h"
#include "promotions/promo_logging.h"
#include "promotions/promo_schedule.h"
#include "promotions/promo_table_faults.h"
#include "promotions/promotions_configuration.h"
#include "promotions/promotions_engine.h"

#include <algorithm>
#include <cmath>

namespace tarvex::promotions {

using dataaccess::TPromotionFlags;

namespace {

// The filter text that makes a rule a global discount.
constexpr std::string_view kGlobalDiscount = "Global Discount";

using Wide = __int128;

// C++ division truncates toward zero, so a nonzero remainder with operands of opposite signs needs
// one step down: -7 / 2 truncates to -3, remainder -1, signs differ, giving -4. B must not be 0.
Wide FloorDiv(Wide A, Wide B) {
  Wide q = A / B;
  if (A % B != 0 && ((A < 0) != (B < 0))) --q;
  return q;
}

Wide CeilDiv(Wide A, Wide B) {
  // Ceiling as the negated floor of the negated dividend: 7 / 2 gives -FloorDiv(-7, 2) = -(-4) =
  // 4.
  return -FloorDiv(-A, B);
}

// PromoName, with the priority when it is not 0.
template <class Row>
std::string QtyLogName(const Row& ARow) {
  // A row named Summer with priority 2 logs as "Summer(2)", with priority 0 just as "Summer".
  return ARow.Priority() != 0 ? ARow.PromoName() + "(" + std::to_string(ARow.Priority()) + ")"
                              : ARow.PromoName();
}

}  // namespace

// ---- Pieces ----

TPriceOrder TPromotions::PriceOrderFromText(std::string_view AText) {
  // Both spellings match case-insensitively; any other text, blank included, gives None, which
  // keeps the items in list order.
  if (common::SameText(AText, "HighestPrices") || common::SameText(AText, "Highest Prices"))
    return TPriceOrder::Highest;
  if (common::SameText(AText, "LowestPrices") || common::SameText(AText, "Lowest Prices"))
    return TPriceOrder::Lowest;
  return TPriceOrder::None;
}

// Disc types compare exactly and case-sensitively. "Disc %" of 25 on a price of 80 gives 20; a
// "Price" of 60 on a price of 80 gives 20.
double TPromotions::CalcDiscountAmount(std::string_view ADiscType, double AAmount, double APrice) {
  if (ADiscType == "Disc $") return AAmount;
  if (ADiscType == "Disc %") return 0.01 * AAmount * APrice;
  // "Price" and any other type: Amount is the offer price.
  return APrice - AAmount;
}

// The units go out in runs rather than one by one, so that a line of millions
// costs what a line of one does; each run ends where the one-by-one rule would
// turn to the other side.
void TPromotions::ShareQuantity(int64_t& AL, int64_t& AM, int64_t AShared, int32_t ABuyQty, int32_t AGetQty) {
  // One by one, a shared unit would go to the get side M when L / M >= Buy / Get and to the buy
  // side L otherwise; each pass finds how many units in a row go one way, and every branch yields
  // at least 1, so N falls each pass and the loop ends. Buy 2 get 1 with L 3, M 1, N 5 runs: 1 to
  // M, 1 to L, 1 to M, 2 to L, ending L 6, M 3. Both quantities must be nonzero, and 128-bit
  // products keep L * Get from overflowing.
  Wide l = AL, m = AM, n = AShared;
  const Wide buy = ABuyQty, get = AGetQty;
  const double ratio = static_cast<double>(ABuyQty) / AGetQty;
  while (n > 0) {
    Wide toGet = 0, toBuy = 0;
    if (m >= 1) {
      if (l * get >= buy * m)
        toGet = FloorDiv(l * get, buy) - m + 1;
      else
        toBuy = CeilDiv(buy * m, get) - l;
    } else if (m < 0) {
      // L / M can only reach the ratio with both negative; it then grows as M nears 0.
      if (static_cast<double>(l) / static_cast<double>(m) >= ratio)
        toGet = -m;
      else
        toBuy = n;
    } else {
      // L / 0 is infinite for a positive L; for none it never reaches the ratio.
      if (l > 0)
        toGet = 1;
      else
        toBuy = 1 - l;
    }
    const Wide k = std::min(n, std::max(toGet, toBuy));
    (toGet > 0 ? m : l) += k;
    n -= k;
  }
  AL = static_cast<int64_t>(l);
  AM = static_cast<int64_t>(m);
}

// Maps a visiting position to an item index through FDescOrder or FAscOrder; a position outside
// the items gives -1, and None keeps the position itself. With Highest the get side walks
// descending and the buy side ascending.
int32_t TPromotions::FindItemByPriceOrder(TPriceOrder AOrder, int32_t APosition, bool ABuySide) const {
  const int32_t count = ItemCount();
  if (APosition < 0 || APosition >= count) return -1;
  if (AOrder == TPriceOrder::None) return APosition;
  // The get side visits the order the rule names, the buy side the opposite one.
  const bool descending = (AOrder == TPriceOrder::Highest) != ABuySide;
  return (descending ? FDescOrder : FAscOrder)[static_cast<size_t>(APosition)];
}

void TPromotions::ClearGroupTotals() {
  FGroupTotals.clear();
}

void TPromotions::AddToGroupTotal(int32_t AItemIndex, int32_t AKey) {
  double& total = FGroupTotals.try_emplace(AKey, 0.0).first->second;
  // The total is truncated after every addition, so fractions are dropped step by step: 1.5 then
  // 1.5 gives 1, then trunc(2.5) = 2, not 3.
  total = std::trunc(total + Flag(AItemIndex).WeightedQty());
}

double TPromotions::GetGroupTotal(int32_t AKey) const {
  // A key never counted reads as 0.
  const auto found = FGroupTotals.find(AKey);
  return found == FGroupTotals.end() ? 0 : found->second;
}

// ---- The step ----

// The two tables are read apart: one that cannot be read gives no discounts,
// which the site is told of, and leaves the other's to apply.
bool TPromotions::OpenRuleTable(const PromoTableDef& ATable) {
  try {
    // Only EPromoDatabaseError is caught here; any other exception goes on to the caller. A
    // successful open is reported too.
    OpenQuery(ATable);
  } catch (const EPromoDatabaseError& e) {
    ReportUnreadablePromoTable(ATable.Name, e.what());
    return false;
  }
  ReportReadablePromoTable(ATable.Name);
  return true;
}

// Buy-and-get offers run first, then quantity discounts, then UpdatePromoPrices commits the flags.
// When an offer splits a line the method returns at once with ARestart set and nothing committed.
// FQtyContext names the step under way for the exception log.
void TPromotions::CalcQtyPricing(bool& ARestart) {
  ARestart = false;
  FQtyContext.clear();
  try {
    PromoLog(9, "CalcQtyPricing: BEGIN");
    CalcBogoOffers(ARestart);
    if (ARestart) return;
    CalcQtyDiscounts();
    FQtyContext = "committing promo";
    PromoLog(9, "     committing promo");
    UpdatePromoPrices();
    PromoLog(9, "CalcQtyPricing: END");
  } catch (const std::exception& e) {
    common::LogException(e, "TPromotions.CalcQtyPricing while " + FQtyContext);
    // The run goes on with what the flags hold; the prices follow them.
    try {
      // An error in this second commit is dropped, so no std::exception leaves this method.
      UpdatePromoPrices();
    } catch (const std::exception&) {
    }
  }
}

// ---- Buy-and-get offers ----

void TPromotions::CalcBogoOffers(bool& ARestart) {
  TQueryHold query(FQuery);
  if (!OpenRuleTable(TBOGO::Table())) return;
  TBOGO row;
  TTier tier;
  // Rows run in table order, and each starts from cleared match state; approvals made by earlier
  // rows persist, so an approved line is left out of every later row's filters.
  for (; !FQuery->Eof(); FQuery->Next()) {
    row.AssignFromQuery(*FQuery);
    const bool global = row.GetItemFilter() == kGlobalDiscount;
    const std::string name = QtyLogName(row);
    if (!IsBOGOPeriodActive(row.StartDate(), row.StartTime(), row.EndDate(), row.EndTime(), FNow)) {
      PromoLog(5, "  BOGO " + name + " is out of date range.");
      continue;
    }
    // A global row needs only a buy quantity; any other row also needs a get quantity, which keeps
    // ShareQuantity and FloorDiv from dividing by 0.
    if (row.BuyQty() < 1 || (!global && row.GetQty() < 1)) {
      PromoLog(5, "  BOGO " + name + " is incorrectly setup. Check Buy/Get Qty.");
      continue;
    }
    if (global) FGlobalDiscPromoExists = true;
    ClearBogoMatchState();

    const TItemFilter& buyFilter = Filter(row.BuyItemFilter());
    int64_t buyQty = 0;
    for (int32_t i = 0; i < ItemCount(); ++i) {
      if (IsItemEligible(i) && !BogoApproved(i) && MatchFilterAt(buyFilter, i)) {
        SetBogo(i, bsPassedBuyFilter, true);
        // The buy total sums every line that passed the buy filter; only the global path uses it.
        buyQty += FFacts[static_cast<size_t>(i)].Qty;
      }
    }
    if (global)
      CalcGlobalBogo(row, name, buyQty, tier, ARestart);
    else
      CalcBogoRow(row, name, tier, ARestart);
    // A split has changed the item list, so the remaining rows are left for the restarted run.
    if (ARestart) return;
  }
}

void TPromotions::CalcBogoRow(const TBOGO& ARow, const std::string& AName, TTier& ATier, bool& ARestart) {
  const TItemFilter& getFilter = Filter(ARow.GetItemFilter());
  for (int32_t i = 0; i < ItemCount(); ++i) {
    TPromotionFlags& flag = Flag(i);
    // Lines passing the get filter are marked PromoFound even when the offer does not fire.
    if (IsItemEligible(i) && !BogoApproved(i) && MatchFilterAt(getFilter, i)) {
      SetBogo(i, bsPassedGetFilter, true);
      flag.SetPromoFound(true);
    }
  }
  // L: passed only the buy filter, M: only the get filter, N: both.
  int64_t l = 0, m = 0, n = 0;
  for (int32_t i = 0; i < ItemCount(); ++i) {
    const bool buy = Bogo(i, bsPassedBuyFilter), get = Bogo(i, bsPassedGetFilter);
    const int64_t qty = FFacts[static_cast<size_t>(i)].Qty;
    if (buy && get)
      n += qty;
    else if (buy)
      l += qty;
    else if (get)
      m += qty;
  }
  // With no get-only line but some shared units, one shared unit is moved to the get side before
  // the sharing starts.
  if (m == 0 && n > 0) {
    m = 1;
    --n;
  }
  ShareQuantity(l, m, n, ARow.BuyQty(), ARow.GetQty());
  // The offer fires as many times as whole sets fit on both sides: the example with Get 1, Buy 2,
  // M 3 and L 6 gives min(3, 3) = 3.
  int64_t times = static_cast<int64_t>(std::min(FloorDiv(m, ARow.GetQty()), FloorDiv(l, ARow.BuyQty())));
  if (ARow.ApplyOnce() && times > 1) times = 1;
  // When nothing fires the row's match state is cleared, but get-filter lines still count as
  // PromoFound.
  if (times < 1) {
    ClearBogoMatchState();
    MarkGetItemsFound(getFilter);
    return;
  }

  const TPriceOrder order = PriceOrderFromText(ARow.AppliesToRule());
  const int64_t buyNeed = ARow.BuyQty() * times;
  const int64_t getNeed = ARow.GetQty() * times;
  int64_t bought = 0, got = 0;
  // Each side first takes lines that passed only its own filter, then lines that passed both, and
  // bought and got accumulate across each side's two passes; a split in any pass asks for a
  // restart.
  if (!SelectQuantity(order, true, true, buyNeed, bought) ||
      !SelectQuantity(order, true, false, buyNeed, bought) ||
      !SelectQuantity(order, false, true, getNeed, got) ||
      !SelectQuantity(order, false, false, getNeed, got)) {
    ARestart = true;
    return;
  }

  for (int32_t i = 0; i < ItemCount(); ++i) {
    TPromotionFlags& flag = Flag(i);
    if (Bogo(i, bsBuyQtyMatched)) SetBogo(i, bsBuyApproved, true);
    if (!Bogo(i, bsGetQtyMatched)) continue;
    // The tier check runs for each get line, so once the tier refuses, the row's remaining get
    // lines stay without a discount.
    if (ATier.Skips(ARow.PromoName(), ARow.Priority())) {
      PromoLog(5, "  BOGO " + AName + ": another tier of this promotion is already applied.");
      continue;
    }
    ATier.Applied(ARow.PromoName(), ARow.Priority());
    SetBogo(i, bsGetApproved, true);
    // The discount is worked on the price left to the line given its current BOGO amount, then
    // bounded to that price by WithinPriceLeft.
    const double left = PriceLeft(i, flag.BogoDiscAmt());
    flag.SetBogoDiscAmt(WithinPriceLeft(CalcDiscountAmount(ARow.DiscType(), ARow.Amount(), left), left));
    flag.SetBogoDiscType(ARow.DiscReason());
    flag.SetBogoPromoName(ARow.PromoName());
  }
  MarkGetItemsFound(getFilter);
}

bool TPromotions::SelectQuantity(TPriceOrder AOrder, bool ABuySide, bool AOnlyOneFilter, int64_t ANeed,
                                 int64_t& ATaken) {
  const auto candidate = [&](int32_t AItem) {
    if (BogoApproved(AItem) || Bogo(AItem, bsBuyQtyMatched) || Bogo(AItem, bsGetQtyMatched)) return false;
    const bool buy = Bogo(AItem, bsPassedBuyFilter), get = Bogo(AItem, bsPassedGetFilter);
    // A candidate passed this side's filter, and passed the other side's filter exactly when
    // AOnlyOneFilter is false; lines already approved or matched on either side are out.
    return (ABuySide ? buy : get) && (ABuySide ? get : buy) != AOnlyOneFilter;
  };
  const auto mark = [&](int32_t AItem, bool AValue) {
    SetBogo(AItem, ABuySide ? bsBuyQtyMatched : bsGetQtyMatched, AValue);
  };
  const auto qty = [&](int32_t AItem) { return FFacts[static_cast<size_t>(AItem)].Qty; };

  const int32_t count = ItemCount();
  for (int32_t j = 0; j < count && ATaken < ANeed; ++j) {
    const int32_t c = FindItemByPriceOrder(AOrder, j, ABuySide);
    if (c < 0 || !candidate(c)) continue;
    if (ATaken + qty(c) == ANeed) {
      mark(c, true);
      ATaken += qty(c);
      continue;
    }
    // A line of the same price further on that fits exactly spares a split.
    const double price = Flag(c).OriginalPrice();
    bool fitted = false;
    for (int32_t k = j + 1; k < count && !fitted; ++k) {
      const int32_t d = FindItemByPriceOrder(AOrder, k, ABuySide);
      // The look-ahead ends at the first position whose original price differs from the current
      // line's.
      if (d < 0 || Flag(d).OriginalPrice() != price) break;
      if (candidate(d) && ATaken + qty(d) == ANeed) {
        mark(d, true);
        ATaken += qty(d);
        fitted = true;
      }
    }
    if (fitted) continue;
    // With 5 needed, 3 taken and a line of 4, the line is split to keep 2; a line that could not
    // be split is left unmarked and the walk goes on.
    if (ATaken + qty(c) > ANeed) {
      if (SplitLine(j, c, ANeed - ATaken)) return false;
      mark(c, false);
    } else {
      mark(c, true);
      ATaken += qty(c);
    }
  }
  return true;
}

// FQtyContext is set for the call only, so an exception from SplitDetail leaves it set for the log
// in CalcQtyPricing.
bool TPromotions::SplitLine(int32_t AOrderPosition, int32_t AItem, int64_t AKeep) {
  FQtyContext = "splitting detail for bogo #" + std::to_string(AOrderPosition) + ", item #" +
                std::to_string(Flag(AItem).OrigSeqNo());
  Position(AItem);
  // The item list answers a negative count when it makes no split (a kit line);
  // a split that added no line would only start the kinds over for ever.
  const int32_t before = FItems->ItemCount();
  const bool split = FItems->SplitDetail(static_cast<double>(AKeep)) >= 0 && FItems->ItemCount() > before;
  FQtyContext.clear();
  return split;
}

void TPromotions::CalcGlobalBogo(const TBOGO& ARow, const std::string& AName, int64_t ABuyQty, TTier& ATier,
                                 bool& ARestart) {
  // The tier is used before the global type check, so a type that is then refused still stops
  // later tiers of the promotion.
  if (ATier.Skips(ARow.PromoName(), ARow.Priority())) {
    PromoLog(5, "  BOGO " + AName + ": another tier of this promotion is already applied.");
    return;
  }
  ATier.Applied(ARow.PromoName(), ARow.Priority());
  if (!GlobalTypeAllowed(ARow.DiscType() == "Disc %", "BOGO")) return;

  // With a buy quantity of 3 and a buy total of 7, sets is 2 and the take is 6, or 3 with
  // ApplyOnce.
  const int64_t sets = static_cast<int64_t>(FloorDiv(ABuyQty, ARow.BuyQty()));
  const int64_t take = ARow.ApplyOnce() ? ARow.BuyQty() : sets * ARow.BuyQty();
  const TPriceOrder order = PriceOrderFromText(ARow.AppliesToRule());
  int64_t taken = 0;
  for (int32_t j = 0; j < ItemCount(); ++j) {
    const int32_t c = FindItemByPriceOrder(order, j, true);
    if (c < 0) continue;
    TPromotionFlags& flag = Flag(c);
    const int64_t qty = FFacts[static_cast<size_t>(c)].Qty;
    if (Bogo(c, bsPassedBuyFilter) && taken < take && !BogoApproved(c)) {
      if (taken + qty <= take) {
        SetBogo(c, bsBuyQtyMatched, true);
        taken += qty;
        continue;
      }
      PromoLog(9, "     splitting detail for bogo #" + std::to_string(j) + ", item #" +
                      std::to_string(flag.OrigSeqNo()));
      if (SplitLine(j, c, take - taken)) {
        ARestart = true;
        return;
      }
    }
    // Any line not taken whole, whether past the take, not in the buy filter, already approved, or
    // unsplittable, loses both buy states.
    SetBogo(c, bsPassedBuyFilter, false);
    SetBogo(c, bsBuyQtyMatched, false);
  }
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (Bogo(i, bsBuyQtyMatched)) SetBogo(i, bsBuyApproved, true);
  // Kept for the run; no part of the system applies it to the invoice.
  FGlobalDiscValue += ARow.ApplyOnce() ? ARow.Amount() : static_cast<double>(sets) * ARow.Amount();
  MarkGetItemsFound(Filter(ARow.GetItemFilter()));
}

// Percent and amount global discounts exclude each other for the rest of the run: the first to
// fire sets its flag, while further ones of the same kind are still allowed. Nothing here clears
// the flags.
bool TPromotions::GlobalTypeAllowed(bool APercent, const char* AKindText) {
  if (APercent) {
    if (FGlobalDiscAmtPromoFired) {
      PromoLog(
          5, std::string("    - GD% cannot be applied because another GD$ ") + AKindText + " already fired");
      return false;
    }
    FGlobalDiscPercPromoFired = true;
  } else {
    if (FGlobalDiscPercPromoFired) {
      PromoLog(
          5, std::string("    - GD$ cannot be applied because another GD% ") + AKindText + " already fired");
      return false;
    }
    FGlobalDiscAmtPromoFired = true;
  }
  return true;
}

void TPromotions::ClearBogoMatchState() {
  // Only the four per-row states are cleared; approvals from earlier rows stay.
  for (int32_t i = 0; i < ItemCount(); ++i) {
    for (TBogoState state : {bsPassedBuyFilter, bsBuyQtyMatched, bsPassedGetFilter, bsGetQtyMatched})
      SetBogo(i, state, false);
  }
}

void TPromotions::MarkGetItemsFound(const TItemFilter& AGetFilter) {
  for (int32_t i = 0; i < ItemCount(); ++i) {
    // Every item passing the get filter is marked, eligible or not.
    if (MatchFilterAt(AGetFilter, i)) Flag(i).SetPromoFound(true);
  }
}

// ---- Quantity discounts ----

void TPromotions::CalcQtyDiscounts() {
  TQueryHold query(FQuery);
  if (!OpenRuleTable(TQtyDisc::Table())) return;
  PromoLog(5, "##Applying Qty Discounts");
  // Totals are counted over all rows before any row is applied, so each row compares against the
  // whole list's total for its item filter.
  GetFilterTotals();
  PromoLog(5, "    -Now applying qty discs to items array");
  TQtyDisc row;
  TTier tier;
  for (FQuery->First(); !FQuery->Eof(); FQuery->Next()) {
    row.AssignFromQuery(*FQuery);
    // Rows applied here must pass IsDateRangeActive and RuleScheduled, while GetFilterTotals
    // counts every row that passes IsPromoPeriodActive.
    if (!IsDateRangeActive(row.StartDate(), row.EndDate(), FNow) || !RuleScheduled(row)) continue;
    CalcQtyDiscRow(row, QtyLogName(row), tier);
  }
}

// Each item's weighted quantity is added to the total of every counted row whose item filter it
// matches, keyed by row ID; after an exception the totals hold what was counted, and the query is
// rewound either way.
void TPromotions::GetFilterTotals() {
  try {
    ClearGroupTotals();
    // Each row is read and parsed once; the items are counted in flag order
    // and, for each item, the rows in table order.
    struct TCountedRow {
      int32_t ID;
      const TItemFilter* Filter;
    };
    std::vector<TCountedRow> rows;
    TQtyDisc row;
    for (FQuery->First(); !FQuery->Eof(); FQuery->Next()) {
      row.AssignFromQuery(*FQuery);
      if (IsPromoPeriodActive(row.StartDate(), row.EndDate(), FNow))
        rows.push_back({row.ID(), &Filter(row.ItemFilter())});
    }
    FQuery->First();
    for (int32_t i = 0; i < ItemCount(); ++i) {
      for (const TCountedRow& counted : rows)
        if (MatchFilterAt(*counted.Filter, i)) AddToGroupTotal(i, counted.ID);
    }
  } catch (const std::exception& e) {
    // The totals hold what was counted.
    common::LogException(e, "TPromotions.GetFilterTotals");
  }
  FQuery->First();
}

// A global row leaves at the first eligible item that passes the item filter, after one run of the
// global path; a blank or all-space ApplyToFilter limits nothing.
void TPromotions::CalcQtyDiscRow(TQtyDisc& ARow, const std::string& AName, TTier& ATier) {
  const bool global = ARow.ApplyToFilter() == kGlobalDiscount;
  const TItemFilter& itemFilter = Filter(ARow.ItemFilter());
  const bool restricted = !common::Trim(ARow.ApplyToFilter()).empty();
  const TItemFilter& applyTo = Filter(ARow.ApplyToFilter());
  for (int32_t i = 0; i < ItemCount(); ++i) {
    TPromotionFlags& flag = Flag(i);
    if (!IsItemEligible(i)) continue;
    if (PromoLogs(5)) PromoLog(5, "    Checking Rpro Item #: " + std::to_string(i));
    if (!MatchFilterAt(itemFilter, i)) continue;
    PromoLog(5,
             "       Passed Qty Discount Item filter: \"" + ARow.ItemFilter() + "\", Checking ApplyToFilter");
    if (global) {
      CalcGlobalQtyDisc(ARow, AName, ATier);
      return;
    }
    if (restricted && !MatchFilterAt(applyTo, i)) continue;
    PromoLog(5, "       Passed Qty Discount ApplyTo filter: \"" + ARow.ApplyToFilter() + "\", Checking qtys");
    // PromoFound is set before the quantity range is checked, so lines get it even when the
    // discount does not apply.
    flag.SetPromoFound(true);
    const double total = GetGroupTotal(ARow.ID());
    // The total is the row's group total over all matching items, not this line's quantity; both
    // bounds are inclusive, so From 6, To 12 and a total of 8 pass.
    if (!(ARow.FromQty() <= total && total <= ARow.ToQty())) continue;
    PromoLog(5, "       Passed Qty Discount Qty amount. GroupQty: " + common::FixedText(total, 0) +
                    " From: " + common::FixedText(ARow.FromQty(), 2, 12) +
                    " To: " + common::FixedText(ARow.ToQty(), 2, 12));
    if (!PriceLevelAllowed(i, RuleLevels(ARow), Config().QtyDiscLevelSet)) continue;
    PromoLog(5, "    Item price level is active for this QtyDisc");
    if (ATier.Skips(ARow.PromoName(), ARow.Priority())) {
      PromoLog(5, "  Qty " + AName + ": another tier of this promotion is already applied.");
      continue;
    }
    ATier.Applied(ARow.PromoName(), ARow.Priority());
    PromoLog(5, "    Applying price!");
    ClearKinds(i, {TKind::CustPricing, TKind::Pricing, TKind::PKFullCaseLIWI, TKind::PKFullCaseBR});
    // A quantity discount replaces any BOGO discount on the line, and the Promo kind too unless
    // ComWPromos is set.
    flag.SetBogoDiscAmt(0);
    if (!ARow.ComWPromos()) ClearKinds(i, {TKind::Promo});
    flag.SetQtyDiscPromoName(ARow.PromoName());
    flag.SetQtyDiscDiscType(ARow.DiscReason());
    PromoLog(5, "    Setting Qty Disc: \"" + common::FixedText(ARow.Discount(), 2, 12) + "\" on Items Array");
    const double left = PriceLeft(i, flag.QtyDiscAmt());
    // As for offers, the discount is worked on the price left to the line and bounded to it.
    flag.SetQtyDiscAmt(WithinPriceLeft(RuleDiscountAmount(ARow.DiscType(), ARow.Discount(), left), left));
  }
}

void TPromotions::CalcGlobalQtyDisc(const TQtyDisc& ARow, const std::string& AName, TTier& ATier) {
  if (ATier.Skips(ARow.PromoName(), ARow.Priority())) {
    PromoLog(5, "  Qty promo \"" + AName + "\": another tier of this promotion is already applied.");
    return;
  }
  const double total = GetGroupTotal(ARow.ID());
  if (!(ARow.FromQty() <= total && total <= ARow.ToQty())) {
    PromoLog(5, "  Qty promo \"" + AName + "\": Qty is out of Qty range.");
    return;
  }
  // The percent type here is spelled "%", not "Disc %" as in offers; unlike the BOGO path, the
  // tier is only used once the type is allowed.
  if (!GlobalTypeAllowed(ARow.DiscType() == "%", "Qty promo")) return;
  ATier.Applied(ARow.PromoName(), ARow.Priority());
  // Kept for the run; no part of the system applies it to the invoice.
  FGlobalDiscValue += ARow.Discount();
}

}  // namespace tarvex::promotions
