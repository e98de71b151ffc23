#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The promotions engine logs by a level of its own, whatever the logger's
// general level. The server sets it from its configuration each time it puts
// one in force; the engine cannot see that configuration.
namespace tarvex::promotions {

namespace detail {
// Read by every filter evaluation, so its test is inline.
inline std::atomic<int32_t> gPromoLoggingLevel{0};
}  // namespace detail

void SetPromoLoggingLevel(int32_t ALevel);
inline int32_t PromoLoggingLevel() {
  return detail::gPromoLoggingLevel.load(std::memory_order_relaxed);
}

// Whether an entry of ALevel is written now.
inline bool PromoLogs(int32_t ALevel) {
  return PromoLoggingLevel() >= ALevel;
}
// Writes AText as an INFO entry when PromoLoggingLevel is at least ALevel.
void PromoLog(int32_t ALevel, const std::string& AText);

}  // namespace tarvex::promotions
