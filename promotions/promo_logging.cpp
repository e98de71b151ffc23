#include "promotions/promo_logging.h"

#include "common/logging.h"

#include <atomic>

namespace tarvex::promotions {
namespace {

std::atomic<int32_t> gPromoLoggingLevel{0};

constexpr const char* kArea = "TPromotions";

}  // namespace

void SetPromoLoggingLevel(int32_t ALevel) {
  gPromoLoggingLevel.store(ALevel, std::memory_order_relaxed);
}

int32_t PromoLoggingLevel() {
  return gPromoLoggingLevel.load(std::memory_order_relaxed);
}

bool PromoLogs(int32_t ALevel) {
  return PromoLoggingLevel() >= ALevel;
}

void PromoLog(int32_t ALevel, const std::string& AText) {
  // Level 0 of the logger: written whatever its own level is.
  if (PromoLogs(ALevel)) common::LogMsg(0, AText, common::kLogInfo, kArea);
}

}  // namespace tarvex::promotions
