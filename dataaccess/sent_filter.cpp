#include "dataaccess/sent_filter.h"

#include "common/variant_utils.h"

namespace tarvex::dataaccess {

std::unique_ptr<TFilter> SentTextFilter(std::string AColumn, int32_t AOperation, const std::string& AText, bool AData) {
  common::Variant value = AText.empty() ? common::Variant() : common::TextToVariant(AText, common::kDetectVarType);
  if (AData && !AText.empty() && value.IsNull()) value = common::Variant(AText);
  // A short date (12/05/2024) is the date it reads as, as a date column reads it.
  common::TDateTime date = 0;
  if (value.IsText() && common::TryReadLocaleDateTime(AText, date)) value = common::Variant::DateTime(date);
  return std::make_unique<TFilter>(std::move(AColumn), AOperation, std::move(value), AText);
}

}  // namespace tarvex::dataaccess
