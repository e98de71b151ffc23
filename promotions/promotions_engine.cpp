#include "promotions/promotions_engine.h"

#include "common/conversion_errors.h"
#include "common/logging.h"
#include "dataaccess/documents/document_helpers.h"
#include "dataaccess/documents/invoice_dao.h"
#include "dataaccess/documents/invoice_item_dao.h"
#include "dataaccess/documents/promotion_flags.h"
#include "promotions/promo_clock.h"
#include "promotions/promo_data_objects.h"
#include "promotions/promo_logging.h"
#include "promotions/promo_schedule.h"
#include "promotions/promotions_configuration.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace tarvex::promotions {

using common::Variant;
using dataaccess::TInvoiceItemDAO;
using dataaccess::TPromotionFlags;
using dataaccess::TPromotionFlagsList;
using dataaccess::documents::LenientNumber;

namespace {

constexpr const char* kApplyPromotions = "TPromotions.ApplyPromotions";

// The item columns a run reads and writes.
const int32_t kQtyColumn = TInvoiceItemDAO::AttributeIndex("Qty");
const int32_t kKitFlagColumn = TInvoiceItemDAO::AttributeIndex("Kit Flag");
const int32_t kPriceLevelColumn = TInvoiceItemDAO::AttributeIndex("Price Level");

// A kit flag of 5 with no positive quantity takes no discount.
constexpr double kExcludedKitFlag = 5;

std::string RowColumnText(const PromoTableDef& ATable, int32_t AID, std::string_view AColumn) {
  return "Table \"" + std::string(ATable.Name) + "\", row ID " + std::to_string(AID) + ", column \"" +
         std::string(AColumn) + "\": ";
}

// Runs a step that reads one column of a rule row; a conversion fault names the
// row and the column, and keeps its class.
template <class Step>
decltype(auto) InRowColumn(const PromoTableDef& ATable, int32_t AID, std::string_view AColumn, Step&& AStep) {
  try {
    return AStep();
  } catch (const common::EConvertError& e) {
    throw common::EConvertError(RowColumnText(ATable, AID, AColumn) + e.what());
  } catch (const common::ERangeError& e) {
    throw common::ERangeError(RowColumnText(ATable, AID, AColumn) + e.what());
  }
}

// A whole quantity as the counts take it: rounded down, and kept within 2^40
// units so that the sums over any invoice stay within 64 bits (a posted line
// holds a 32-bit quantity anyway).
int64_t FloorQty(double AQty) {
  constexpr double kLimit = 1099511627776.0;  // 2^40
  if (!(AQty > -kLimit)) return static_cast<int64_t>(-kLimit);
  if (!(AQty < kLimit)) return static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(std::floor(AQty));
}

int32_t WholeLevel(double ALevel) {
  if (ALevel != std::trunc(ALevel) || ALevel < std::numeric_limits<int32_t>::min() ||
      ALevel > std::numeric_limits<int32_t>::max())
    return -1;
  return static_cast<int32_t>(ALevel);
}

// Restores the item list however the run ends: its events on, its position back.
class TItemListHold {
 public:
  explicit TItemListHold(TInvoiceItemDAO& AItems) : FItems(AItems), FPosition(AItems.CurrentPos()) {
    FItems.SetEventsEnabled(false);
  }
  ~TItemListHold() {
    FItems.SetCurrentPos(FPosition);
    FItems.SetEventsEnabled(true);
  }
  TItemListHold(const TItemListHold&) = delete;
  TItemListHold& operator=(const TItemListHold&) = delete;

 private:
  TInvoiceItemDAO& FItems;
  int32_t FPosition;
};

}  // namespace

common::TDurationHistogram& PromotionRunDurations() {
  static common::TDurationHistogram durations;
  return durations;
}

// ---- Construction, connection ----

TPromotions::TPromotions(const TPromotionsConfiguration* AConfiguration) : FConfiguration(AConfiguration) {}

TPromotions::~TPromotions() = default;

