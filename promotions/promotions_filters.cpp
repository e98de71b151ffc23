// The filter evaluation of the engine: a parsed filter against the current
// item of the item list.

#include "common/logging.h"
#include "common/text.h"
#include "dataaccess/documents/document_helpers.h"
#include "dataaccess/documents/invoice_item_dao.h"
#include "promotions/promo_logging.h"
#include "promotions/promotions_engine.h"

#include <array>

namespace tarvex::promotions {

using common::Variant;
using dataaccess::TInvoiceItemDAO;
using dataaccess::documents::ValueText;

namespace {

// One slot per filter attribute of PromoFieldLabels, then the style SID.
const size_t kStyleSIDSlot = PromoFieldLabels().size();
const size_t kSlots = kStyleSIDSlot + 1;

// The item attribute behind each slot; -1 where the item list has none.
const std::vector<int32_t>& SlotColumns() {
  // The table is built once, on first use, in PromoFieldLabels order, so slot S reads the item
  // attribute of label S and the extra last entry reads the style SID column.
  static const std::vector<int32_t> columns = [] {
    std::vector<int32_t> result;
    for (const TPromoFieldLabel& label : PromoFieldLabels())
      result.push_back(TInvoiceItemDAO::AttributeIndex(label.ItemLabel));
    result.push_back(TInvoiceItemDAO::AttributeIndex("Style SID"));
    return result;
  }();
  return columns;
}

const std::string kNoText;

// Style SIDs match on equal trimmed text, or when both sides parse as 64-bit integers of one
// value: " 42" and "042" differ as text, but both parse to 42 and match.
bool SameStyle(const std::string& AItemStyle, const std::string& AStyleSID) {
  const std::string item = common::Trim(AItemStyle);
  const std::string wanted = common::Trim(AStyleSID);
  if (item == wanted) return true;
  int64_t a = 0, b = 0;
  return common::TryParseInt64(item, a) && common::TryParseInt64(wanted, b) && a == b;
}

// Equality of an item's value and a criterion's, which are mostly short codes
// of one length: a byte loop is cheaper there than a call to memcmp.
bool SameValue(const std::string& A, const std::string& B) {
  const size_t size = A.size();
  if (size != B.size()) return false;
  // Sizes are checked first, so the byte loop below never reads past either string.
  if (size > 16) return A == B;
  for (size_t i = 0; i < size; ++i)
    if (A[i] != B[i]) return false;
  return true;
}

// The text is trimmed before parsing; a text that is not a number makes Less and Greater fail.
bool NumberOf(const std::string& AText, double& ANumber) {
  return common::TryParseDouble(common::Trim(AText), ANumber);
}

}  // namespace

// ASlot must lie in [0, kSlots); a slot whose attribute has no item column reads as empty text,
// and every read value is upper-cased by PromoUpperCase.
std::string TPromotions::ReadItemText(int32_t AItem, int32_t ASlot) const {
  const int32_t column = SlotColumns()[static_cast<size_t>(ASlot)];
  if (column < 0) return std::string();
  return PromoUpperCase(ValueText(FItems->ItemRow(AItem).Values(column)));
}

// A filter evaluation asks for values already read far more often than for
// new ones: that case stays in the caller, the reading does not.
inline const std::string& TPromotions::ItemText(int32_t AItem, int32_t ASlot) {
  // With kSlots of 10, item 3 and slot 2 give entry 32; a negative item, or an index past the
  // cache (as when it is empty), skips straight to a fresh read.
  const size_t index = static_cast<size_t>(AItem) * kSlots + static_cast<size_t>(ASlot);
  if (AItem >= 0 && index < FValueCache.size())
    if (const std::optional<std::string>& cached = FValueCache[index]) return *cached;
  return ReadAndKeepItemText(AItem, ASlot);
}

const std::string& TPromotions::ReadAndKeepItemText(int32_t AItem, int32_t ASlot) {
  const size_t index = static_cast<size_t>(AItem) * kSlots + static_cast<size_t>(ASlot);
  // Outside a run nothing is kept: the caller may change the items between calls.
  if (AItem < 0 || index >= FValueCache.size()) {
    // The scratch string is overwritten by the next uncached read on the same thread, so the
    // reference returned here is only good until then.
    static thread_local std::string scratch;
    scratch = ReadItemText(AItem, ASlot);
    return scratch;
  }
  std::optional<std::string>& cached = FValueCache[index];
  cached = ReadItemText(AItem, ASlot);
  return *cached;
}

// Reads the item list's current row by field label through GetColumnValue, not through the slot
// cache, and without upper-casing; an unknown name is logged, and an unknown name, a missing item
// list or a failed read all give an empty text.
std::string TPromotions::GetItemAttributeValue(const std::string& AAttribute) {
  const std::string label = PromoLookupFieldLabel(AAttribute);
  if (label.empty()) {
    promotions::PromoLog(9,
                         "Unrecognized attribute name \"" + AAttribute + "\" referenced in promotion filter");
    return std::string();
  }
  Variant value;
  return FItems && FItems->GetColumnValue(label, value) ? ValueText(value) : std::string();
}

bool TPromotions::CriterionHolds(const TFilterCriterion& ACriterion, int32_t AItem, int32_t AItemNo,
                                 bool ALog) {
  // A style SID criterion is decided on its own: its operator is never applied and nothing is
  // logged for it.
  if (ACriterion.StyleSID)
    return SameStyle(ItemText(AItem, static_cast<int32_t>(kStyleSIDSlot)), *ACriterion.StyleSID);
  if (ACriterion.Incomplete) return false;
  // An unknown attribute is logged on every evaluation while level-9 logging is on, and its value
  // is compared as empty text.
  if (ACriterion.AttributeSlot < 0 && ALog)
    promotions::PromoLog(
        9, "Unrecognized attribute name \"" + ACriterion.Attribute + "\" referenced in promotion filter");
  const std::string& value =
      ACriterion.AttributeSlot < 0 ? kNoText : ItemText(AItem, ACriterion.AttributeSlot);
  bool result = false;
  double number = 0;
  switch (ACriterion.Operator) {
    case TFilterOperator::Contains:
      result = value.find(ACriterion.Value) != std::string::npos;
      break;
    case TFilterOperator::Equal:
      result = SameValue(value, ACriterion.Value);
      break;
    case TFilterOperator::NotEqual:
      result = !SameValue(value, ACriterion.Value);
      break;
    case TFilterOperator::Less:
      // Less and Greater need both a numeric criterion value and a numeric item value; if either
      // is missing the criterion fails, as does an Unknown operator.
      result = ACriterion.Number && NumberOf(value, number) && number < *ACriterion.Number;
      break;
    case TFilterOperator::Greater:
      result = ACriterion.Number && NumberOf(value, number) && number > *ACriterion.Number;
      break;
    case TFilterOperator::NotContains:
      result = value.find(ACriterion.Value) == std::string::npos;
      break;
    case TFilterOperator::Unknown:
      break;
  }
  if (ALog)
    promotions::PromoLog(9, "        #" + std::to_string(AItemNo) + ": value=[" + value + "] criteria=[" +
                                ACriterion.Text + "] - " + (result ? "Passed" : "Failed"));
  return result;
}

// A filter holds when every term holds, and a term holds when any of its alternatives does; a term
// with no alternatives fails the filter, and a filter without criteria never matches. Every call
// is counted in FFilterEvaluations, and an exception is logged before being rethrown.
bool TPromotions::MatchFilterAt(const TItemFilter& AFilter, int32_t AItem, int32_t AItemNo) {
  ++FFilterEvaluations;
  try {
    if (!AFilter.HasCriteria) return false;
    const bool log = PromoLogs(9);
    for (const TFilterTerm& term : AFilter.Terms) {
      bool holds = false;
      for (const TFilterCriterion& criterion : term.Alternatives)
        if ((holds = CriterionHolds(criterion, AItem, AItemNo, log))) break;
      if (!holds) return false;
    }
    return true;
  } catch (const std::exception& e) {
    common::LogException(e, "TPromotions.MatchFilter");
    throw;
  }
}

// A filter is parsed at most once per text: a hit in FFilters is returned, a node kept in
// FPreviousFilters is moved over with its parse, and only otherwise is the text parsed.
// GetFilterTotals keeps pointers to the filters returned here.
const TItemFilter& TPromotions::Filter(const std::string& AText) {
  if (const auto found = FFilters.find(AText); found != FFilters.end()) return found->second;
  if (auto earlier = FPreviousFilters.extract(AText))
    return FFilters.insert(std::move(earlier)).position->second;
  return FFilters.emplace(AText, ParseItemFilter(AText)).first->second;
}

bool TPromotions::MatchFilter(const std::string& AFilter, int32_t AItemNo) {
  if (!FItems) throw common::Exception("No item list to match a filter against");
  // Unlike Filter, the text is parsed again on every call, and it is matched against the item
  // list's current position.
  return MatchFilterAt(ParseItemFilter(AFilter), FItems->CurrentPos(), AItemNo);
}

}  // namespace tarvex::promotions
