/*
 * Loads rows of the Promos, QtyDisc, Pricing and BOGO tables into reusable objects. Each
 * AssignFromQuery checks the query's table, resets every field through Init, then reads columns
 * through RowReader by position, so the reads must follow the table's column order one for one.
 * Schedules and price level sets are built lazily from the row's text on first use and live until
 * the next Init. TPromo, TQtyDisc and TPricing share CachedLevels; TPromo and TPricing also share
 * ParsedOnce, while TQtyDisc handles its schedule itself. TBOGO has only plain fields.
 */
#include "promotions/promo_data_objects.h"

#include "common/text.h"
#include "promotions/promo_tables.h"

namespace tarvex::promotions {
namespace {

// Tables are matched by address, not by name, so the query must have been built on the very
// PromoTableDef that the row type's Table() returns.
void CheckTable(const PromoQuery& AQuery, const PromoTableDef& ATable) {
  if (&AQuery.Table() != &ATable)
    throw EPromoDatabaseError("A row of table \"" + std::string(AQuery.Table().Name) +
                              "\" cannot be loaded as a row of table \"" + std::string(ATable.Name) + "\"");
}

// The set is parsed once per row, and again only while it comes out empty.
const TPriceLevelSet& CachedLevels(const std::string& APriceLevels, TPriceLevelSet& ACache) {
  // Text that names no level, such as "000" (no comma, no '1'), leaves the cache empty, so it is
  // parsed again on every call.
  if (!APriceLevels.empty() && ACache.IsEmpty()) {
    // Parsing into a local first means a throw from ParsePriceLevels, such as for text over 255
    // characters, leaves the cache as it was.
    TPriceLevelSet parsed;
    ParsePriceLevels(APriceLevels, parsed);
    ACache = parsed;
  }
  return ACache;
}

// Made and parsed on the first call; a schedule that fails to parse is not
// kept, so every later call reports the fault again.
const TSchedule& ParsedOnce(const std::string& ARecurringDisc, std::unique_ptr<TSchedule>& ASchedule) {
  if (!ASchedule) {
    auto schedule = std::make_unique<TSchedule>();
    schedule->Parse(ARecurringDisc);
    ASchedule = std::move(schedule);
  }
  return *ASchedule;
}

bool ScheduledOnce(const std::string& ARecurringDisc, std::unique_ptr<TSchedule>& ASchedule) {
  return ParsedOnce(ARecurringDisc, ASchedule).IsScheduled();
}

// Reads the columns of the current row one after the other, in reading order.
class RowReader {
 public:
  explicit RowReader(const PromoQuery& AQuery) : query_(AQuery) {}
  int32_t Integer() { return query_.AsInteger(next_++); }
  double Float() { return query_.AsFloat(next_++); }
  bool Boolean() { return query_.AsBoolean(next_++); }
  common::TDateTime DateTime() { return query_.AsDateTime(next_++); }
  std::string Text() { return query_.AsString(next_++); }
  std::string Trimmed() { return common::Trim(query_.AsString(next_++)); }