const TPromotionsConfiguration& TPromotions::Config() const {
  return FConfiguration ? *FConfiguration : GetPromotionsConfiguration();
}

void TPromotions::Open() {
  try {
    FStore = OpenPromoStore(Config().PromoPath);
  } catch (...) {
    Close();
    throw;
  }
}

void TPromotions::Close() {
  FQuery.reset();
  FStore.reset();
}

PromoStore& TPromotions::Store() {
  if (!FStore) throw EPromoDatabaseError("The promotions database is not open");
  return *FStore;
}

void TPromotions::OpenQuery(const PromoTableDef& ATable) {
  FQuery.reset();
  FQuery.emplace(Store().Query(ATable));
  // Every database then gives one order; the tier rule and "a later row
  // overwrites" depend on it.
  FQuery->SortByColumn(0);
}

void TPromotions::PromoLog(int32_t ALevel, const std::string& AText) const {
  promotions::PromoLog(ALevel, AText);
}

std::string TPromotions::TContext::Format() const {
  return std::string(Text) + (Number >= 0 ? std::to_string(Number) : std::string()) + Tail;
}

bool TPromotions::TTier::Skips(const std::string& AName, int32_t APriority) const {
  return !AName.empty() && AName == Name && APriority != Priority;
}

void TPromotions::TTier::Applied(const std::string& AName, int32_t APriority) {
  if (AName.empty()) return;
  Name = AName;
  Priority = APriority;
}

// ---- Items and flags ----

namespace {

// The flag behind each buy-and-get state, in TBogoState order.
constexpr dataaccess::TPromotionValue kBogoStateValues[] = {
    dataaccess::pvBogoPassedBuyFilter, dataaccess::pvBogoBuyQtyMatched, dataaccess::pvBogoPassedGetFilter,
    dataaccess::pvBogoGetQtyMatched,   dataaccess::pvBogoBuyApproved,   dataaccess::pvBogoGetApproved,
};

struct TKindValues {
  dataaccess::TPromotionValue Name, Type, Amount;
};

// clang-format off
constexpr TKindValues kKindValues[] = {
    {dataaccess::pvCustPricingPromoName,    dataaccess::pvCustPricingDiscType,    dataaccess::pvCustPricingDiscAmt},
    {dataaccess::pvPromoPromoName,          dataaccess::pvPromoDiscType,          dataaccess::pvPromoDiscAmt},
    {dataaccess::pvQtyDiscPromoName,        dataaccess::pvQtyDiscDiscType,        dataaccess::pvQtyDiscAmt},
    {dataaccess::pvPricingPromoName,        dataaccess::pvPricingDiscType,        dataaccess::pvPricingDiscAmt},
    {dataaccess::pvBogoPromoName,           dataaccess::pvBogoDiscType,           dataaccess::pvBogoDiscAmt},
    {dataaccess::pvPKFULLCASELIWIPromoName, dataaccess::pvPKFULLCASELIWIDiscType, dataaccess::pvPKFULLCASELIWIDiscAmt},
    {dataaccess::pvPKFULLCASEBRPromoName,   dataaccess::pvPKFULLCASEBRDiscType,   dataaccess::pvPKFULLCASEBRDiscAmt},
};
// clang-format on

}  // namespace

void TPromotions::ClearKinds(int32_t AItem, std::initializer_list<TKind> AKinds) {
  TPromotionFlags& flag = Flag(AItem);
  for (TKind kind : AKinds) {
    const TKindValues& values = kKindValues[static_cast<size_t>(kind)];
    flag.SetText(values.Name, "");
    flag.SetText(values.Type, "");
    if (kind == TKind::Promo)
      SetPromoDiscAmt(AItem, 0);
    else
      flag.SetNumber(values.Amount, 0);
  }
}

void TPromotions::SetPromoDiscAmt(int32_t AItem, double AValue) {
  Flag(AItem).SetPromoDiscAmt(AValue);
  FPromoDiscAmts[static_cast<size_t>(AItem)] = AValue;
}

