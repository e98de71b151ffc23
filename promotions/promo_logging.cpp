#include "promotions/promo_logging.h"

#include "common/logging.h"

#include <atomic>

namespace tarvex::promotions {
namespace {

constexpr const char* kArea = "TPromotions";

}  // namespace

void SetPromoLoggingLevel(int32_t ALevel) {
  detail::gPromoLoggingLevel.store(ALevel, std::memory_order_relaxed);
}

void PromoLog(int32_t ALevel, const std::string& AText) {
  // Level 0 of the logger: written whatever its own level is.
  if (PromoLogs(ALevel)) common::LogMsg(0, AText, common::kLogInfo, kArea);
}

}  // namespace tarvex::promotions
