#pragma once

#include <cstdint>
#include <string>

// The promotions engine logs by a level of its own, whatever the logger's
// general level. The server sets it from its configuration each time it puts
// one in force; the engine cannot see that configuration.
namespace tarvex::promotions {

void SetPromoLoggingLevel(int32_t ALevel);
int32_t PromoLoggingLevel();

// Whether an entry of ALevel is written now.
bool PromoLogs(int32_t ALevel);
// Writes AText as an INFO entry when PromoLoggingLevel is at least ALevel.
void PromoLog(int32_t ALevel, const std::string& AText);

}  // namespace tarvex::promotions