double TPromotions::RuleDiscountAmount(std::string_view AType, double ADiscount, double AOriginalPrice) {
  if (AType == "%") return AOriginalPrice * ADiscount / 100;
  if (AType == "$") return ADiscount;
  if (AType == "P$") return AOriginalPrice - ADiscount;
  return 0;
}

TPromotionFlags& TPromotions::Flag(int32_t AItem) const {
  return FPromoFlags->Flags(AItem);
}

void TPromotions::Position(int32_t AItem) {
  FItems->SetCurrentPos(Flag(AItem).OrigSeqNo());
}

void TPromotions::BuildPromotionFlags(int32_t ACount, bool AResetRunValues) {
  FreePromotionFlags();
  auto flags = std::make_unique<TPromotionFlagsList>(FItems);
  for (int32_t i = 0; i < ACount; ++i) flags->Add(std::make_unique<TPromotionFlags>());
  flags->AssignPriceRanks();
  // The values of an earlier run are no part of this one; PromoFound stays,
  // so that a line a rule priced before is written back at its own price.
  if (AResetRunValues) flags->ResetRunValues();
  FPromoFlags = std::move(flags);

  FFacts.resize(static_cast<size_t>(ACount));
  FBogoStates.resize(static_cast<size_t>(ACount));
  FPromoDiscAmts.resize(static_cast<size_t>(ACount));
  FAscOrder.assign(static_cast<size_t>(ACount), -1);
  FDescOrder.assign(static_cast<size_t>(ACount), -1);
  for (int32_t i = 0; i < ACount; ++i) {
    const dataaccess::TInvoiceItemRow& row = FItems->ItemRow(i);
    const double qty = LenientNumber(row.Values(kQtyColumn));
    TItemFacts& facts = FFacts[static_cast<size_t>(i)];
    facts.Qty = FloorQty(qty);
    facts.Eligible = !(LenientNumber(row.Values(kKitFlagColumn)) == kExcludedKitFlag && !(qty > 0));
    facts.PriceLevel = WholeLevel(LenientNumber(row.Values(kPriceLevelColumn)));
    const TPromotionFlags& flag = Flag(i);
    FAscOrder.at(static_cast<size_t>(flag.PriceAscIx())) = i;
    FDescOrder.at(static_cast<size_t>(flag.PriceDescIx())) = i;
    for (size_t state = 0; state < bsCount; ++state)
      FBogoStates[static_cast<size_t>(i)][state] = flag.GetBoolean(kBogoStateValues[state]);
    FPromoDiscAmts[static_cast<size_t>(i)] = flag.PromoDiscAmt();
  }
  FValueCache.assign(static_cast<size_t>(ACount) * (PromoFieldLabels().size() + 1), std::nullopt);
}

void TPromotions::FreePromotionFlags() {
  FPromoFlags.reset();
  FFacts.clear();
  FAscOrder.clear();
  FDescOrder.clear();
  FValueCache.clear();
  FBogoStates.clear();
  FPromoDiscAmts.clear();
}

void TPromotions::SetBogo(int32_t AItem, TBogoState AState, bool AValue) {
  bool& state = FBogoStates[static_cast<size_t>(AItem)][AState];
  if (state == AValue) return;
  Flag(AItem).SetBoolean(kBogoStateValues[AState], AValue);
  state = AValue;
}

bool TPromotions::PriceLevelAllowed(int32_t AItem, const TPriceLevelSet& ARuleLevels,
                                    const TPriceLevelSet& ADefaults) const {
  const int32_t level = FFacts[static_cast<size_t>(AItem)].PriceLevel;
  return (ARuleLevels.IsEmpty() ? ADefaults : ARuleLevels).Contains(level);
}

template <class Row>
const TPriceLevelSet& TPromotions::RuleLevels(Row& ARow) {
  return InRowColumn(Row::Table(), ARow.ID(), "PriceLevels",
                     [&]() -> const TPriceLevelSet& { return ARow.PriceLevelSet(); });
}

