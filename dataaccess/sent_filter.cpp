#include "dataaccess/sent_filter.h"

#include "common/variant_utils.h"

namespace tarvex::dataaccess {

std::unique_ptr<TFilter> SentTextFilter(std::string AColumn, int32_t AOperation, const std::string& AText, bool AData) {
  common::Variant value = AText.empty() ? common::Variant() : common::TextToVariant(AText, common::kDetectVarType);
  if (AData && !AText.empty() && value.IsNull()) value = common::Variant(AText);
  return std::make_unique<TFilter>(std::move(AColumn), AOperation, std::move(value), AText);
}

}  // namespace tarvex::dataaccess