 private:
  // Held by reference: the reader must not outlive the query.
  const PromoQuery& query_;
  // Index of the next column to read; each getter advances it by one, so a missing or extra call
  // shifts every later field onto the wrong column.
  size_t next_ = 0;
};

}  // namespace

// --- TPromo ---

TPromo::TPromo(const PromoQuery* AQuery) {
  Init();
  if (AQuery) AssignFromQuery(*AQuery);
}

const PromoTableDef& TPromo::Table() {
  return kPromosTable;
}

void TPromo::Init() {
  FID = 0;
  FItemFilter.clear();
  FPromoName.clear();
  FStartDate = FEndDate = 0;
  FDiscount = 0;
  FDiscountType.clear();
  FCombineWithQtyDisc = false;
  FFilterLevel.clear();
  FPriceLevels.clear();
  FDiscReason.clear();
  FRecurringDisc.clear();
  FCouponCode.clear();
  FSBSNo = FPriority = 0;
  // Dropping the schedule makes the next IsScheduled parse the new row's RecurringDisc rather than
  // answer for the old row.
  FSchedule.reset();
  // Cleared so PriceLevelSet parses the new row's text instead of returning the previous row's
  // cached levels.
  FPriceLevelSet.Clear();
}

void TPromo::AssignFromQuery(const PromoQuery& AQuery) {
  // The table check comes before Init, so a mismatched query throws and leaves the previous row's
  // values untouched.
  CheckTable(AQuery, Table());
  Init();
  // If a read throws partway, fields already read hold the new row and the rest stay at their
  // reset values.
  RowReader row(AQuery);
  FID = row.Integer();
  // Only Promos trims its text columns; the other tables keep text as stored, surrounding spaces
  // included.
  FItemFilter = row.Trimmed();
  FPromoName = row.Trimmed();
  FStartDate = row.DateTime();
  FEndDate = row.DateTime();
  FDiscount = row.Float();
  FDiscountType = row.Trimmed();
  FCombineWithQtyDisc = row.Boolean();
  FFilterLevel = row.Trimmed();
  FPriceLevels = row.Trimmed();
  FDiscReason = row.Trimmed();
  FRecurringDisc = row.Trimmed();
  FCouponCode = row.Trimmed();
  FSBSNo = row.Integer();
  FPriority = row.Integer();
}

bool TPromo::IsScheduled() {
  return ScheduledOnce(FRecurringDisc, FSchedule);
}

// Shares the schedule object with the no-argument overload, so whichever is called first does the
// one parse.
bool TPromo::IsScheduled(int ASeason, common::TDateTime ANow) {
  return ParsedOnce(FRecurringDisc, FSchedule).IsScheduled(ASeason, ANow);
}

const TPriceLevelSet& TPromo::PriceLevelSet() {
  return CachedLevels(FPriceLevels, FPriceLevelSet);
}

// --- TQtyDisc ---

TQtyDisc::TQtyDisc(const PromoQuery* AQuery) {
  Init();
  if (AQuery) AssignFromQuery(*AQuery);
}

const PromoTableDef& TQtyDisc::Table() {
  return kQtyDiscTable;
}

void TQtyDisc::Init() {
  FID = FGroup = 0;
  FItemFilter.clear();
  FApplyToFilter.clear();
  FFromQty = FToQty = FDiscount = 0;
  FDiscType.clear();
  FComWPromos = false;
  FPriceLevels.clear();
  FPromoName.clear();
  FDiscReason.clear();
  FRecurringDisc.clear();
  FCouponCode.clear();
  FStartDate = FEndDate = 0;
  FSBSNo = FPriority = 0;
  FSchedule.reset();
  FPriceLevelSet.Clear();
}

void TQtyDisc::AssignFromQuery(const PromoQuery& AQuery) {
  CheckTable(AQuery, Table());
  Init();
  RowReader row(AQuery);
  FID = row.Integer();
  FGroup = row.Integer();
  FItemFilter = row.Text();
  FApplyToFilter = row.Text();
  FFromQty = row.Float();
  FToQty = row.Float();
  FDiscount = row.Float();
  FDiscType = row.Text();
  FComWPromos = row.Boolean();
  FPriceLevels = row.Text();
  FPromoName = row.Text();
  FDiscReason = row.Text();
  FRecurringDisc = row.Text();
  FCouponCode = row.Text();
  FStartDate = row.DateTime();
  FEndDate = row.DateTime();
  FSBSNo = row.Integer();
  FPriority = row.Integer();
}

bool TQtyDisc::IsScheduled() {
  // Empty text is scheduled without building or asking a TSchedule.
  if (FRecurringDisc.empty()) return true;
  if (!FSchedule) FSchedule = std::make_unique<TSchedule>();
  // Parsed again on every call, so the answer follows the current RecurringDisc even though the
  // object is reused.
  FSchedule->Parse(FRecurringDisc);
  return FSchedule->IsScheduled();
}

bool TQtyDisc::IsScheduled(int ASeason, common::TDateTime ANow) {
  if (FRecurringDisc.empty()) return true;
  if (!FSchedule) FSchedule = std::make_unique<TSchedule>();
  FSchedule->Parse(FRecurringDisc);
  return FSchedule->IsScheduled(ASeason, ANow);
}

const TPriceLevelSet& TQtyDisc::PriceLevelSet() {
  return CachedLevels(FPriceLevels, FPriceLevelSet);
}

// --- TPricing ---

TPricing::TPricing(const PromoQuery* AQuery) {
  Init();
  if (AQuery) AssignFromQuery(*AQuery);
}

const PromoTableDef& TPricing::Table() {
  return kPricingTable;
}

void TPricing::Init() {
  FID = 0;
  FItemFilter.clear();
  FStartDate = FEndDate = 0;
  FPrice = 0;
  FPriceLevels.clear();
  FPromoName.clear();
  FDiscReason.clear();
  FRecurringDisc.clear();
  FCouponCode.clear();
  FSBSNo = FPriority = 0;
  FSchedule.reset();
  FPriceLevelSet.Clear();
}

void TPricing::AssignFromQuery(const PromoQuery& AQuery) {
  CheckTable(AQuery, Table());
  Init();
  RowReader row(AQuery);
  FID = row.Integer();
  FItemFilter = row.Text();
  FStartDate = row.DateTime();
  FEndDate = row.DateTime();
  FPrice = row.Float();
  FPriceLevels = row.Text();
  FPromoName = row.Text();
  FDiscReason = row.Text();
  FRecurringDisc = row.Text();
  FCouponCode = row.Text();
  FSBSNo = row.Integer();
  FPriority = row.Integer();
}

bool TPricing::IsScheduled() {
  return ScheduledOnce(FRecurringDisc, FSchedule);
}

bool TPricing::IsScheduled(int ASeason, common::TDateTime ANow) {
  return ParsedOnce(FRecurringDisc, FSchedule).IsScheduled(ASeason, ANow);
}

const TPriceLevelSet& TPricing::PriceLevelSet() {
  return CachedLevels(FPriceLevels, FPriceLevelSet);
}

// --- TBOGO ---

TBOGO::TBOGO(const PromoQuery* AQuery) {
  Init();
  if (AQuery) AssignFromQuery(*AQuery);
}

const PromoTableDef& TBOGO::Table() {
  return kBOGOTable;
}

void TBOGO::Init() {
  FID = 0;
  FBuyItemFilter.clear();
  FAppliesToRule.clear();
  FBuyQty = 0;
  FGetItemFilter.clear();
  FApplyOnce = false;
  FDiscType.clear();
  FAmount = 0;
  FGetQty = 0;
  FStartDate = FEndDate = FStartTime = FEndTime = 0;
  FApplyHighLow.clear();
  FCouponCode.clear();
  FPromoName.clear();
  FDiscReason.clear();
  FUseSubTotal = false;
  FBuyThreshold = 0;
  FSBSNo = FPriority = 0;
}

void TBOGO::AssignFromQuery(const PromoQuery& AQuery) {
  CheckTable(AQuery, Table());
  Init();
  RowReader row(AQuery);
  FID = row.Integer();
  FBuyItemFilter = row.Text();
  FAppliesToRule = row.Text();
  // Buy and get quantities are whole numbers here, unlike the Float quantities of QtyDisc.
  FBuyQty = row.Integer();
  FGetItemFilter = row.Text();
  FApplyOnce = row.Boolean();
  FDiscType = row.Text();
  FAmount = row.Float();
  FGetQty = row.Integer();
  FStartDate = row.DateTime();
  FEndDate = row.DateTime();
  FStartTime = row.DateTime();
  FEndTime = row.DateTime();
  FApplyHighLow = row.Text();
  FCouponCode = row.Text();
  FPromoName = row.Text();
  FDiscReason = row.Text();
  FUseSubTotal = row.Boolean();
  FBuyThreshold = row.Float();
  FSBSNo = row.Integer();
  FPriority = row.Integer();
}

}  // namespace tarvex::promotions