template <class Row>
bool TPromotions::RuleScheduled(Row& ARow) {
  return InRowColumn(Row::Table(), ARow.ID(), "RecurringDisc",
                     [&] { return ARow.IsScheduled(Config().Season, FNow); });
}

// The quantity discounts take them too.
template const TPriceLevelSet& TPromotions::RuleLevels<TQtyDisc>(TQtyDisc&);
template bool TPromotions::RuleScheduled<TQtyDisc>(TQtyDisc&);

// ---- The run ----

void TPromotions::ApplyPromotions(dataaccess::TInvoiceDAO& AInvoiceDAO, TPromoOperation AOperation,
                                  int32_t AItemPos) {
  PromoLog(9, "ApplyPromotions: BEGIN");
  // A call from an item event while this object runs leaves the run alone.
  if (FInApplyPromotions) {
    PromoLog(9, "ApplyPromotions: END");
    return;
  }
  const common::TDurationTimer runTime(PromotionRunDurations());
  FInApplyPromotions = true;
  FPreviousFilters = std::move(FFilters);
  FFilters.clear();
  ClearGlobalDiscounts();
  PromoLog(9, "ApplyPromotions: Sanity checks");
  try {
    FInvoiceDAO = &AInvoiceDAO;
    FItems = AInvoiceDAO.Items();
    FCurrItemPos = AItemPos;
    const TPromotionsConfiguration& config = Config();
    const auto operation = static_cast<int32_t>(AOperation);
    if (operation < static_cast<int32_t>(TPromoOperation::poAddInvoiceItem) ||
        operation > static_cast<int32_t>(TPromoOperation::poRemoveCoupon))
      throw common::Exception("Invalid operation specified on call to TPromotions.ApplyPromotions");
    if (!FItems) throw common::Exception("Invoice item DAO empty on call to TPromotions.ApplyPromotions");
    const int32_t count = FItems->ItemCount();
    if (FCurrItemPos == -1 && count > 0) FCurrItemPos = 0;
    if (FCurrItemPos < 0 || FCurrItemPos >= count)
      throw common::Exception("Invoice item position out of range on call to TPromotions.ApplyPromotions");
    PromoLog(9, "ApplyPromotions: Item count = " + std::to_string(count));

    TItemListHold hold(*FItems);
    FNow = PromoNow();
    BuildPromotionFlags(count, true);

    const auto slotOf = [](int32_t APriority) { return static_cast<int64_t>(APriority) + 1; };
    int64_t slot = 5;
    while (slot > 0) {
      const int64_t s = slot--;
      if (s == slotOf(config.CustPricingPriority) && config.CustPricingActive) {
        // Customer pricing holds its slot and computes nothing.
      } else if (s == slotOf(config.PromosPricingPriority) && config.PromosActive) {
        CalcPromoPricing();
      } else if (s == slotOf(config.QtyDiscPriority) && config.QtyDiscActive) {
        bool restart = false;
        CalcQtyPricing(restart);
        if (restart) {
          // A line was split: the run starts over on the new lines, from
          // clean values, so that no offer counts twice and every discount
          // again follows the ones before it.
          BuildPromotionFlags(FItems->ItemCount(), true);
          ClearGlobalDiscounts();
          slot = 5;
        }
      } else if (!config.SubtotalActive &&
                 !(config.PKFULLCASELIWIActive && s == slotOf(config.PKFULLCASELIWIPriority)) &&
                 !(config.PKFULLCASEBRActive && s == slotOf(config.PKFULLCASEBRPriority)) &&
                 s == slotOf(config.PricingPriority) && config.PricingActive) {
        CalcPricing();
      }
    }
    CommitPromotions();
  } catch (const std::exception& e) {
    common::LogException(e, kApplyPromotions);
    FreePromotionFlags();
    FInApplyPromotions = false;
    throw;
  }
  FreePromotionFlags();
  FInApplyPromotions = false;
  PromoLog(9, "ApplyPromotions: END");
}

void TPromotions::ClearGlobalDiscounts() {
  FGlobalDiscPromoExists = false;
  FGlobalDiscValue = 0;
  FGlobalDiscAmtPromoFired = false;
  FGlobalDiscPercPromoFired = false;
}

double TPromotions::PriceLeft(int32_t AItem, double AOwnAmount) const {
  const TPromotionFlags& flag = Flag(AItem);
  return flag.OriginalPrice() - (flag.TotalDiscount() - AOwnAmount);
}

double TPromotions::WithinPriceLeft(double AAmount, double APriceLeft) {
  return std::min(AAmount, std::max(APriceLeft, 0.0));
}

// Each discount is kept within what was left when it was made; only a rule
// that replaces a raised price under a later discount can leave more, and the
// line then ends at 0.
double TPromotions::LineDiscount(const TPromotionFlags& AFlag) {
  const double total = AFlag.TotalDiscount();
  const double original = AFlag.OriginalPrice();
  return original >= 0 && total > original ? original : total;
}

void TPromotions::UpdatePromoPrices() {
  for (int32_t i = 0; i < ItemCount(); ++i) {
    TPromotionFlags& flag = Flag(i);
    flag.SetPromoPrice(flag.OriginalPrice() - LineDiscount(flag));
  }
}

void TPromotions::CommitPromotions() {
  for (int32_t i = 0; i < ItemCount(); ++i) {
    TPromotionFlags& flag = Flag(i);
    if (!flag.PromoFound()) continue;
    Position(i);
    const double discount = LineDiscount(flag);
    const double original = flag.OriginalPrice();
    FItems->SetItemValue("Disc Amt", Variant(discount));
    FItems->SetItemValue("Price", Variant(flag.PromoPrice()));
    if (original > 0) FItems->SetItemValue("Disc Perc", Variant(discount / original * 100));
    FItems->CalcExtendedPrice();
  }
}

// ---- Fixed prices (table Pricing) ----

void TPromotions::CalcPricing() {
  try {
    PromoLog(9, "CalcPricing: BEGIN");
    const TPromotionsConfiguration& config = Config();
    TQueryHold query(FQuery);
    OpenQuery(TPricing::Table());
    TPricing row;
    TTier tier;
    for (; !FQuery->Eof(); FQuery->Next()) {
      row.AssignFromQuery(*FQuery);
      const std::string logName = row.PromoName() + "(" + std::to_string(row.Priority()) + ")";
      if (!IsDateRangeActive(row.StartDate(), row.EndDate(), FNow) || !RuleScheduled(row)) continue;
      const TItemFilter& filter = Filter(row.ItemFilter());
      for (int32_t i = 0; i < ItemCount(); ++i) {
        TPromotionFlags& flag = Flag(i);
        if (!IsItemEligible(i) || !PriceLevelAllowed(i, RuleLevels(row), config.PricingLevelSet) ||
            !MatchFilterAt(filter, i))
          continue;
        PromoLog(2, "     Matching promotion found, searching for coupon \"" + row.CouponCode() + "\"");
        flag.SetPromoFound(true);
        if (tier.Skips(row.PromoName(), row.Priority())) {
          PromoLog(2, "  Pricing " + logName + " skipped -- already applied.");
          continue;
        }
        tier.Applied(row.PromoName(), row.Priority());
        ClearKinds(i, {TKind::CustPricing, TKind::Promo, TKind::QtyDisc, TKind::PKFullCaseLIWI,
                       TKind::PKFullCaseBR});
        // Negative when the fixed price lies above the price left.
        const double left = PriceLeft(i, flag.PricingDiscAmt());
        flag.SetPricingDiscAmt(WithinPriceLeft(left - row.Price(), left));
        flag.SetPricingPromoName(row.PromoName());
        flag.SetPricingDiscType(row.DiscReason());
      }
    }
    PromoLog(3, "     Committing discounts on promotion flags");
    UpdatePromoPrices();
    PromoLog(9, "CalcPricing: END");
  } catch (const std::exception& e) {
    common::LogException(e, "TPromotions.CalcPricing");
    throw;
  }
}

// ---- Promotions (table Promos) ----

void TPromotions::CalcPromoPricing() {
  TContext context{"reading promos table"};
  try {
    PromoLog(9, "CalcPromoPricing: BEGIN");
    TQueryHold query(FQuery);
    OpenQuery(TPromo::Table());
    TPromo row;
    for (; !FQuery->Eof(); FQuery->Next()) {
      context = {"searching for a promo with no disc amt"};
      bool open = false;
      for (int32_t i = 0; i < ItemCount() && !open; ++i) open = PromoDiscAmt(i) == 0;
      if (!open) {
        PromoLog(9, "     ERROR: No promotion found that doesn't already have an amount");
        continue;
      }
      context = {"reading promos table"};
      row.AssignFromQuery(*FQuery);
      context = {"checking dates on promo"};
      if (!IsPromoPeriodActive(row.StartDate(), row.EndDate(), FNow) || !RuleScheduled(row)) continue;
      CalcPromoRow(row, context);
    }
    PromoLog(9, "     Committing discounts on promotion flags");
    UpdatePromoPrices();
    PromoLog(9, "CalcPromoPricing: END");
  } catch (const std::exception& e) {
    common::LogException(e, "TPromotions.CalcPromoPricing while " + context.Format());
    throw;
  }
}

void TPromotions::CalcPromoRow(TPromo& ARow, TContext& AContext) {
  if (ARow.FilterLevel() != "Item") {
    CalcGlobalPromo(ARow, AContext);
    return;
  }
  AContext = {"scanning flags for item level filter"};
  const TItemFilter& filter = Filter(ARow.ItemFilter());
  for (int32_t i = 0; i < ItemCount(); ++i) {
    TPromotionFlags& flag = Flag(i);
    if (!IsItemEligible(i) || PromoDiscAmt(i) != 0 || !MatchFilterAt(filter, i)) continue;
    flag.SetPromoFound(true);
    if (!PriceLevelAllowed(i, RuleLevels(ARow), Config().PromosLevelSet)) continue;
    PromoLog(9, "     Applying discount");
    AContext = {"applying promo #", i, " to item level promo"};
    ApplyPromoDiscount(i, ARow);
  }
}

// A global promotion fires a group when each of its lines is matched by an item
// of its own; each firing discounts those items, which then leave the row's
// later passes whatever they received, so every pass either takes new items
// or ends the row.
void TPromotions::CalcGlobalPromo(TPromo& ARow, TContext& AContext) {
  AContext = {"scanning flags for global discount"};
  const std::vector<std::vector<std::string>> groups = SplitFilterGroups(ARow.ItemFilter());
  const int32_t count = ItemCount();
  std::vector<TGlobalGroup> lines(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    for (const std::string& line : groups[g]) lines[g].Lines.push_back(&Filter(line));
    lines[g].Matches.assign(lines[g].Lines.size() * static_cast<size_t>(count), -1);
  }

  std::vector<bool> used(static_cast<size_t>(count), false);
  std::vector<int32_t> taken;
  bool appliedAny = false;
  for (bool fired = true; fired;) {
    fired = false;
    for (size_t g = 0; g < lines.size() && !fired; ++g) {
      if (lines[g].Lines.empty() || !MatchGroupLines(ARow, lines[g], used, AContext, taken)) continue;
      for (size_t l = 0; l < taken.size(); ++l) {
        const int32_t item = taken[l];
        AContext = {"applying global discount #", static_cast<int32_t>(l)};
        ApplyPromoDiscount(item, ARow);
        AContext = {"applying discount #", item};
        Flag(item).SetPromoFound(true);
        used[static_cast<size_t>(item)] = true;
      }
      fired = true;
      appliedAny = true;
    }
  }
  PromoLog(9, appliedAny ? "     Promotion applied" : "     Promotion was not applied");
}

bool TPromotions::GlobalLineMatches(TPromo& ARow, TGlobalGroup& AGroup, size_t ALine, int32_t AItem,
                                    TContext& AContext) {
  int8_t& known = AGroup.Matches[ALine * static_cast<size_t>(ItemCount()) + static_cast<size_t>(AItem)];
  if (known < 0) {
    AContext = {"calculating global discount #", AItem};
    const bool matches = IsItemEligible(AItem) && PromoDiscAmt(AItem) == 0 &&
                         PriceLevelAllowed(AItem, RuleLevels(ARow), Config().PromosLevelSet) &&
                         MatchFilterAt(*AGroup.Lines[ALine], AItem);
    if (matches) PromoLog(9, "     Matching discount found at #" + std::to_string(AItem));
    known = matches ? 1 : 0;
  }
  return known == 1;
}

// One item for each line of the group, none used by an earlier firing: the
// lines in turn take the first free item that fits, and only a line that finds
// none moves the items of the lines before it along a chain of lines that can
// each take another (a matching of lines to items). So where taking in turn
// gives every line an item, those are the items.
bool TPromotions::MatchGroupLines(TPromo& ARow, TGlobalGroup& AGroup, const std::vector<bool>& AUsed,
                                  TContext& AContext, std::vector<int32_t>& ATaken) {
  const int32_t count = ItemCount();
  ATaken.assign(AGroup.Lines.size(), -1);
  std::vector<int32_t> lineOf(static_cast<size_t>(count), -1);
  std::vector<bool> visited;
  const auto free = [&](int32_t AItem) {
    return !AUsed[static_cast<size_t>(AItem)] && lineOf[static_cast<size_t>(AItem)] < 0;
  };
  // Finds ALine an item, moving lines that hold one to another; depth is bounded by the lines.
  const std::function<bool(size_t)> reassign = [&](size_t ALine) {
    for (int32_t i = 0; i < count; ++i) {
      if (AUsed[static_cast<size_t>(i)] || visited[static_cast<size_t>(i)] ||
          !GlobalLineMatches(ARow, AGroup, ALine, i, AContext))
        continue;
      visited[static_cast<size_t>(i)] = true;
      const int32_t holder = lineOf[static_cast<size_t>(i)];
      if (holder < 0 || reassign(static_cast<size_t>(holder))) {
        lineOf[static_cast<size_t>(i)] = static_cast<int32_t>(ALine);
        ATaken[ALine] = i;
        return true;
      }
    }
    return false;
  };
  for (size_t l = 0; l < AGroup.Lines.size(); ++l) {
    for (int32_t i = 0; i < count && ATaken[l] < 0; ++i) {
      if (free(i) && GlobalLineMatches(ARow, AGroup, l, i, AContext)) {
        lineOf[static_cast<size_t>(i)] = static_cast<int32_t>(l);
        ATaken[l] = i;
      }
    }
    if (ATaken[l] >= 0) continue;
    visited.assign(static_cast<size_t>(count), false);
    // A line that no chain frees an item for leaves the group without a firing.
    if (!reassign(l)) return false;
  }
  return true;
}

void TPromotions::ApplyPromoDiscount(int32_t AItem, const TPromo& ARow) {
  try {
    TPromotionFlags& flag = Flag(AItem);
    ClearKinds(AItem, {TKind::CustPricing, TKind::Pricing, TKind::PKFullCaseLIWI, TKind::PKFullCaseBR});
    flag.SetPromoPromoName(ARow.PromoName());
    flag.SetPromoDiscType(ARow.DiscReason());
    const double left = PriceLeft(AItem, PromoDiscAmt(AItem));
    SetPromoDiscAmt(AItem,
                    WithinPriceLeft(RuleDiscountAmount(ARow.DiscountType(), ARow.Discount(), left), left));
  } catch (const std::exception& e) {
    // The item keeps what was set so far; the run goes on.
    common::LogException(e, "TPromotions.CalcPromoPricing");
  }
}

}  // namespace tarvex::promotions
